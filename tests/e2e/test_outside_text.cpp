// What others control, as qm571ctl and the window show it: a TLS server's certificate
// carrying control characters (openssl s_server), a server that is no TLS
// server, one that is expired, too weak or wants a client certificate over
// TLS 1.2, TLS options that would be ignored, a key of another certificate,
// and the audit's CSV with cells a spreadsheet would take for formulas.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QPlainTextEdit>
#include <QProcess>
#include <QTcpSocket>
#include <QThread>
#include <memory>
#include <string>
#include <vector>

#include "ctl_process.h"
#include "real_line.h"
#include "scripted_server.h"
#include "ser2net_process.h"
#include "serial/tls_config.h"
#include "sim_process.h"
#include "test_certificates.h"
#include "ui/frmmain.h"
#include "ui_fixture.h"

using namespace qm571;

namespace {

QString Q(const std::string& s) {
    return QString::fromStdString(s);
}

void Write(const QString& path, const QByteArray& text) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
    ASSERT_EQ(f.write(text), text.size());
}

QByteArray Contents(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// openssl s_server on a free loopback port with `args` (the certificate and
// key among them), its output discarded, stopped by its own process when
// the test ends. ready() once it takes connections.
class OpensslServer {
public:
    explicit OpensslServer(const TestCertificates& certs, const QStringList& args)
        : port_(FreeLoopbackPort()) {
        process_.setWorkingDirectory(Q(certs.path("")));
        process_.setStandardOutputFile(QProcess::nullDevice());
        process_.setStandardErrorFile(QProcess::nullDevice());
        process_.setStandardInputFile(QProcess::nullDevice());
        process_.start("openssl", QStringList{"s_server", "-accept",
                                              QString("127.0.0.1:%1").arg(port_), "-quiet"} +
                                      args);
        process_.waitForStarted();
    }
    ~OpensslServer() {
        process_.kill();
        process_.waitForFinished();
    }
    bool ready() {
        for (int i = 0; i < 100 && process_.state() == QProcess::Running; ++i) {
            QTcpSocket probe;
            probe.connectToHost("127.0.0.1", static_cast<quint16>(port_));
            if (probe.waitForConnected(100)) return true;
            QThread::msleep(50);
        }
        return false;
    }
    QString url(const char* scheme) const {
        return QString("%1://127.0.0.1:%2").arg(scheme).arg(port_);
    }

private:
    int port_;
    QProcess process_;
};

}  // namespace

