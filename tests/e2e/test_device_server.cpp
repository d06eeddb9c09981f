// Units behind a serial device server: Debian's ser2net in front of the
// device simulator's pseudo-terminal, reached by rfc2217:// and socket://,
// from qm571ctl (the program) and from the real window.
#include <gtest/gtest.h>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "ccomm.h"
#include "ctl_process.h"
#include "device_model.h"
#include "frmmain.h"
#include "qt_sio.h"
#include "real_line.h"
#include "scripted_server.h"
#include "ser2net_process.h"
#include "sim_process.h"

namespace {

QString Value(const CtlRun& r, const QString& name) {
    for (const QJsonValue& v : r.json()["parameters"].toArray())
        if (v["name"].toString() == name)
            return v["value"].isDouble() ? QString::number(v["value"].toInteger())
                                         : v["value"].toString();
    return {};
}

// The simulator, and ser2net in front of it.
class Server {
public:
    explicit Server(std::vector<std::string> simArgs, std::string rawLine = "9600n82")
        : sim(std::move(simArgs)),
          ser2net(sim.running() ? sim.ptyPath() : std::string(), rawLine) {}
    std::string problem() const {
        if (!sim.running()) return sim.error();
        if (!ser2net.running()) return ser2net.error();
        return {};
    }
    QString rfc2217() const { return QString::fromStdString(ser2net.rfc2217Url()); }
    QString raw() const { return QString::fromStdString(ser2net.rawUrl()); }
    SimProcess sim;
    Ser2netProcess ser2net;
};

#define ASSERT_SERVER(s)                                                              \
    do {                                                                              \
        if (!Ser2netProcess::installed()) GTEST_SKIP() << "ser2net is not installed"; \
        ASSERT_EQ((s).problem(), "");                                                 \
    } while (0)

}  // namespace

TEST(DeviceServer, GetSetDumpApplyOverRfc2217AndRawTcp) {
    Server server({"--settings-window", "600000"});
    ASSERT_SERVER(server);
    for (const QString& url : {server.rfc2217(), server.raw()}) {
        SCOPED_TRACE(url.toStdString());
        Ctl ctl;
        CtlRun r = ctl.run({"--port", url, "--json", "get"});
        ASSERT_EQ(r.exit, 0) << r.describe() << "\nser2net:\n" << server.ser2net.log();
        EXPECT_EQ(Value(r, "device.hardware_id"), "23063");
        EXPECT_EQ(r.json()["port"].toObject()["path"].toString(), url);

        r = ctl.run({"--port", url, "enter"});
        ASSERT_EQ(r.exit, 0) << r.describe();
        r = ctl.run({"--port", url, "set", "slave.parity=odd"});
        ASSERT_EQ(r.exit, 0) << r.describe();
        const QString profile = ctl.file("unit.profile");
        r = ctl.run({"--port", url, "dump", profile});
        ASSERT_EQ(r.exit, 0) << r.describe();
        r = ctl.run({"--port", url, "apply", profile});
        EXPECT_EQ(r.exit, 0) << r.describe();
    }
    // The writes reached the device behind the server.
    const auto regs = server.sim.dump();
    ASSERT_TRUE(regs.has_value());
    EXPECT_FALSE(regs->pending.empty());
}

TEST(DeviceServer, SearchOverRfc2217SetsTheRateOnTheRemotePort) {
    // The simulator listens at 19200 only: every other rate is noise to it,
    // so only a rate set through the server finds it.
    Server server({"--baud", "19200"});
    ASSERT_SERVER(server);
    Ctl ctl;
    CtlRun r = ctl.run({"search", "--ports", server.rfc2217(), "--json"});
    ASSERT_EQ(r.exit, 0) << r.describe() << "\nser2net:\n" << server.ser2net.log();
    EXPECT_EQ(r.json()["found"].toObject()["baud"].toInt(), 19200) << r.describe();
    QList<int> tried;
    for (const QJsonValue& t : r.json()["tries"].toArray()) tried << t["baud"].toInt();
    EXPECT_EQ(tried, (QList<int>{300, 600, 1200, 2400, 4800, 9600, 19200}));

    // A raw port has no rate to search: one probe at the server's rate (9600
    // here, where the unit does not answer).
    r = ctl.run({"search", "--port", server.raw(), "--json"});
    EXPECT_EQ(r.exit, 3) << r.describe();
    EXPECT_TRUE(r.err.contains("the server fixes the line rate")) << r.describe();
    EXPECT_EQ(r.json()["tries"].toArray().size(), 1) << r.describe();
}

