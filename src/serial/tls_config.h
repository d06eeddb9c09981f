// TLS for a device server's port ("rfc2217+tls://HOST:PORT",
// "socket+tls://HOST:PORT"): which server to trust, under which name, and the
// client certificate this end shows, read from files and checked before any
// connection is made.
//
// The key file is treated as OpenSSH treats one: refused when group or others
// have any access to it, refused when encrypted, and never named in a
// message beyond "the key FILE" nor its content logged.
#pragma once

#include <QList>
#include <QSslConfiguration>
#include <QSslError>
#include <QString>

class QSettings;
class QSslCertificate;

namespace qm571 {

struct TlsSettings {
    // PEM file of the CA(s) a server's certificate must chain to; empty: the
    // system's CAs.
    QString caFile;
    // The name the server's certificate must carry; empty: the URL's host.
    QString peerName;
    // PEM client certificate (with any intermediate CAs after it) and its
    // private key; both or neither.
    QString certFile;
    QString keyFile;
    bool operator==(const TlsSettings&) const = default;
};

// The settings store's section "Tls": keys ca, name, cert, key.
TlsSettings ReadTlsSettings(QSettings& settings);

// The settings this process's TLS links use. A program sets them once at
// start, before it makes any link; a link takes them when it is made.
void SetTlsSettings(const TlsSettings& settings);
TlsSettings CurrentTlsSettings();

// The client's TLS configuration from `settings`: the CA file's certificates
// (or the system's), the peer verified, the client certificate and key. False
// with `why` (a sentence without the program's name) when a file cannot be
// read or is refused.
bool LoadTlsConfiguration(const TlsSettings& settings, QSslConfiguration& out, QString& why);

// Why a key file is not private enough to use, as OpenSSH says it: empty when
// no group or other user has any access to it. Checked on the file's mode.
QString KeyFileExposure(const QString& keyFile);

// "AB:CD:...": the certificate's SHA-256 fingerprint as `openssl x509
// -noout -fingerprint -sha256` prints it.
QString Sha256Fingerprint(const QSslCertificate& certificate);
// "subject CN=cabinet-7-ser2net, O=Plant; SHA-256 fingerprint AB:CD:...".
QString CertificateIdentity(const QSslCertificate& certificate);

// Why the server's certificate was not accepted, from the handshake's
// errors: untrusted, expired, for another name. `peer` is the certificate the
// server showed (may be null) and `expectedName` the name checked.
QString HandshakeErrorsText(const QList<QSslError>& errors, const QSslCertificate& peer,
                            const QString& expectedName);

}  // namespace qm571
