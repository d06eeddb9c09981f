// Units behind a serial device server: Debian's ser2net in front of the
// device simulator's pseudo-terminal, reached by rfc2217:// and socket://,
// from qm571ctl (the program) and from the real window.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <chrono>
#include <csignal>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "ctl_process.h"
#include "device_model.h"
#include "real_line.h"
#include "scripted_server.h"
#include "ser2net_process.h"
#include "serial/ccomm.h"
#include "serial/link.h"
#include "serial/qt_sio.h"
#include "sheet/sheet_engine.h"
#include "sim_process.h"
#include "ui/frmmain.h"
#include "ui/unit_sheet.h"

using namespace qm571;

namespace {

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

}  // namespace

TEST(DeviceServer, GetSetDumpApplyOverRfc2217AndRawTcp) {
    Server server({"--settings-window", "600000"});
    ASSERT_SERVER(server);
    for (const QString& url : {server.rfc2217(), server.raw()}) {
        SCOPED_TRACE(url.toStdString());
        Ctl ctl;
        CtlRun r = ctl.run({"--port", url, "--json", "get"});
        ASSERT_EQ(r.exit, 0) << r.describe() << "\nser2net:\n" << server.ser2net.log();
        EXPECT_EQ(ParameterValue(r, "device.hardware_id"), "23063");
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
    EXPECT_TRUE(r.out.contains("COM5\t" + server.rfc2217() + "\tserver answers\tdevice server"))
        << r.describe();
    EXPECT_TRUE(r.out.contains("COM6\t" + server.raw() + "\tserver answers\tdevice server"))
        << r.describe();
    EXPECT_TRUE(r.out.contains("COM7\t" + down + "\tserver does not answer\tdevice server"))
        << r.describe();
    // The server answers whether or not the unit behind it is on: --probe
    // asks the unit (on COM5 only, so no other device is sent anything).
    r = ctl.run({"--port", "COM5", "ports", "--probe"});
    EXPECT_EQ(r.out.trimmed().toStdString(), ("COM5\t" + server.rfc2217() +
                                              "\tserver answers, unit answers (hardware id 23063)"
                                              "\tdevice server, mapped in the settings store")
                                                 .toStdString())
        << r.describe();
    ASSERT_TRUE(server.sim.command("power-off", "power-off"));
    r = ctl.run({"--port", "COM5", "--timeout", "300", "ports", "--probe", "--json"});
    const QJsonObject com5 = r.json()["ports"].toArray().at(0).toObject();
    EXPECT_EQ(com5["name"].toString(), "COM5") << r.describe();
    EXPECT_TRUE(com5["opens"].toBool()) << r.describe();
    EXPECT_FALSE(com5["unit"].toObject()["answers"].toBool()) << r.describe();
    EXPECT_EQ(com5["unit"].toObject()["result"].toString(), "no unit answers") << r.describe();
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
    EXPECT_FALSE(line.clickOpen());
    EXPECT_LT(t.elapsed(), 3500);
    EXPECT_TRUE(w.txtMonitor->toPlainText().contains("串口打开失败: COM3 (" + down + "): "))
        << w.txtMonitor->toPlainText().toStdString();

    w.ComboPort->setCurrentIndex(1);
    ASSERT_TRUE(line.clickOpen()) << server.ser2net.log();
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
    EXPECT_TRUE(QTest::qWaitFor([&] { return !line.sio().linkThere(5); }, 8000));
    // The window says so once and shows the port closed.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !w.comm()->PortOpen(); }, 2000));
    EXPECT_EQ(w.txtMonitor->toPlainText().count("串口已断开: COM5 (" + server.rfc2217() + "): "), 1)
        << w.txtMonitor->toPlainText().toStdString();
    EXPECT_TRUE(w.cmdOpenPort->isEnabled());
    EXPECT_FALSE(w.cmdClosePort->isEnabled());
    ASSERT_TRUE(server.ser2net.start()) << server.ser2net.error();
    ASSERT_TRUE(line.clickOpen());
    EXPECT_TRUE(readMode()) << w.txtMonitor->toPlainText().toStdString();
}

// The unit sheet's batch over a device server whose connection drops: the
// unit in hand is recorded interrupted, the window's lent link is opened again
// on the run's thread once the server is back, and the batch goes on; after
// the run the window's port is open and answers. A server that stays away
// until the batch is stopped leaves the port lost, as when the window has it.
TEST(DeviceServer, SheetBatchRidesOutTheServerGoingAway) {
    Server server({"--settings-window", "600000"});
    ASSERT_SERVER(server);
    RealLineWindow line(PortTable{{5, server.rfc2217()}});
    frmMain& w = line.window();
    ASSERT_TRUE(line.loadAndOpen()) << server.ser2net.log();
    w.OpenUnitSheet();
    UnitSheet& s = *w.unitSheet();
    QTemporaryDir dir;
    const QString profile = dir.filePath("line.profile");
    {
        QFile f(profile);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("[master1]\nbaud = 19200\n");
    }
    ASSERT_TRUE(s.openProfile(profile));
    const QString report = dir.filePath("units.csv");
    s.chooseReport = [&](const QString&, const QString&) { return report; };
    const QString port = "COM5 (" + server.rfc2217() + ")";
    const auto logHas = [&](const QString& text, int ms) {
        return QTest::qWaitFor([&] { return w.txtMonitor->toPlainText().contains(text); }, ms);
    };
    const auto ended = [&] {
        return QTest::qWaitFor([&] { return s.engine().running() == UnitSheetEngine::Run::None; },
                               10000);
    };

    // Written, waiting for the restart: the server goes away and comes back.
    s.batchButton->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return s.batchBig->text() == "请断电后再上电"; }, 15000))
        << s.batchBig->text().toStdString() << "\n"
        << server.ser2net.log();
    server.ser2net.stop();
    EXPECT_TRUE(logHas(port + " 的连接已断开, 正在重新连接 (", 8000))
        << w.txtMonitor->toPlainText().toStdString();
    ASSERT_TRUE(server.ser2net.start()) << server.ser2net.error();
    EXPECT_TRUE(logHas(port + " 的连接已恢复", 8000)) << w.txtMonitor->toPlainText().toStdString();
    // The unit, still connected, is waited for to leave: the batch goes on.
    EXPECT_EQ(s.engine().running(), UnitSheetEngine::Run::Batch);
    s.stopButton->click();
    ASSERT_TRUE(ended());
    QFile csv(report);
    ASSERT_TRUE(csv.open(QIODevice::ReadOnly));
    const QStringList rows = QString::fromUtf8(csv.readAll()).split("\r\n", Qt::SkipEmptyParts);
    ASSERT_EQ(rows.size(), 2) << rows.join("\n").toStdString();
    EXPECT_EQ(rows[1].section(',', 4, 4), "interrupted");
    // The window's port came back with the link: open, and it answers.
    EXPECT_TRUE(w.comm()->PortOpen());
    EXPECT_FALSE(w.txtMonitor->toPlainText().contains("串口已断开"));
    // The port came back only once the answer to the request Stop cut short
    // had come or could no longer come: the window's request at once gets its
    // own answer.
    const qsizetype before = w.txtMonitor->toPlainText().size();
    w.Command25->click();
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return w.txtMonitor->toPlainText().mid(before).contains("接收: \n00 03"); }, 5000))
        << w.txtMonitor->toPlainText().mid(before).toStdString();

    // Gone again, and the batch stopped before the server is back.
    s.chooseReport = [&](const QString&, const QString&) { return dir.filePath("more.csv"); };
    s.batchButton->click();
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return s.engine().running() == UnitSheetEngine::Run::Batch; }, 2000));
    server.ser2net.stop();
    const qsizetype lostAt = w.txtMonitor->toPlainText().lastIndexOf("的连接已恢复");
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return w.txtMonitor->toPlainText().indexOf("的连接已断开, 正在重新连接 (", lostAt) > 0;
        },
        8000));
    s.stopButton->click();
    ASSERT_TRUE(ended());
    EXPECT_TRUE(QTest::qWaitFor([&] { return !w.comm()->PortOpen(); }, 2000));
    EXPECT_EQ(w.txtMonitor->toPlainText().count("串口已断开: COM5 (" + server.rfc2217() + "): "), 1)
        << w.txtMonitor->toPlainText().toStdString();
    EXPECT_TRUE(w.cmdOpenPort->isEnabled());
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
    // The leak check at exit takes some 10 MB of its own, in the last few
    // milliseconds: the sampling below catches it in one run and misses it
    // in the next, which swamps the difference measured. Leaks are checked
    // wherever else the tests run qm571ctl.
    qputenv("ASAN_OPTIONS", qgetenv("ASAN_OPTIONS") + ":quarantine_size_mb=1:detect_leaks=0");
    Ctl ctl;
    QProcess p;
    ctl.start(p, {"--port", QString::fromStdString(server.url("rfc2217")), "enter", "--wait", "3"});
    PeakRun r;
    // `enter --wait 3` ends in about 4 s; one that takes a storm in without
    // bound can spin on for ever, so the sampling ends at 30 s.
    QElapsedTimer t;
    t.start();
    while (!p.waitForFinished(50) && t.elapsed() < 30000)
        r.peakKiB = std::max(r.peakKiB, PeakKiB(p.processId()));
    if (p.state() != QProcess::NotRunning) p.kill();
    r.run = Ctl::finish(p);
    return r;
}

}  // namespace