TEST(DeviceServer, RawPortAtTheUnitsRateAnswersTheSearch) {
    Server server({"--baud", "19200"}, "19200n82");
    ASSERT_SERVER(server);
    Ctl ctl;
    const CtlRun r = ctl.run({"search", "--port", server.raw()});
    EXPECT_EQ(r.exit, 0) << r.describe();
    EXPECT_TRUE(r.out.contains("baud = fixed by the server")) << r.describe();
    EXPECT_TRUE(r.err.contains("the unit answers there")) << r.describe();
}

TEST(DeviceServer, PortsListsMappedServersAndWhetherTheyAnswer) {
    Server server({});
    ASSERT_SERVER(server);
    Ctl ctl;
    const QString down = QString("rfc2217://127.0.0.1:%1").arg(FreeLoopbackPort());
    const QString ports =
        "[Ports]\nCOM5=" + server.rfc2217() + "\nCOM6=" + server.raw() + "\nCOM7=" + down + "\n";
    ctl.store(ports);
    CtlRun r = ctl.run({"ports"});
    ASSERT_EQ(r.exit, 0) << r.describe();
    EXPECT_TRUE(r.out.contains("COM5\t" + server.rfc2217() + "\tanswers\tdevice server"))
        << r.describe();
    EXPECT_TRUE(r.out.contains("COM6\t" + server.raw() + "\tanswers\tdevice server"))
        << r.describe();
    EXPECT_TRUE(r.out.contains("COM7\t" + down + "\tdoes not answer\tdevice server"))
        << r.describe();
    // The window lists all three whether or not they answer (after the
    // system's devices that open), so the position it remembers for COM7
    // counts COM7 itself.
    r = ctl.run({"ports", "--json"});
    int position = 0;
    for (const QJsonValue& p : r.json()["ports"].toArray()) {
        if (p["opens"].toBool() || p["path"].toString().contains("://")) ++position;
        if (p["name"].toString() == "COM7") break;
    }
    ctl.store(ports + QString("[Config]\nComPort=%1\n").arg(position));
    r = ctl.run({"ports", "--json"});
    for (const QJsonValue& p : r.json()["ports"].toArray())
        EXPECT_EQ(p["remembered"].toBool(), p["name"].toString() == "COM7") << r.describe();
}

TEST(DeviceServer, WindowListsUrlPortsWithoutConnectingAndReadsThroughThem) {
    Server server({});
    ASSERT_SERVER(server);
    const QString down = QString("rfc2217://127.0.0.1:%1").arg(FreeLoopbackPort());
    RealLineWindow line(PortTable{{3, down}, {5, server.rfc2217()}});
    QElapsedTimer t;
    t.start();
    frmMain& w = line.load();
    EXPECT_LT(t.elapsed(), 1000) << "the list is made without connecting";
    ASSERT_EQ(w.ComboPort->count(), 2);
    EXPECT_EQ(w.ComboPort->itemText(0), "COM3");
    EXPECT_EQ(w.ComboPort->itemData(0, Qt::ToolTipRole).toString(), down);

    // A server that is not there fails the open within the connect time-out.
    w.ComboPort->setCurrentIndex(0);
    t.restart();
    w.cmdOpenPort->click();
    EXPECT_FALSE(w.comm()->PortOpen());
    EXPECT_LT(t.elapsed(), 3500);

    w.ComboPort->setCurrentIndex(1);
    w.cmdOpenPort->click();
    ASSERT_TRUE(w.comm()->PortOpen()) << server.ser2net.log();
    const auto readMode = [&] {
        const qsizetype before = w.txtMonitor->toPlainText().size();
        w.Command25->click();
        return QTest::qWaitFor(
            [&] { return w.txtMonitor->toPlainText().mid(before).contains("接收: \n00 03"); },
            5000);
    };
    EXPECT_TRUE(readMode()) << w.txtMonitor->toPlainText().toStdString();

    // The server goes away: the port is lost as an unplugged adapter is, and
    // opens again once the server is back.
    server.ser2net.stop();
    EXPECT_TRUE(QTest::qWaitFor([&] { return line.sio().SerialPort(5) == nullptr; }, 8000));
    w.cmdClosePort->click();
    ASSERT_TRUE(server.ser2net.start()) << server.ser2net.error();
    w.cmdOpenPort->click();
    ASSERT_TRUE(w.comm()->PortOpen());
    EXPECT_TRUE(readMode()) << w.txtMonitor->toPlainText().toStdString();
}

