#include "serial/tls_config.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <QCryptographicHash>
#include <QFile>
#include <QMutex>
#include <QSettings>
#include <QSslCertificate>
#include <QSslKey>

#include "files/files.h"

#ifdef Q_OS_UNIX
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#endif

namespace qm571 {

namespace {

QMutex settingsLock;
TlsSettings& Settings() {
    static TlsSettings settings;
    return settings;
}

// The TLS files are small: a CA bundle of a whole system is a few hundred
// kilobytes, a certificate or a key a few.
constexpr qint64 kTlsFileBytes = 1024 * 1024;

// A TLS file read by the one bounded reader: a regular file only (a FIFO
// would hold the open past every bound, a device such as /dev/zero never
// ends), at most kTlsFileBytes, a link followed only where the file writer
// would follow it. False with `why` naming the file as `what`.
bool ReadTlsFile(const QString& what, const QString& path, QByteArray& content, QString& why) {
    const files::Result read = files::ReadSmallFile(path, kTlsFileBytes, &content);
    if (read.ok()) return true;
    why = QStringLiteral("cannot read %1 %2: %3")
              .arg(what, path,
                   read.refusal == files::Refusal::TooLarge
                       ? QStringLiteral("it is larger than 1 MiB, which no PEM file of "
                                        "certificates or keys is")
                       : read.cause());
    return false;
}

// The PEM certificates of a file, or why there are none.
QList<QSslCertificate> ReadCertificates(const QString& what, const QString& path, QString& why) {
    QByteArray pem;
    if (!ReadTlsFile(what, path, pem, why)) return {};
    const QList<QSslCertificate> certs = QSslCertificate::fromData(pem, QSsl::Pem);
    if (certs.isEmpty()) why = QStringLiteral("%1 %2 holds no PEM certificate").arg(what, path);
    return certs;
}

// The private key of `path`, after its permissions: a null key and `why`
// when it cannot be used. Nothing of its content leaves this function.
QSslKey ReadKey(const QString& path, QString& why) {
    if (const QString exposed = KeyFileExposure(path); !exposed.isEmpty()) {
        why = exposed;
        return {};
    }
    QByteArray pem;
    if (!ReadTlsFile(QStringLiteral("the key"), path, pem, why)) return {};
    // "-----BEGIN ENCRYPTED PRIVATE KEY-----" (PKCS #8) or a traditional
    // key's "Proc-Type: 4,ENCRYPTED".
    if (pem.contains("ENCRYPTED")) {
        pem.fill('\0');
        why = QStringLiteral(
                  "the key %1 is encrypted with a passphrase, which cannot be asked for here; "
                  "keep an unencrypted copy readable by you alone (openssl pkey -in KEY -out "
                  "NEWKEY, then chmod 600 NEWKEY)")
                  .arg(path);
        return {};
    }
    QSslKey key;
    for (const QSsl::KeyAlgorithm algorithm : {QSsl::Rsa, QSsl::Ec, QSsl::Dsa}) {
        key = QSslKey(pem, algorithm, QSsl::Pem, QSsl::PrivateKey);
        if (!key.isNull()) break;
    }
    pem.fill('\0');
    if (key.isNull())
        why = QStringLiteral("the key %1 is no PEM RSA, EC or DSA private key").arg(path);
    return key;
}

// OpenSSL asks for a passphrase through this; an encrypted key was refused
// before, so there is none, and nothing is ever asked on a terminal.
int NoPassphrase(char*, int, int, void*) {
    return 0;
}

// Whether `key` is the private key of `certificate`'s public key. A key of
// another certificate (or another algorithm) would make the server end the
// handshake with an alert that says nothing of the cause, or make it wait.
bool KeyBelongsTo(const QSslKey& key, const QSslCertificate& certificate) {
    QByteArray keyPem = key.toPem();
    const QByteArray certPem = certificate.toPem();
    BIO* keyBio = BIO_new_mem_buf(keyPem.constData(), static_cast<int>(keyPem.size()));
    BIO* certBio = BIO_new_mem_buf(certPem.constData(), static_cast<int>(certPem.size()));
    EVP_PKEY* privateKey =
        keyBio ? PEM_read_bio_PrivateKey(keyBio, nullptr, NoPassphrase, nullptr) : nullptr;
    X509* x509 = certBio ? PEM_read_bio_X509(certBio, nullptr, NoPassphrase, nullptr) : nullptr;
    const bool belongs = privateKey && x509 && X509_check_private_key(x509, privateKey) == 1;
    X509_free(x509);
    EVP_PKEY_free(privateKey);
    BIO_free(certBio);
    BIO_free(keyBio);
    ERR_clear_error();
    keyPem.fill('\0');
    return belongs;
}

QString SubjectText(const QSslCertificate& c) {
    QStringList parts;
    for (const QByteArray& attribute : c.subjectInfoAttributes())
        for (const QString& value : c.subjectInfo(attribute))
            parts << QString::fromLatin1(attribute) + QLatin1Char('=') + value;
    return parts.isEmpty() ? QStringLiteral("(empty)") : parts.join(QLatin1String(", "));
}

// The names a certificate is valid for: its DNS and IP alternative names,
// else its common name.
QString CertificateNames(const QSslCertificate& c) {
    QStringList names;
    const auto alternatives = c.subjectAlternativeNames();
    for (auto it = alternatives.cbegin(); it != alternatives.cend(); ++it)
        if (it.key() == QSsl::DnsEntry || it.key() == QSsl::IpAddressEntry) names << it.value();
    if (names.isEmpty()) names = c.subjectInfo(QSslCertificate::CommonName);
    return names.isEmpty() ? QStringLiteral("no name") : names.join(QLatin1String(", "));
}

// "its RSA key has 1024 bits, too few to be trusted (at least 2048)" for a
// certificate whose key is below what OpenSSL's default security level
// takes; empty otherwise.
QString WeakKeyText(const QSslCertificate& c) {
    const QSslKey key = c.publicKey();
    if (key.isNull()) return {};
    const bool ec = key.algorithm() == QSsl::Ec;
    const int least = ec ? 224 : 2048;
    if (key.length() <= 0 || key.length() >= least) return {};
    const QString algorithm = key.algorithm() == QSsl::Rsa   ? QStringLiteral("RSA")
                              : key.algorithm() == QSsl::Dsa ? QStringLiteral("DSA")
                              : ec                           ? QStringLiteral("EC")
                                                             : QStringLiteral("public");
    return QStringLiteral("its %1 key has %2 bits, too few to be trusted (at least %3)")
        .arg(algorithm)
        .arg(key.length())
        .arg(least);
}

}  // namespace

TlsSettings ReadTlsSettings(QSettings& settings) {
    TlsSettings out;
    settings.beginGroup(QStringLiteral("Tls"));
    out.caFile = settings.value(QStringLiteral("ca")).toString().trimmed();
    out.peerName = settings.value(QStringLiteral("name")).toString().trimmed();
    out.certFile = settings.value(QStringLiteral("cert")).toString().trimmed();
    out.keyFile = settings.value(QStringLiteral("key")).toString().trimmed();
    settings.endGroup();
    return out;
}

void SetTlsSettings(const TlsSettings& settings) {
    QMutexLocker lock(&settingsLock);
    Settings() = settings;
}

TlsSettings CurrentTlsSettings() {
    QMutexLocker lock(&settingsLock);
    return Settings();
}

QString KeyFileExposure(const QString& keyFile) {
#ifdef Q_OS_UNIX
    struct stat st {};
    if (::stat(QFile::encodeName(keyFile).constData(), &st) != 0)
        return QStringLiteral("cannot read the key %1: %2")
            .arg(keyFile, QString::fromLocal8Bit(std::strerror(errno)));
    if ((st.st_mode & (S_IRWXG | S_IRWXO)) != 0)
        return QStringLiteral(
                   "the key %1 may be used by group or others (mode %2): it is not used; make it "
                   "readable by you alone (chmod 600)")
            .arg(keyFile)
            .arg(st.st_mode & 07777, 4, 8, QLatin1Char('0'));
#else
    Q_UNUSED(keyFile);
#endif
    return {};
}

bool LoadTlsConfiguration(const TlsSettings& s, QSslConfiguration& out, QString& why) {
    QSslConfiguration c = QSslConfiguration::defaultConfiguration();
    // A client checks the server always; nothing here turns that off.
    c.setPeerVerifyMode(QSslSocket::VerifyPeer);
    if (!s.caFile.isEmpty()) {
        const QList<QSslCertificate> cas =
            ReadCertificates(QStringLiteral("the CA file"), s.caFile, why);
        if (cas.isEmpty()) return false;
        c.setCaCertificates(cas);
    }
    if (s.certFile.isEmpty() != s.keyFile.isEmpty()) {
        why = s.keyFile.isEmpty()
                  ? QStringLiteral("the client certificate %1 is given without its key")
                        .arg(s.certFile)
                  : QStringLiteral("the key %1 is given without its client certificate")
                        .arg(s.keyFile);
        return false;
    }
    if (!s.certFile.isEmpty()) {
        const QSslKey key = ReadKey(s.keyFile, why);
        if (key.isNull()) return false;
        const QList<QSslCertificate> chain =
            ReadCertificates(QStringLiteral("the client certificate"), s.certFile, why);
        if (chain.isEmpty()) return false;
        if (!KeyBelongsTo(key, chain.first())) {
            why = QStringLiteral(
                      "the key %1 does not belong to the client certificate %2 (the "
                      "certificate holds the public half of another key); give the key the "
                      "certificate was made with")
                      .arg(s.keyFile, s.certFile);
            return false;
        }
        c.setLocalCertificateChain(chain);
        c.setPrivateKey(key);
    }
    out = c;
    return true;
}

QString Sha256Fingerprint(const QSslCertificate& certificate) {
    const QByteArray hex = certificate.digest(QCryptographicHash::Sha256).toHex().toUpper();
    QStringList pairs;
    for (qsizetype i = 0; i < hex.size(); i += 2) pairs << QString::fromLatin1(hex.mid(i, 2));
    return pairs.join(QLatin1Char(':'));
}

QString CertificateIdentity(const QSslCertificate& certificate) {
    if (certificate.isNull()) return QStringLiteral("the server showed no certificate");
    return QStringLiteral("subject %1; SHA-256 fingerprint %2")
        .arg(SubjectText(certificate), Sha256Fingerprint(certificate));
}

QString HandshakeErrorsText(const QList<QSslError>& errors, const QSslCertificate& peer,
                            const QString& expectedName) {
    QStringList untrusted, other;
    bool mismatch = false;
    for (const QSslError& e : errors) {
        switch (e.error()) {
            case QSslError::HostNameMismatch:
                mismatch = true;
                break;
            case QSslError::UnableToGetIssuerCertificate:
            case QSslError::UnableToGetLocalIssuerCertificate:
            case QSslError::UnableToVerifyFirstCertificate:
            case QSslError::SelfSignedCertificate:
            case QSslError::SelfSignedCertificateInChain:
            case QSslError::CertificateUntrusted:
            case QSslError::CertificateRejected:
            case QSslError::CertificateSignatureFailed:
            case QSslError::CertificateExpired:
            case QSslError::CertificateNotYetValid:
                if (!untrusted.contains(e.errorString())) untrusted << e.errorString();
                break;
            case QSslError::UnspecifiedError:
                // OpenSSL's verdict on a key too small for its security
                // level, which Qt has no name for ("Unknown error").
                if (const QString weak =
                        WeakKeyText(e.certificate().isNull() ? peer : e.certificate());
                    !weak.isEmpty()) {
                    if (!untrusted.contains(weak)) untrusted << weak;
                    break;
                }
                [[fallthrough]];
            default:
                if (!other.contains(e.errorString())) other << e.errorString();
                break;
        }
    }
    QStringList reasons;
    if (!untrusted.isEmpty())
        reasons << QStringLiteral("the server's certificate is not trusted (%1)")
                       .arg(untrusted.join(QLatin1String("; ")));
    if (mismatch)
        reasons << QStringLiteral("the server's certificate is for %1, not for %2")
                       .arg(CertificateNames(peer), expectedName);
    if (!other.isEmpty())
        reasons << QStringLiteral("the server's certificate is refused (%1)")
                       .arg(other.join(QLatin1String("; ")));
    if (reasons.isEmpty()) reasons << QStringLiteral("the TLS handshake failed");
    return reasons.join(QLatin1String(", and ")) + QStringLiteral("; ") + CertificateIdentity(peer);
}

}  // namespace qm571