// A server that negotiates, then storms qm571ctl with option requests and
// never reads: qm571ctl takes the storm in at the memory it needs against a
// server that stays quiet, and ends as it would there (no unit answered).
TEST(DeviceServer, QmctlAgainstAStormingServerNeedsNoMoreMemoryThanAgainstAQuietOne) {
#if defined(__SANITIZE_THREAD__)
    // ThreadSanitizer's shadow memory swamps the figures compared here, and
    // it refuses the program start while the scripted servers' threads run.
    // The address-sanitizer build measures it.
    GTEST_SKIP() << "memory is not measured under ThreadSanitizer";
#endif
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
        << "storm " << storm.peakKiB << " KiB, quiet " << quiet.peakKiB << " KiB, " << sent / 1024
        << " KiB pushed";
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
// back to back each get their own. Its modem-state notification, sent on
// every connection, is no acknowledgement: nothing is warned of.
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
        EXPECT_EQ(ParameterValue(r, "device.hardware_id"), "23063") << r.describe();
        EXPECT_FALSE(r.err.contains("did not acknowledge")) << r.describe();
    }
}

TEST(DeviceServer, ServerGoneMidWriteEndsWithItsOwnStatusAndTheFourLists) {
    Server server({"--settings-window", "600000"});
    ASSERT_SERVER(server);
    Ctl ctl;
    const QStringList port{"--port", server.rfc2217()};
    ASSERT_EQ(ctl.run(port + QStringList{"enter"}).exit, 0);
    QProcess p;
    ctl.start(p,
              port + QStringList{"set", "slave.parity=odd", "slave.stop_bits=2", "slave.gap_time=7",
                                 "master1.parity=even", "master1.gap_time=9", "master2.parity=odd",
                                 "master2.gap_time=5", "device.idle_timeout=20"});
    // Once the first write is through, the server goes.
    QString out;
    while (!out.contains("written") && p.state() != QProcess::NotRunning) {
        p.waitForReadyRead(50);
        out += QString::fromUtf8(p.readAllStandardOutput());
    }
    server.ser2net.stop();
    CtlRun r = Ctl::finish(p);
    r.out = out + r.out;
    if (r.exit == 0) GTEST_SKIP() << "every write was through before the server went";
    EXPECT_EQ(r.exit, 6) << r.describe();
    EXPECT_TRUE(r.err.contains("the connection was lost (the server closed the connection)"))
        << r.err.toStdString();
    EXPECT_TRUE(r.err.contains("Written: slave.parity")) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains("Not sent: ")) << r.err.toStdString();
    EXPECT_FALSE(r.err.contains("QIODevice")) << r.err.toStdString();
}