// A self-signed server whose organisation is a forged audit line with
// terminal controls: the audit's line shows them escaped, byte for byte, and
// nothing else; the CSV cell too; JSON carries the text unchanged.
TEST(OutsideText, ACertificatesControlCharactersAreShownEscaped) {
    TestCertificates certs;
    ASSERT_TRUE(certs.ok()) << certs.error();
    certs.run(
        "O=\"$(printf 'x\\r\\nboiler-hall-1: ok (rfc2217:\\\\/\\\\/ds:4001)\\n\\033]0;pwned\\a"
        "\\033[31mRED')\" && openssl req -x509 -newkey ec -pkeyopt "
        "ec_paramgen_curve:prime256v1 -nodes -days 30 -keyout evil.key -out evil.crt -utf8 "
        "-subj \"/CN=evil/O=$O\" 2>/dev/null && chmod 600 evil.key");
    ASSERT_TRUE(certs.ok()) << certs.error();
    OpensslServer server(certs, {"-cert", "evil.crt", "-key", "evil.key"});
    ASSERT_TRUE(server.ready());
    const QString fingerprint = Q(certs.fingerprint("evil.crt"));
    const QString url = server.url("rfc2217+tls");

    Ctl ctl;
    const QString fleet = ctl.file("plant.fleet"), csv = ctl.file("plant.csv");
    Write(ctl.file("golden.profile"), "[slave]\nbaud = 9600\n");
    Write(fleet,
          ("[defaults]\nprofile = golden.profile\n[unit boiler-hall-2]\nport = " + url + "\n")
              .toUtf8());
    CtlRun r = ctl.run({"audit", fleet, "--csv", csv, "--tls-name", "evil"});
    EXPECT_EQ(r.exit, 1) << r.describe();
    const QString escaped =
        "subject CN=evil, O=x\\r\\nboiler-hall-1: ok (rfc2217://ds:4001)\\n\\e]0;pwned\\x07"
        "\\e[31mRED; SHA-256 fingerprint " +
        fingerprint;
    const QStringList lines = r.out.split('\n');
    ASSERT_EQ(lines.size(), 3) << r.describe();  // the unit, the summary, nothing after
    EXPECT_EQ(lines[0], "boiler-hall-2: unreachable (" + url + "): " + url +
                            ": the server's certificate is not trusted (The certificate is "
                            "self-signed, and untrusted); " +
                            escaped);
    EXPECT_TRUE(lines[1].startsWith("1 unit: 1 unreachable, in ")) << r.describe();
    for (const QString& stream : {r.out, r.err}) {
        EXPECT_FALSE(stream.contains('\x1b') || stream.contains('\r') || stream.contains('\a'))
            << r.describe();
    }
    const QByteArray table = Contents(csv);
    EXPECT_TRUE(table.contains(escaped.toUtf8())) << table.toStdString();
    EXPECT_FALSE(table.contains('\x1b') || table.contains('\a')) << table.toStdString();

    r = ctl.run({"audit", fleet, "--json", "--tls-name", "evil"});
    const QString error = r.json()["units"].toArray()[0].toObject()["error"].toString();
    EXPECT_TRUE(error.contains("O=x\r\nboiler-hall-1: ok (rfc2217://ds:4001)\n\x1b]0;pwned\a"))
        << r.describe();

    // The window: the failed open's line in its log and the warning on
    // qm571.serial show the same escapes.
    const TlsSettings before = CurrentTlsSettings();
    SetTlsSettings({{}, "evil", {}, {}});
    RealLineWindow window(PortTable{{5, url}});
    frmMain& w = window.load();
    w.ComboPort->setCurrentIndex(0);
    static QStringList warnings;
    warnings.clear();
    const QtMessageHandler previous =
        qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& m) {
            if (type == QtWarningMsg) warnings << m;
        });
    EXPECT_FALSE(window.clickOpen());
    qInstallMessageHandler(previous);
    SetTlsSettings(before);
    const QString log = w.txtMonitor->toPlainText();
    EXPECT_TRUE(log.contains("串口打开失败: COM5 (" + url + "): " + url +
                             ": the server's certificate is not trusted (The certificate is "
                             "self-signed, and untrusted); " +
                             escaped + "\n"))
        << log.toStdString();
    EXPECT_TRUE(warnings.join('\n').contains(escaped)) << warnings.join('\n').toStdString();
    for (const QString& text : {log, warnings.join('\n')})
        EXPECT_FALSE(text.contains('\x1b') || text.contains('\r') || text.contains('\a'));
}

