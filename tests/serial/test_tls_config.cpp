// The TLS files checked before a connection is made: what is refused, and
// that a good set loads.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <QFile>
#include <QSslConfiguration>
#include <QSslKey>
#include <QTemporaryDir>
#include <vector>

#include "serial/tls_config.h"
#include "test_certificates.h"

using namespace qm571;

namespace {

// Turns the std::string paths that TestCertificates gives into the QString that the Qt and
// LoadTlsConfiguration calls take.
QString Q(const std::string& s) {
    return QString::fromStdString(s);
}

}  // namespace

// Each failing row must make LoadTlsConfiguration return false with a reason that contains the
// row's text. After the rows, one complete set must load.
TEST(TlsConfig, FilesThatCannotBeUsedAreRefusedSayingWhich) {
    TestCertificates certs;
    ASSERT_TRUE(certs.ok()) << certs.error();
    QTemporaryDir dir;
    // text and garbage get the same PEM-looking block under a label that is neither a certificate
    // nor a key. shared is a copy of the real client key.
    const QString text = dir.filePath("notes.txt"), garbage = dir.filePath("garbage.key"),
                  shared = dir.filePath("shared.key");
    for (const QString& f : {text, garbage}) {
        QFile out(f);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write("-----BEGIN NOTHING-----\nAAAA\n-----END NOTHING-----\n");
    }
    // The copy differs from the real key only in its mode. 0640 lets the group read it, which the
    // expected reason gives as "(mode 0640)". garbage is set to 0600 so that its mode does not
    // stop it and it is refused for its content.
    ASSERT_TRUE(QFile::copy(Q(certs.path("client.key")), shared));
    ::chmod(QFile::encodeName(garbage).constData(), 0600);
    ::chmod(QFile::encodeName(shared).constData(), 0640);
    const QString cert = Q(certs.path("client.crt")), key = Q(certs.path("client.key"));
    // What must never be opened or read to its end: a FIFO nobody writes
    // (its open would wait for ever) and a node of /dev/zero's numbers
    // (endless). And keys of other certificates: another EC key, an RSA one.
    const QString fifo = dir.filePath("fifo"), zero = dir.filePath("zero");
    // The FIFO rows are always in the table, so a failed mkfifo stops the test here.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    // The comment above gives major 1, minor 5 as /dev/zero's numbers. mknod of a character device
    // can fail without privilege; then haveZero is false and the two device rows are left out
    // instead of failing.
    const bool haveZero =
        ::mknod(QFile::encodeName(zero).constData(), S_IFCHR | 0600, makedev(1, 5)) == 0;
    // The RSA path is taken before the command below creates the file.
    const QString otherKey = Q(certs.path("stranger.key")), rsaKey = Q(certs.path("rsa.key"));
    // The key is made with mode 600 so that the permission check passes and the only reason left
    // to refuse it is that it does not match the EC certificate.
    certs.run(
        "openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out rsa.key "
        "2>/dev/null && chmod 600 rsa.key");
    ASSERT_TRUE(certs.ok()) << certs.error();

    // The settings are given in the order CA file, second field, certificate, key. The second
    // field is left empty in every failing row.
    struct Row {
        const char* what;
        TlsSettings settings;
        QString expected;
    };
    // These rows are in a vector because the device rows are added below only when mknod
    // succeeded.
    std::vector<Row> rows{
        Row{"a CA file that is a FIFO",
            {fifo, {}, {}, {}},
            "cannot read the CA file " + fifo + ": it is a FIFO, not a regular file"},
        Row{"a key that is a FIFO",
            {{}, {}, cert, fifo},
            "cannot read the key " + fifo + ": it is a FIFO, not a regular file"},
        Row{"the key of another certificate",
            {{}, {}, cert, otherKey},
            "the key " + otherKey + " does not belong to the client certificate " + cert},
        Row{"an RSA key with an EC certificate",
            {{}, {}, cert, rsaKey},
            "the key " + rsaKey + " does not belong to the client certificate " + cert},
    };
    if (haveZero) {
        rows.push_back(
            {"a CA file that is a device",
             {zero, {}, {}, {}},
             "cannot read the CA file " + zero + ": it is a device, not a regular file"});
        rows.push_back({"a certificate that is a device",
                        {{}, {}, zero, key},
                        "cannot read the client certificate " + zero + ": it is a device"});
    }
    // Each row gets a fresh config and reason. contains() pins only the row's text, so the reason
    // may carry more text around it.
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        QSslConfiguration config;
        QString why;
        EXPECT_FALSE(LoadTlsConfiguration(r.settings, config, why));
        EXPECT_TRUE(why.contains(r.expected)) << why.toStdString();
    }
    for (const Row& r : {
             // A missing CA file is checked only up to the prefix, so the rest of the reason is
             // not pinned.
             Row{"no CA file", {dir.filePath("none.crt"), {}, {}, {}}, "cannot read the CA file"},
             Row{"a CA file without certificates",
                 {text, {}, {}, {}},
                 "the CA file " + text + " holds no PEM certificate"},
             Row{"a certificate without its key",
                 {{}, {}, cert, {}},
                 "the client certificate " + cert + " is given without its key"},
             Row{"a key without its certificate",
                 {{}, {}, {}, key},
                 "the key " + key + " is given without its client certificate"},
             Row{"a key the group may read",
                 {{}, {}, cert, shared},
                 "the key " + shared + " may be used by group or others (mode 0640)"},
             Row{"a key that is none",
                 {{}, {}, cert, garbage},
                 "the key " + garbage + " is no PEM RSA, EC or DSA private key"},
             Row{"a certificate file without certificates",
                 {{}, {}, text, key},
                 "the client certificate " + text + " holds no PEM certificate"},
         }) {
        SCOPED_TRACE(r.what);
        QSslConfiguration config;
        QString why;
        EXPECT_FALSE(LoadTlsConfiguration(r.settings, config, why));
        EXPECT_TRUE(why.contains(r.expected)) << why.toStdString();
    }

    // The good set: the CA alone is trusted, the peer is verified, and the
    // client shows its certificate and key.
    QSslConfiguration config;
    QString why;
    // The complete set has the CA file, "cabinet-7" as the second field, and the real certificate
    // and key. On failure, the reason is printed.
    ASSERT_TRUE(
        LoadTlsConfiguration({Q(certs.path("ca.crt")), "cabinet-7", cert, key}, config, why))
        << why.toStdString();
    // A size of exactly 1 shows that the configuration's CA list holds only the CA file's
    // certificate and nothing else.
    ASSERT_EQ(config.caCertificates().size(), 1);
    EXPECT_EQ(config.caCertificates()[0].subjectInfo(QSslCertificate::CommonName),
              QStringList{"Test plant CA"});
    EXPECT_EQ(config.peerVerifyMode(), QSslSocket::VerifyPeer);
    EXPECT_EQ(config.localCertificate().subjectInfo(QSslCertificate::CommonName),
              QStringList{"tech"});
    // A non-null key shows that the key file was parsed into the configuration, not only checked.
    EXPECT_FALSE(config.privateKey().isNull());
}