namespace {

// What ser2net says to a client it turns away.
const std::string kInUse = "Port already in use\r\n";
const std::string kOpenFailure = "Device open failure: Value or file not found\r\n";

void Say(int fd, const std::string& text) {
    WriteAll(fd, ScriptedServer::Bytes(text.begin(), text.end()));
}

// A unit behind a raw port, answering as the simulator does, until the
// client goes: every request of a `get` is 8 bytes.
void AnswerReads(int fd) {
    qm571sim::DeviceModel unit({});
    for (;;) {
        const ScriptedServer::Bytes request = ReadSome(fd, 8);
        if (request.size() < 8) return;
        const auto out = unit.handleFrame(ByteArray(request.begin(), request.end()),
                                          std::chrono::microseconds(0));
        if (out.reply) WriteAll(fd, ScriptedServer::Bytes(out.reply->begin(), out.reply->end()));
    }
}

}  // namespace

// A server that takes every connection, says its port is in use and closes:
// tried again within the connect bound, then the open fails saying so.
TEST(DeviceServer, ARawServerThatRefusesAndClosesGivesOneClearMessage) {
    ScriptedServer server([](int fd, int) { Say(fd, kInUse); }, ScriptedServer::EveryConnection{});
    const QString url = QString::fromStdString(server.url("socket"));
    Ctl ctl;
    const QStringList options{"--port", url, "--connect-timeout", "1000"};
    const CtlRun get = ctl.run(options + QStringList{"get", "slave.parity"});
    const CtlRun set = ctl.run(options + QStringList{"set", "slave.parity=odd"});
    for (const CtlRun& r : {get, set}) {
        EXPECT_EQ(r.exit, 4) << r.describe();
        EXPECT_TRUE(r.err.contains("cannot be opened: " + url +
                                   ": the server's port is in use by another client"))
            << r.describe();
        EXPECT_FALSE(r.err.contains("QIODevice")) << r.describe();
    }
}