// The window's search: a socket:// port is passed over as a port that does
// not open (the unit there would answer the 300-baud probe at the server's
// rate), and an rfc2217:// port is searched rate by rate, each set on the
// server's port, so that the simulator at 9600 hears the slower probes as
// noise. The log lines are the search's usual ones.
TEST(DeviceServer, WindowSearchPassesOverRawPortsAndSetsRatesThroughRfc2217) {
    Server server({"--baud", "9600"});
    ASSERT_SERVER(server);
    RealLineWindow line(PortTable{{1, server.raw()}, {2, server.rfc2217()}});
    frmMain& w = line.window();
    const QString usage = w.txtMonitor->toPlainText();
    line.load();
    ASSERT_EQ(w.ComboPort->count(), 2);
    w.Command1->click();
    const QString done = QStringLiteral("检测完成!");
    const auto lines = [&] {
        QStringList l = w.txtMonitor->toPlainText().mid(usage.size()).split(QLatin1Char('\n'));
        if (!l.isEmpty() && l.back().isEmpty()) l.pop_back();
        return l;
    };
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return !lines().isEmpty() && lines().back() == done; }, 30000))
        << lines().join('\n').toStdString() << "\n"
        << server.sim.log();
    const auto attempt = [](int port, int rate, const char* outcome) {
        return QStringList{QStringLiteral("开始检测: COM-%1, 波特率 = %2").arg(port).arg(rate),
                           QStringLiteral("完成检测: COM-%1, 波特率 = %2, %3")
                               .arg(port)
                               .arg(rate)
                               .arg(QString::fromUtf8(outcome))};
    };
    QStringList expected = attempt(1, 300, "通讯超时");
    for (int rate : {300, 600, 1200, 2400, 4800}) expected += attempt(2, rate, "通讯超时");
    expected += attempt(2, 9600, "通讯正常");
    expected += done;
    EXPECT_EQ(lines(), expected) << server.sim.log();
}

namespace {

// The peak resident set of a running process, in KiB (0 once it is gone).
long PeakKiB(qint64 pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    return 0;
}

struct PeakRun {
    CtlRun run;
    long peakKiB = 0;
};

// `enter --wait 3` against `server`, sampling qm571ctl's peak memory as it runs.
PeakRun EnterAgainst(const ScriptedServer& server) {
    // Freed blocks wait in the address sanitizer's quarantine (256 MB by
    // default) and would count as memory in use: keep it small in qm571ctl.
    qputenv("ASAN_OPTIONS", qgetenv("ASAN_OPTIONS") + ":quarantine_size_mb=1");
    Ctl ctl;
    QProcess p;
    ctl.start(p, {"--port", QString::fromStdString(server.url("rfc2217")), "enter", "--wait", "3"});
    PeakRun r;
    while (!p.waitForFinished(50)) r.peakKiB = std::max(r.peakKiB, PeakKiB(p.processId()));
    r.run = Ctl::finish(p);
    return r;
}

}  // namespace

// A server that negotiates, then storms qm571ctl with option requests and
// never reads: qm571ctl takes the storm in at the memory it needs against a
// server that stays quiet, and ends as it would there (no unit answered).
TEST(DeviceServer, QmctlAgainstAStormingServerNeedsNoMoreMemoryThanAgainstAQuietOne) {
    ScriptedServer quietServer(
        [&](int fd) {
            ReadSome(fd, kTelnetOpeningBytes);
            WriteAll(fd, kTelnetAgree);
            while (!quietServer.stopping())
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        },
        4096);
    const PeakRun quiet = EnterAgainst(quietServer);
    std::atomic<long> sent{0};
    ScriptedServer stormServer([&](int fd) { StormOfRequests(stormServer, fd, &sent); }, 4096);
    const PeakRun storm = EnterAgainst(stormServer);
    EXPECT_EQ(storm.run.exit, quiet.run.exit) << storm.run.describe() << quiet.run.describe();
    EXPECT_EQ(storm.run.exit, 3) << storm.run.describe();
    EXPECT_GT(sent, 4L << 20) << "qm571ctl took the storm in";
    ASSERT_GT(quiet.peakKiB, 0);
    EXPECT_LT(storm.peakKiB - quiet.peakKiB, 8 * 1024)
        << "storm " << storm.peakKiB << " KiB, quiet " << quiet.peakKiB << " KiB";
}

