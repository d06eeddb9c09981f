// Units behind a device server over TLS: Debian's ser2net with gensio's ssl
// and client authentication in front of the device simulator, reached by
// rfc2217+tls:// and socket+tls:// from qm571ctl and from the real window,
// with certificates made by openssl for the test.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QComboBox>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <string>
#include <vector>

#include "ctl_process.h"
#include "device_model.h"
#include "real_line.h"
#include "ser2net_process.h"
#include "serial/ccomm.h"
#include "serial/qt_sio.h"
#include "serial/tls_config.h"
#include "sim_process.h"
#include "test_certificates.h"
#include "ui/frmmain.h"

using namespace qm571;

namespace {

QString Q(const std::string& s) {
    return QString::fromStdString(s);
}

// The certificates, the simulator, and ser2net with its TLS ports in front.
class TlsServer {
public:
    explicit TlsServer(std::vector<std::string> simArgs)
        : sim(std::move(simArgs)),
          ser2net(sim.running() && certs.ok() ? sim.ptyPath() : std::string(), "9600n82",
                  Ser2netTls{certs.path("server.crt"), certs.path("server.key"),
                             certs.path("auth/tech/allowed_certs/"), certs.path("auth")}) {}
    std::string problem() const {
        if (!certs.ok()) return certs.error();
        if (!sim.running()) return sim.error();
        if (!ser2net.running()) return ser2net.error();
        return {};
    }
    QString file(const char* name) const { return Q(certs.path(name)); }
    // The options of a client that holds the listed certificate and trusts
    // the server under its name.
    QStringList trusted() const {
        return {"--tls-ca",   file("ca.crt"),     "--tls-name", "cabinet-7",
                "--tls-cert", file("client.crt"), "--tls-key",  file("client.key")};
    }
    TestCertificates certs;
    SimProcess sim;
    Ser2netProcess ser2net;
};

}  // namespace

TEST(DeviceServerTls, ListedClientCertificateReadsAndWritesOverBothSchemes) {
    TlsServer server({"--settings-window", "600000"});
    ASSERT_SERVER(server);
    for (const QString& url : {Q(server.ser2net.rfc2217TlsUrl()), Q(server.ser2net.rawTlsUrl())}) {
        SCOPED_TRACE(url.toStdString());
        Ctl ctl;
        CtlRun r = ctl.run(QStringList{"--port", url, "--json", "get"} + server.trusted());
        ASSERT_EQ(r.exit, 0) << r.describe() << "\nser2net:\n" << server.ser2net.log();
        EXPECT_EQ(ParameterValue(r, "device.hardware_id"), "23063");
        EXPECT_EQ(r.json()["port"].toObject()["path"].toString(), url);
        r = ctl.run(QStringList{"--port", url, "enter"} + server.trusted());
        ASSERT_EQ(r.exit, 0) << r.describe();
        r = ctl.run(QStringList{"--port", url, "set", "slave.parity=odd"} + server.trusted());
        EXPECT_EQ(r.exit, 0) << r.describe();
    }
    const auto regs = server.sim.dump();
    ASSERT_TRUE(regs.has_value());
    EXPECT_FALSE(regs->pending.empty()) << "the writes reached the unit behind the server";

    // The settings store's [Tls] is the options' default, for a port named
    // there as for one given; the search sets its rate through TLS.
    Ctl ctl;
    const QString rfc = Q(server.ser2net.rfc2217TlsUrl());
    ctl.store(
        QString("[Ports]\nCOM5=%1\n[Tls]\nca=%2\nname=cabinet-7\ncert=%3\nkey=%4\n")
            .arg(rfc, server.file("ca.crt"), server.file("client.crt"), server.file("client.key")));
    CtlRun r = ctl.run({"--port", "COM5", "get", "device.hardware_id"});
    EXPECT_EQ(r.exit, 0) << r.describe();
    EXPECT_TRUE(r.out.contains("23063")) << r.describe();
    r = ctl.run({"ports"});
    EXPECT_TRUE(r.out.contains("COM5\t" + rfc + "\tserver answers\tdevice server")) << r.describe();
    r = ctl.run({"search", "--ports", rfc, "--rates", "4800,9600", "--json"});
    EXPECT_EQ(r.exit, 0) << r.describe();
    EXPECT_EQ(r.json()["found"].toObject()["baud"].toInt(), 9600) << r.describe();
}