// ser2net without kickolduser turns a new client away for a moment after
// its last one left: a refusal at the start of a raw connection is tried
// again, as over RFC 2217, and the run goes on.
TEST(DeviceServer, AnInUseRefusalOfARawPortIsTriedAgain) {
    std::atomic<int> connections{0};
    ScriptedServer server(
        [&](int fd, int n) {
            ++connections;
            if (n == 0)
                Say(fd, kInUse);
            else
                AnswerReads(fd);
        },
        ScriptedServer::EveryConnection{});
    Ctl ctl;
    const CtlRun r = ctl.run({"--port", QString::fromStdString(server.url("socket")), "--json",
                              "get", "device.hardware_id"});
    EXPECT_EQ(r.exit, 0) << r.describe();
    EXPECT_EQ(ParameterValue(r, "device.hardware_id"), "23063") << r.describe();
    EXPECT_EQ(connections, 2);
}

// ser2net hands a new client what it still held from the last one: here a
// well-formed answer to a read of one register (hardware id 4660), 30 ms
// after it took the connection, as long as it takes to open its device. It
// is dropped as stale, shown so with -v, and the unit's own answer is read.
TEST(DeviceServer, AStaleAnswerOnANewRawConnectionIsNeverTaken) {
    ByteArray stale{0x00, 0x03, 0x02, 0x12, 0x34};
    SealFrame(stale);
    ScriptedServer server([&](int fd) {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        WriteAll(fd, ScriptedServer::Bytes(stale.begin(), stale.end()));
        AnswerReads(fd);
    });
    Ctl ctl;
    const CtlRun r = ctl.run({"-v", "--port", QString::fromStdString(server.url("socket")),
                              "--json", "get", "device.hardware_id"});
    EXPECT_EQ(r.exit, 0) << r.describe();
    EXPECT_EQ(ParameterValue(r, "device.hardware_id"), "23063") << r.describe();
    EXPECT_TRUE(r.err.contains(QString::fromStdString("dropped   " + GetHEXString(stale) +
                                                      "  (stale input before the request)")))
        << r.describe();
}