// qm571ctl's bounds for a device server are options, named when they run out.
TEST(DeviceServer, QmctlNamesTheNegotiationBoundThatRanOut) {
    ScriptedServer silent([&](int fd) {
        ReadSome(fd, kTelnetOpeningBytes);
        while (!silent.stopping()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    });
    Ctl ctl;
    QElapsedTimer t;
    t.start();
    const CtlRun r = ctl.run({"--port", QString::fromStdString(silent.url("rfc2217")),
                              "--negotiation-timeout", "300", "get"});
    EXPECT_LT(t.elapsed(), 1900) << "the default 2 s bound was not used";
    EXPECT_EQ(r.exit, 4) << r.describe();
    EXPECT_TRUE(r.err.contains("within 300 ms (--negotiation-timeout)")) << r.describe();
}

namespace {

// A helper server written in Python (tests/support/*.py), run by Debian's
// /usr/bin/python3: it prints "listening PORT" once ready and "connection N"
// per client it accepts. Ended by its process id.
class PythonServer {
public:
    PythonServer(const QString& script, const QStringList& args) {
        p_.setProgram(QStringLiteral("/usr/bin/python3"));
        p_.setArguments(QStringList{QStringLiteral(QM571_TEST_SUPPORT_DIR "/") + script} + args);
        p_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p_.start();
        QElapsedTimer t;
        t.start();
        while (port_ == 0 && t.elapsed() < 10000 && p_.state() != QProcess::NotRunning) {
            p_.waitForReadyRead(100);
            readLines();
        }
    }
    ~PythonServer() {
        p_.kill();
        p_.waitForFinished();
    }
    static bool available(const char* module) {
        return QProcess::execute("/usr/bin/python3", {"-c", QString("import ") + module}) == 0;
    }
    int port() const { return port_; }
    QString url() const { return QString("rfc2217://127.0.0.1:%1").arg(port_); }
    int connections() {
        p_.waitForReadyRead(50);
        readLines();
        return connections_;
    }

private:
    void readLines() {
        while (p_.canReadLine()) {
            const QStringList words = QString::fromUtf8(p_.readLine()).split(' ');
            if (words.size() != 2) continue;
            if (words[0] == "listening") port_ = words[1].trimmed().toInt();
            if (words[0] == "connection") connections_ = words[1].trimmed().toInt();
        }
    }
    QProcess p_;
    int port_ = 0;
    int connections_ = 0;
};

QList<int> TriedRates(const CtlRun& r) {
    QList<int> tried;
    for (const QJsonValue& t : r.json()["tries"].toArray())
        if (t["result"].toString() != "not tried") tried << t["baud"].toInt();
    return tried;
}

}  // namespace

// Through a network that holds every byte 0 to 200 ms each way, the search
// over rfc2217:// finds the unit at its rate: one connection, the rate
// changed on it, and each rate's wait allowing for the round trip measured
// on that connection.
TEST(DeviceServer, SearchOverASlowNetworkFindsTheUnitOnOneConnection) {
    Server server({"--baud", "19200"});
    ASSERT_SERVER(server);
    if (!PythonServer::available("socket")) GTEST_SKIP() << "no /usr/bin/python3";
    for (const int delayMs : {0, 50, 100, 200}) {
        SCOPED_TRACE(delayMs);
        PythonServer relay(
            "delay_relay.py",
            {"127.0.0.1", QString::number(server.ser2net.rfc2217Port()), QString::number(delayMs)});
        ASSERT_GT(relay.port(), 0);
        Ctl ctl;
        const CtlRun r = ctl.run(
            {"search", "--port", relay.url(), "--rates", "4800,9600,19200,38400", "--json"});
        ASSERT_EQ(r.exit, 0) << r.describe() << "\nser2net:\n" << server.ser2net.log();
        EXPECT_EQ(r.json()["found"].toObject()["baud"].toInt(), 19200) << r.describe();
        EXPECT_EQ(TriedRates(r), (QList<int>{4800, 9600, 19200})) << r.describe();
        EXPECT_EQ(relay.connections(), 1);
    }
}

// Another RFC 2217 server than ser2net: pyserial's PortManager in front of
// the simulator. The search finds the unit on one connection, and commands
// back to back each get their own.
TEST(DeviceServer, SearchAndCommandsAgainstAPyserialServer) {
    SimProcess sim({"--baud", "19200"});
    ASSERT_TRUE(sim.running()) << sim.error();
    if (!PythonServer::available("serial.rfc2217"))
        GTEST_SKIP() << "pyserial is not installed (Debian package python3-serial)";
    PythonServer server("pyserial_rfc2217_server.py", {QString::fromStdString(sim.ptyPath())});
    ASSERT_GT(server.port(), 0);
    Ctl ctl;
    CtlRun r = ctl.run({"search", "--port", server.url(), "--json"});
    ASSERT_EQ(r.exit, 0) << r.describe();
    EXPECT_EQ(r.json()["found"].toObject()["baud"].toInt(), 19200) << r.describe();
    EXPECT_EQ(TriedRates(r), (QList<int>{300, 600, 1200, 2400, 4800, 9600, 19200}));
    EXPECT_EQ(server.connections(), 1);
    for (int i = 0; i < 3; ++i) {
        r = ctl.run({"--port", server.url(), "--baud", "19200", "--json", "get"});
        EXPECT_EQ(r.exit, 0) << "run " << i << ": " << r.describe();
        EXPECT_EQ(Value(r, "device.hardware_id"), "23063") << r.describe();
    }
}