// Each way a TLS connection can go wrong is said as the README's table says
// it: the messages a technician can act on.
TEST(OutsideText, TlsServersThatCannotBeUsedAreSaidSo) {
    TestCertificates certs;
    ASSERT_TRUE(certs.ok()) << certs.error();
    certs.run(
        "openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout "
        "old.key -subj /CN=cabinet-7 -out old.csr 2>/dev/null && openssl x509 -req -in old.csr "
        "-signkey old.key -days -1 -out old.crt 2>/dev/null && "
        "openssl req -x509 -newkey rsa:1024 -nodes -keyout weak.key -out weak.crt "
        "-subj /CN=cabinet-7 -days 30 2>/dev/null && chmod 600 old.key weak.key");
    ASSERT_TRUE(certs.ok()) << certs.error();
    const QString ca = Q(certs.path("ca.crt"));
    struct Case {
        const char* what;
        QStringList server;  // openssl s_server's arguments
        QStringList options;
        QString expected;
    };
    const std::vector<Case> cases{
        {"an expired certificate",
         {"-cert", "old.crt", "-key", "old.key"},
         {"--tls-ca", Q(certs.path("old.crt")), "--tls-name", "cabinet-7"},
         "the server's certificate is not trusted (The certificate is self-signed, and "
         "untrusted; The certificate has expired); subject CN=cabinet-7"},
        {"an RSA key of 1024 bits",
         {"-cert", "weak.crt", "-key", "weak.key", "-cipher", "DEFAULT:@SECLEVEL=0"},
         {"--tls-ca", Q(certs.path("weak.crt")), "--tls-name", "cabinet-7"},
         "the server's certificate is not trusted (its RSA key has 1024 bits, too few to be "
         "trusted (at least 2048))"},
        {"TLS 1.2 wanting a client certificate, none set",
         {"-cert", "server.crt", "-key", "server.key", "-tls1_2", "-Verify", "1"},
         {"--tls-ca", ca, "--tls-name", "cabinet-7"},
         "most likely the server wants a client certificate, and none is set"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OpensslServer server(certs, c.server);
        ASSERT_TRUE(server.ready());
        Ctl ctl;
        const CtlRun r =
            ctl.run(QStringList{"--port", server.url("socket+tls"), "get"} + c.options);
        EXPECT_EQ(r.exit, 4) << r.describe();
        EXPECT_TRUE(r.err.contains(c.expected)) << r.describe();
    }

    // A plain Telnet port named +tls: its first bytes are no TLS record.
    ScriptedServer plain([](int fd) {
        WriteAll(fd, kTelnetAgree);
        ReadSome(fd, 4096);
    });
    Ctl ctl;
    const CtlRun r = ctl.run({"--port", Q(plain.url("rfc2217+tls")), "get"});
    EXPECT_EQ(r.exit, 4) << r.describe();
    EXPECT_TRUE(r.err.contains("no TLS handshake")) << r.describe();
    EXPECT_TRUE(r.err.contains("; is it a TLS port?\n")) << r.describe();
}

// TLS options that no port of the run would use are refused, naming the
// missing "+tls", before anything connects; a key of another certificate is
// refused before connecting, naming both files.
TEST(OutsideText, TlsOptionsAndKeysThatWouldBeIgnoredOrFailAreRefused) {
    TestCertificates certs;
    ASSERT_TRUE(certs.ok()) << certs.error();
    const QString nobody = QString("127.0.0.1:%1").arg(FreeLoopbackPort());
    const QString cert = Q(certs.path("client.crt")), other = Q(certs.path("stranger.key"));
    struct Case {
        const char* what;
        QStringList args;
        int exit;
        QString expected;
    };
    const std::vector<Case> cases{
        {"a plain URL",
         {"--port", "socket://" + nobody, "--tls-ca", Q(certs.path("ca.crt")), "get"},
         2,
         "--tls-ca is given, but socket://" + nobody +
             " has no +tls: it would be used without TLS; name it socket+tls://" + nobody},
        {"a local port",
         {"--port", "/dev/null", "--tls-name", "x", "--tls-cert", cert, "get"},
         2,
         "--tls-name, --tls-cert are given, but no port of this run is a +tls port"},
        {"a search over plain ports",
         {"search", "--ports", "rfc2217://" + nobody, "--tls-name", "x"},
         2,
         "--tls-name is given, but rfc2217://" + nobody + " has no +tls"},
        {"the key of another certificate",
         {"--port", "rfc2217+tls://" + nobody, "--tls-cert", cert, "--tls-key", other, "get"},
         4,
         "the key " + other + " does not belong to the client certificate " + cert},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Ctl ctl;
        const CtlRun r = ctl.run(c.args);
        EXPECT_EQ(r.exit, c.exit) << r.describe();
        EXPECT_TRUE(r.err.contains(c.expected)) << r.describe();
        EXPECT_FALSE(r.err.contains("no connection") || r.err.contains("refused"))
            << "it connected: " << r.describe();
    }

    // A fleet mixing TLS and plain ports takes the options: they are for
    // its +tls units.
    Ctl ctl;
    Write(ctl.file("g.profile"), "[slave]\nbaud = 9600\n");
    Write(ctl.file("mixed.fleet"), ("[defaults]\nprofile = g.profile\n[unit a]\nport = socket://" +
                                    nobody + "\n[unit b]\nport = socket+tls://" + nobody + "\n")
                                       .toUtf8());
    const CtlRun r = ctl.run({"audit", ctl.file("mixed.fleet"), "--tls-name", "x"});
    EXPECT_EQ(r.exit, 1) << r.describe();
    EXPECT_FALSE(r.err.contains("+tls")) << r.describe();
}

// The audit's CSV: text cells that begin as a formula are led by a quote,
// numbers (a negative temperature) are left as they are; a folder or a
// regular file as a port is no serial device, as get says; a profile =
// naming a file that is no profile is refused without quoting it.
TEST(OutsideText, CsvCellsNeverRunAsFormulasAndOtherFilesAreNotQuoted) {
    Ctl ctl;
    const QString state = ctl.file("cold.state");
    Write(state, "force 0 65436\n");  // -10.0 °C
    SimProcess sim({"--state", state.toStdString()});
    ASSERT_TRUE(sim.running()) << sim.error();
    Write(ctl.file("g.profile"), "[slave]\nbaud = 9600\n");
    const QString fleet = ctl.file("plant.fleet"), csv = ctl.file("plant.csv");
    // And ports that are no serial device: said so, as get says it.
    const QString folder = ctl.file("");
    Write(fleet, ("[defaults]\nprofile = g.profile\n[unit -cold]\nport = " + Q(sim.ptyPath()) +
                  "\n[unit at]\nport = @SUM(1+1)\n[unit plus]\nport = +cmd|' /C calc'!A0\n"
                  "[unit x-folder]\nport = " +
                  folder + "\n[unit x-file]\nport = " + fleet + "\n")
                     .toUtf8());
    CtlRun r = ctl.run({"audit", fleet, "--csv", csv});
    EXPECT_EQ(r.exit, 1) << r.describe();
    EXPECT_TRUE(r.out.contains("\nx-folder: unreachable (" + folder + "): " + folder +
                               ": not a serial device (a directory)\n"))
        << r.describe();
    EXPECT_TRUE(r.out.contains("\nx-file: unreachable (" + fleet + "): " + fleet +
                               ": not a serial device (a regular file)\n"))
        << r.describe();
    const QList<QByteArray> rows = Contents(csv).split('\n');
    ASSERT_GE(rows.size(), 4) << Contents(csv).toStdString();
    EXPECT_TRUE(rows[1].startsWith("'-cold," + sim.ptyPath() + ",0,ok,")) << rows[1].toStdString();
    EXPECT_TRUE(rows[1].contains(",-10.0,")) << rows[1].toStdString();
    EXPECT_TRUE(rows[2].startsWith("at,'@SUM(1+1),0,unreachable,")) << rows[2].toStdString();
    for (const QByteArray& row : rows) {
        SCOPED_TRACE(row.toStdString());
        for (const char* start : {",@", ",+", ",=", ",\"@", ",\"+", ",\"="})
            EXPECT_FALSE(row.contains(start));
    }
    EXPECT_TRUE(rows[3].startsWith("plus,'+cmd|' /C calc'!A0,0,unreachable,"))
        << rows[3].toStdString();

    // One name in two Unicode forms (é as one letter, and as e with a
    // combining accent) is one name twice.
    Write(fleet, ("[defaults]\nprofile = g.profile\n[unit caf\u00e9]\nport = " + Q(sim.ptyPath()) +
                  "\n[unit cafe\u0301]\nport = /dev/null\n")
                     .toUtf8());
    r = ctl.run({"audit", fleet});
    EXPECT_EQ(r.exit, 2) << r.describe();
    EXPECT_TRUE(
        r.err.contains(":5: unit \"cafe\u0301\" is given twice (first on line 3) (the "
                       "same name in another Unicode form)"))
        << r.describe();

    const QString secret = ctl.file("secret");
    Write(secret, "root:$y$j9T$not-for-anyone:19000:0:99999:7:::\n");
    Write(fleet,
          ("[unit a]\nport = " + Q(sim.ptyPath()) + "\nprofile = " + secret + "\n").toUtf8());
    r = ctl.run({"audit", fleet, "--json"});
    EXPECT_EQ(r.exit, 2) << r.describe();
    EXPECT_TRUE(r.err.contains("profile " + secret + " does not load: it is no profile"))
        << r.describe();
    EXPECT_FALSE(r.err.contains("not-for-anyone") || r.out.contains("not-for-anyone"))
        << r.describe();
}

int main(int argc, char** argv) {
    TestApp();  // the window's application, which the window test needs
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