// A server whose serial device does not open says so and closes, over
// either scheme: the open fails in the server's words, and the audit
// records the unit as unreachable.
TEST(DeviceServer, AServersFailureTextIsItsWordsAndTheUnitUnreachable) {
    // Both servers' threads start before the first qm571ctl does: under
    // ThreadSanitizer a thread started after the test forked a child is
    // refused, and the test process dies.
    const auto failing = [](bool telnet) {
        return [telnet](int fd, int) {
            if (telnet) {
                ReadSome(fd, kTelnetOpeningBytes);
                WriteAll(fd, kTelnetAgree);
            }
            Say(fd, kOpenFailure);
        };
    };
    ScriptedServer raw(failing(false), ScriptedServer::EveryConnection{});
    ScriptedServer telnet(failing(true), ScriptedServer::EveryConnection{});
    for (const auto& [scheme, server] :
         {std::pair{"socket", &raw}, std::pair{"rfc2217", &telnet}}) {
        SCOPED_TRACE(scheme);
        const QString url = QString::fromStdString(server->url(scheme));
        const QString said = "the server said: Device open failure: Value or file not found";
        Ctl ctl;
        const CtlRun get = ctl.run({"--port", url, "get", "device.hardware_id"});
        EXPECT_EQ(get.exit, 4) << get.describe();
        EXPECT_TRUE(get.err.contains(url + ": " + said)) << get.describe();
        EXPECT_FALSE(get.err.contains("did not acknowledge")) << get.describe();

        const QString profile = ctl.file("golden.profile");
        const QString fleet = ctl.file("plant.fleet");
        for (const auto& [path, text] :
             {std::pair{profile, QString("[slave]\nparity = none\n")},
              std::pair{fleet,
                        "[defaults]\nprofile = golden.profile\n[unit a]\nport = " + url + "\n"}}) {
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(text.toUtf8());
        }
        const CtlRun audit = ctl.run({"audit", fleet, "--json"});
        EXPECT_EQ(audit.exit, 1) << audit.describe();
        const QJsonObject unit = audit.json()["units"].toArray().at(0).toObject();
        EXPECT_EQ(unit["result"].toString(), "unreachable") << audit.describe();
        EXPECT_TRUE(unit["error"].toString().contains(said)) << audit.describe();
        EXPECT_FALSE(audit.err.contains("did not acknowledge")) << audit.describe();
    }
}

// enter --wait whose device server goes away and stays away ends with exit
// status 6 after --reconnect-for. (A batch riding out a server that comes
// back is tested on the fake line in tests/cli.)
TEST(DeviceServer, EnterWaitGivesUpOnAServerThatStaysAway) {
    Server server({});
    ASSERT_SERVER(server);
    Ctl ctl;
    // The server goes and stays away.
    ASSERT_TRUE(server.sim.command("power-off", "power-off"));
    QProcess enter;
    ctl.start(enter, {"--port", server.rfc2217(), "enter", "--wait", "60", "--reconnect-for", "2"});
    QThread::msleep(1000);
    server.ser2net.stop();
    QElapsedTimer t;
    t.start();
    const CtlRun gone = Ctl::finish(enter);
    EXPECT_EQ(gone.exit, 6) << gone.describe();
    EXPECT_LT(t.elapsed(), 10000);
    EXPECT_TRUE(gone.err.contains("lost, reconnecting (the server closed the connection)"))
        << gone.describe();
}