// Every refusal fails the open (exit 4) and says why; the server's
// certificate is named by its subject and the fingerprint openssl gives for
// it; the key's content never shows, and a key refused on its own is
// refused before anything connects.
TEST(DeviceServerTls, RefusalsFailTheOpenSayingWhy) {
    TlsServer server({});
    ASSERT_SERVER(server);
    const QString fingerprint = Q(server.certs.fingerprint("server.crt"));
    ASSERT_EQ(fingerprint.count(':'), 31) << server.certs.error();
    // Copies of the listed key: one group and others may read, one
    // encrypted with a passphrase.
    server.certs.run(
        "cp client.key open.key && chmod 644 open.key && "
        "openssl pkey -in client.key -aes256 -passout pass:secret -out locked.key && "
        "chmod 600 locked.key");
    ASSERT_TRUE(server.certs.ok()) << server.certs.error();
    const QString rfc = Q(server.ser2net.rfc2217TlsUrl()), raw = Q(server.ser2net.rawTlsUrl());
    const QString nobody = QString("rfc2217+tls://127.0.0.1:%1").arg(FreeLoopbackPort());
    const QString ca = server.file("ca.crt");

    struct Row {
        const char* what;
        QString url;
        QStringList options;
        QStringList expected;
    };
    const std::vector<Row> rows{
        {"no client certificate",
         rfc,
         {"--tls-ca", ca, "--tls-name", "cabinet-7"},
         {"closed the connection right after the TLS handshake",
          "the server wants a client certificate, and none is set"}},
        {"a certificate the server does not list",
         rfc,
         {"--tls-ca", ca, "--tls-name", "cabinet-7", "--tls-cert", server.file("stranger.crt"),
          "--tls-key", server.file("stranger.key")},
         {"did not accept the client certificate " + server.file("stranger.crt")}},
        {"a server signed by a CA not trusted",
         rfc,
         {"--tls-ca", server.file("stranger.crt"), "--tls-name", "cabinet-7"},
         {"the server's certificate is not trusted", "subject CN=cabinet-7",
          "SHA-256 fingerprint " + fingerprint}},
        {"the system's CAs only",
         raw,
         {"--tls-name", "cabinet-7"},
         {"the server's certificate is not trusted", fingerprint}},
        {"a name the certificate does not carry",
         raw,
         {"--tls-ca", ca},
         {"the server's certificate is for cabinet-7, not for 127.0.0.1",
          "SHA-256 fingerprint " + fingerprint}},
        {"a key others may read, before connecting",
         nobody,
         {"--tls-cert", server.file("client.crt"), "--tls-key", server.file("open.key")},
         {"the key " + server.file("open.key") + " may be used by group or others (mode 0644)"}},
        {"an encrypted key",
         rfc,
         {"--tls-ca", ca, "--tls-name", "cabinet-7", "--tls-cert", server.file("client.crt"),
          "--tls-key", server.file("locked.key")},
         {"the key " + server.file("locked.key") + " is encrypted with a passphrase"}},
    };
    QFile keyFile(server.file("client.key"));
    ASSERT_TRUE(keyFile.open(QIODevice::ReadOnly));
    const QStringList keyLines = QString::fromLatin1(keyFile.readAll()).split('\n');
    ASSERT_GE(keyLines.size(), 3);
    const QString keyBody = keyLines[1];  // the first line of the key's base64

    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Ctl ctl;
        const CtlRun r = ctl.run(QStringList{"--port", row.url, "--json", "get"} + row.options);
        EXPECT_EQ(r.exit, 4) << r.describe() << "\nser2net:\n" << server.ser2net.log();
        const QString error = r.json()["error"].toString();
        for (const QString& e : row.expected) {
            EXPECT_TRUE(error.contains(e)) << "JSON error lacks: " << e.toStdString() << "\n"
                                           << r.describe();
            EXPECT_TRUE(r.err.contains(e)) << r.describe();
        }
        EXPECT_FALSE(r.out.contains(keyBody) || r.err.contains(keyBody)) << r.describe();
    }
}

// The window opens a unit through rfc2217+tls:// (the TLS files as the
// window takes them from its store's [Tls]) and reads it; a server it does
// not trust does not open.
TEST(DeviceServerTls, WindowReadsAUnitThroughRfc2217Tls) {
    TlsServer server({});
    ASSERT_SERVER(server);
    const TlsSettings before = CurrentTlsSettings();
    SetTlsSettings(
        {server.file("ca.crt"), "cabinet-7", server.file("client.crt"), server.file("client.key")});
    RealLineWindow line(
        PortTable{{4, Q(server.ser2net.rawTlsUrl())}, {5, Q(server.ser2net.rfc2217TlsUrl())}});
    frmMain& w = line.load();
    ASSERT_EQ(w.ComboPort->count(), 2);
    w.ComboPort->setCurrentIndex(1);
    // The connection and the handshake are made while the window goes on,
    // which shows it.
    w.cmdOpenPort->click();
    EXPECT_TRUE(w.comm()->Connecting());
    EXPECT_FALSE(w.cmdOpenPort->isEnabled());
    EXPECT_FALSE(w.cmdClosePort->isEnabled());
    EXPECT_TRUE(w.txtMonitor->toPlainText().contains("正在连接 COM5 (" +
                                                     Q(server.ser2net.rfc2217TlsUrl()) + ") …"))
        << w.txtMonitor->toPlainText().toStdString();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !w.comm()->Connecting(); }, 10000));
    ASSERT_TRUE(w.comm()->PortOpen()) << server.ser2net.log();
    EXPECT_TRUE(w.cmdClosePort->isEnabled());
    const qsizetype start = w.txtMonitor->toPlainText().size();
    w.Command25->click();
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return w.txtMonitor->toPlainText().mid(start).contains("接收: \n00 03"); }, 5000))
        << w.txtMonitor->toPlainText().toStdString();
    w.cmdClosePort->click();

    SetTlsSettings({server.file("stranger.crt"), "cabinet-7", server.file("client.crt"),
                    server.file("client.key")});
    RealLineWindow untrusting(PortTable{{5, Q(server.ser2net.rfc2217TlsUrl())}});
    frmMain& u = untrusting.load();
    u.ComboPort->setCurrentIndex(0);
    static QStringList warnings;
    const QtMessageHandler previous =
        qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& m) {
            if (type == QtWarningMsg) warnings << m;
        });
    EXPECT_FALSE(untrusting.clickOpen());
    qInstallMessageHandler(previous);
    EXPECT_TRUE(warnings.join('\n').contains("the server's certificate is not trusted"))
        << warnings.join('\n').toStdString();
    SetTlsSettings(before);
}
