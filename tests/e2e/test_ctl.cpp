// qm571ctl, the program itself, against the device simulator on a
// pseudo-terminal (settings mode, power cycles, line faults) and against
// libmodbus's RTU server, a Modbus peer nobody here wrote.
#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QThread>

#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "cli/cli.h"

#include "ctl_process.h"
#include "file_helpers.h"
#include "modbus_peer.h"
#include "sim_process.h"
#include "small_disk.h"

using namespace qm571;

namespace {

// name -> value text of a "get --json" run.
std::map<QString, QString> Values(const CtlRun& r) {
    std::map<QString, QString> out;
    for (const QJsonValue& v : r.json()["parameters"].toArray())
        out[v["name"].toString()] =
            v["value"].isDouble() ? QString::number(v["value"].toInteger()) : v["value"].toString();
    return out;
}

// A profile without its comment header (when, which port), which differs
// from one dump to the next.
QString Body(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    const QString text = QString::fromUtf8(f.readAll());
    return text.mid(text.indexOf("\n[") + 1);
}

std::size_t Count(const std::string& text, const std::string& needle) {
    std::size_t n = 0;
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
}

#define ASSERT_SIM(sim) ASSERT_TRUE((sim).running()) << (sim).error()

}  // namespace

TEST(CtlOnSim, SetTakesEffectAfterPowerCycleAndDumpApplyVerifyRoundTrips) {
    // master2 runs at 57600, which set refuses: a dump keeps it as a comment
    // and applying the dump leaves it alone.
    Ctl ctl;
    const QString state = ctl.file("state");
    {
        QFile f(state);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("force 64 0\nforce 65 57600\n");
    }
    SimProcess sim({"--settings-window", "600000", "--state", state.toStdString()});
    ASSERT_SIM(sim);
    const QString port = QString::fromStdString(sim.ptyPath());
    ctl.store("[Ports]\nCOM1=" + port + "\n[Config]\nComPort=1\n");

    // Common options before or after the command; the port the window
    // remembers, which is named, since it can silently become another device.
    CtlRun r = ctl.run({"enter"});
    ASSERT_EQ(r.exit, 0) << r.describe();
    EXPECT_TRUE(r.err.contains("using COM1 (" + port + "), the port the window opened last"))
        << r.err.toStdString();
    EXPECT_FALSE(ctl.run({"--port", "COM1", "get", "slave.baud"}).err.contains("using COM1"));
    r = ctl.run({"set", "slave.baud=19200", "device.mode=收完再发", "--port", "COM1",
                 "device.idle_timeout=-5"});
    ASSERT_EQ(r.exit, 0) << r.describe();
    EXPECT_TRUE(r.out.contains("take effect when the device is powered up again"));
    EXPECT_EQ(Values(ctl.run({"--json", "get", "slave.baud"}))["slave.baud"], "9600")
        << "a write is pending until the device restarts";

    ASSERT_TRUE(sim.powerCycle());
    r = ctl.run({"get", "--json"});
    ASSERT_EQ(r.exit, 0) << r.describe();
    auto values = Values(r);
    EXPECT_EQ(values["slave.baud"], "19200");
    EXPECT_EQ(values["device.mode"], "send-after-receiving");
    EXPECT_EQ(values["device.idle_timeout"], "-5");
    EXPECT_EQ(values["master2.baud"], "57600");
    EXPECT_EQ(values["device.hardware_id"], "23063");
    EXPECT_EQ(r.json()["exit_code"].toInt(), 0);
    r = ctl.run({"get", "device.idle_timeout", "master2.baud"});
    EXPECT_TRUE(
        r.out.startsWith("device.idle_timeout = -5 × 10 ms (negative: undocumented, see "
                         "qm571ctl(1))\nmaster2.baud = 57600 bit/s"))
        << r.out.toStdString();

    const QString first = ctl.file("first.conf");
    r = ctl.run({"dump", first});
    ASSERT_EQ(r.exit, 0) << r.describe();
    const QString dumped = Body(first);
    EXPECT_TRUE(dumped.contains("[slave]\nbaud = 19200")) << dumped.toStdString();
    EXPECT_TRUE(dumped.contains("# baud = 57600")) << dumped.toStdString();

    // The technician edits two values and applies the file with verify.
    QString edited = dumped;
    edited.replace("[master1]\nbaud = 9600", "[master1]\nbaud = 115200");
    edited.replace("idle_timeout = -5", "idle_timeout = 250");
    ASSERT_NE(edited, dumped);
    const QString profile = ctl.file("edited.conf");
    {
        QFile f(profile);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(edited.toUtf8());
    }
    QProcess apply;
    ctl.start(apply, {"apply", profile, "--enter-wait", "5", "--verify", "30"});
    QString err;
    ASSERT_TRUE(Ctl::waitForErr(apply, err, "Power the device off and on", 20000))
        << err.toStdString();
    ASSERT_TRUE(sim.powerCycle());
    r = Ctl::finish(apply, err);
    EXPECT_EQ(r.exit, 0) << r.describe();
    EXPECT_TRUE(r.out.contains("Verified: all")) << r.out.toStdString();

    const QString second = ctl.file("second.conf");
    ASSERT_EQ(ctl.run({"dump", second}).exit, 0);
    EXPECT_EQ(Body(second), edited) << "dump, then apply of the result, round-trips";
    values = Values(ctl.run({"get", "--json"}));
    EXPECT_EQ(values["master1.baud"], "115200");
    EXPECT_EQ(values["master2.baud"], "57600");

    // Every write and the verification are in the journal under the unit's
    // hardware id, read back by it, and the chain is whole.
    r = ctl.run({"journal", "--unit", "23063"});
    ASSERT_EQ(r.exit, 0) << r.describe();
    for (const char* row : {"\tslave.baud\t- \u2192 19200\twritten\n",
                            "\tdevice.mode\t- \u2192 send-after-receiving\twritten\n",
                            "\tdevice.idle_timeout\t- \u2192 -5\twritten\n",
                            "\tmaster1.baud\t- \u2192 115200\twritten\n",
                            "\tverify master1.baud\t- \u2192 115200\tverified\n"})
        EXPECT_TRUE(r.out.contains(QString::fromUtf8(row))) << row << "\n" << r.describe();
    EXPECT_FALSE(r.out.contains("differs")) << r.describe();
    EXPECT_TRUE(r.out.contains("\tcli\tCOM1 (" + port + ")\t23063\t")) << r.describe();
    EXPECT_EQ(ctl.run({"journal", "--unit", "4242"}).out, "");
    r = ctl.run({"journal", "--verify"});
    EXPECT_EQ(r.exit, 0) << r.describe();
    EXPECT_TRUE(r.out.contains("The chain is whole")) << r.describe();
}

TEST(CtlOnSim, EnterWaitCatchesTheDevicePoweredUpSecondsLater) {
    // The device is off (it answers nothing) until the test powers it up
    // some seconds into the wait.
    SimProcess sim({"--fault", "no-reply"});
    ASSERT_SIM(sim);
    Ctl ctl;
    QProcess enter;
    ctl.start(enter, {"--port", QString::fromStdString(sim.ptyPath()), "enter", "--wait", "30"});
    // Six requests unanswered: about three seconds.
    std::optional<std::size_t> at = 0;
    for (int i = 0; i < 6 && at; ++i) at = sim.waitForLog("rx 00 06 00 00 00 01 49 DB", *at + 1);
    ASSERT_TRUE(at) << sim.log();
    ASSERT_TRUE(sim.setFault("none"));
    ASSERT_TRUE(sim.powerCycle());
    const CtlRun r = Ctl::finish(enter);
    EXPECT_EQ(r.exit, 0) << r.describe();
    EXPECT_TRUE(r.out.contains("settings mode"));
    EXPECT_TRUE(sim.waitForLog("enter-settings accepted", *at).has_value()) << sim.log();
}

TEST(CtlOnSim, RefusalsAndLineFaults) {
    SimProcess sim;
    ASSERT_SIM(sim);
    Ctl ctl;
    const QStringList port{"--port", QString::fromStdString(sim.ptyPath())};

    // Outside settings mode the device refuses writes with exception 04.
    CtlRun r = ctl.run(port + QStringList{"set", "slave.parity=odd", "master1.parity=even"});
    EXPECT_EQ(r.exit, 1) << r.describe();
    EXPECT_TRUE(r.err.contains("is it in settings mode?")) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains("Written: none\nRefused: slave.parity\n")) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains("Not sent: master1.parity\n")) << r.err.toStdString();

    // No answer: tried 1 + retries times, then exit 3.
    ASSERT_TRUE(sim.setFault("no-reply"));
    std::size_t from = sim.logSize();
    r = ctl.run(port + QStringList{"get", "slave.parity", "--timeout", "150", "--retries", "1"});
    EXPECT_EQ(r.exit, 3) << r.describe();
    EXPECT_TRUE(r.err.contains("no answer")) << r.err.toStdString();
    EXPECT_EQ(Count(sim.log().substr(from), "rx 00 03 00 14 00 01"), 2u) << sim.log();

    // A damaged CRC is a bad answer, retried like no answer.
    ASSERT_TRUE(sim.setFault("bad-crc"));
    r = ctl.run(port + QStringList{"-v", "get", "slave.parity", "--json"});
    EXPECT_EQ(r.exit, 3) << r.describe();
    EXPECT_TRUE(r.err.contains("bad CRC (3 attempts)")) << r.err.toStdString();
    EXPECT_EQ(Count(r.err.toStdString(), "sent      00 03 00 14 00 01"), 3u) << r.err.toStdString();
    EXPECT_EQ(r.json()["exit_code"].toInt(), 3);
    EXPECT_TRUE(r.json()["error"].toString().contains("bad CRC"));

    // Three bytes of noise in front of every answer: the intact answer behind
    // them is taken at the first attempt, and the noise shown as dropped.
    ASSERT_TRUE(sim.setFault("noise 3"));
    from = sim.logSize();
    r = ctl.run(port + QStringList{"-v", "get", "slave.parity"});
    EXPECT_EQ(r.exit, 0) << r.describe();
    EXPECT_EQ(r.out, "slave.parity = none\n");
    EXPECT_TRUE(r.err.contains("(before the answer)")) << r.err.toStdString();
    EXPECT_EQ(Count(sim.log().substr(from), "rx 00 03 00 14 00 01"), 1u) << sim.log();

    // A failed run's JSON document keeps every key of its command.
    ASSERT_TRUE(sim.setFault("no-reply"));
    r = ctl.run(port + QStringList{"--json", "get", "--timeout", "100", "--retries", "0"});
    EXPECT_EQ(r.exit, 3);
    EXPECT_TRUE(r.json()["parameters"].isArray()) << r.out.toStdString();
    EXPECT_EQ(r.json()["port"].toObject()["path"].toString(), port[1]);
    r = ctl.run(port + QStringList{"--json", "set", "slave.parity=odd", "--timeout", "100",
                                   "--retries", "0", "--enter-wait", "1"});
    EXPECT_EQ(r.exit, 3);
    for (const char* key : {"written", "refused", "sent_unanswered"})
        EXPECT_EQ(r.json()[key].toArray(), QJsonArray()) << key << r.out.toStdString();
    EXPECT_EQ(r.json()["not_sent"].toArray(), QJsonArray{"slave.parity"});

    ASSERT_TRUE(sim.setFault("none"));
    EXPECT_EQ(ctl.run(port + QStringList{"get", "slave.parity"}).out, "slave.parity = none\n");

    // A port that cannot be opened, and why, without the usage lines and
    // without the serial layer saying it again.
    const QString regular = ctl.file("regular");
    ctl.store("");
    const QString null = ctl.file("null");
    ASSERT_EQ(::mknod(null.toLocal8Bit().constData(), S_IFCHR | 0666, makedev(1, 3)), 0);
    struct Case {
        QString path;
        const char* says;
    };
    for (const Case& c : {Case{"/dev/does-not-exist", "no such device"},
                          Case{regular.section('/', 0, -2) + "/qm571-config/qm571-config.conf",
                               "not a serial device (a regular file)"},
                          Case{regular.section('/', 0, -2), "not a serial device (a directory)"},
                          Case{null, "not a serial device"}}) {
        SCOPED_TRACE(c.path.toStdString());
        r = ctl.run({"get", "--port", c.path});
        EXPECT_EQ(r.exit, 4) << r.describe();
        EXPECT_TRUE(r.err.contains(c.says)) << r.err.toStdString();
        EXPECT_FALSE(r.err.contains("another program")) << r.err.toStdString();
        EXPECT_FALSE(r.err.contains("Usage:")) << r.err.toStdString();
        EXPECT_FALSE(r.err.contains("qm571.serial")) << r.err.toStdString();
    }
}

TEST(CtlOnSim, PortsAndSearchUseTheWindowsNumbering) {
    SimProcess sim({"--baud", "19200"});
    ASSERT_SIM(sim);
    Ctl ctl;
    const QString path = QString::fromStdString(sim.ptyPath());
    ctl.store("[Ports]\nCOM7=" + path + "\n");

    CtlRun r = ctl.run({"ports", "--json"});
    ASSERT_EQ(r.exit, 0) << r.describe();
    bool listed = false;
    for (const QJsonValue& p : r.json()["ports"].toArray()) {
        if (p["name"].toString() != "COM7") continue;
        listed = true;
        EXPECT_EQ(p["path"].toString(), path);
        EXPECT_TRUE(p["opens"].toBool());
        EXPECT_TRUE(p["mapped"].toBool());
    }
    EXPECT_TRUE(listed) << r.out.toStdString();

    r = ctl.run({"search", "--ports", "COM7", "--json"});
    ASSERT_EQ(r.exit, 0) << r.describe();
    const QJsonObject found = r.json()["found"].toObject();
    EXPECT_EQ(found["port"].toString(), "COM7");
    EXPECT_EQ(found["baud"].toInt(), 19200);
    // The window's order: rising rates, each tried once before the one found.
    QList<int> tried;
    for (const QJsonValue& t : r.json()["tries"].toArray()) tried << t["baud"].toInt();
    EXPECT_EQ(tried, (QList<int>{300, 600, 1200, 2400, 4800, 9600, 19200}));

    r = ctl.run({"get", "--port", "7", "--baud", "19200", "slave.gap_time"});
    EXPECT_EQ(r.out, "slave.gap_time = 4 byte times\n") << r.describe();

    // --port names the one port a search tries, as it does for every command.
    r = ctl.run({"search", "--port", "7", "--rates", "9600,19200", "--json"});
    ASSERT_EQ(r.exit, 0) << r.describe();
    for (const QJsonValue& t : r.json()["tries"].toArray()) EXPECT_EQ(t["port"].toString(), "COM7");
    EXPECT_EQ(r.json()["port"].toObject()["path"].toString(), path);

    // Every failed try says why: the rate that got no answer, the port that
    // did not open.
    r = ctl.run({"search", "--ports", "COM7,/dev/does-not-exist", "--rates", "9600", "--json"});
    EXPECT_EQ(r.exit, 3) << r.describe();
    const QJsonArray tries = r.json()["tries"].toArray();
    ASSERT_EQ(tries.size(), 2) << r.out.toStdString();
    EXPECT_TRUE(tries[0]["reason"].toString().startsWith("no answer within"))
        << r.out.toStdString();
    EXPECT_EQ(tries[1]["result"].toString(), "cannot open");
    EXPECT_TRUE(tries[1]["reason"].toString().contains("no such device")) << r.out.toStdString();
}

// The program's writes land where libmodbus, at station 1, expects them.
TEST(CtlOnModbusServer, WritesLandWhereTheRegisterMapSays) {
    NullModem cable;
    ASSERT_TRUE(cable.ok());
    ModbusServer server(cable.pathA());
    ASSERT_TRUE(server.ok());
    server.setRegister(50, 0xFFFB);  // idle timeout -5
    Ctl ctl;
    const QStringList common{"--station", "1", "--port", QString::fromStdString(cable.pathB())};

    CtlRun r = ctl.run(common + QStringList{"enter"});
    ASSERT_EQ(r.exit, 0) << r.describe();
    r = ctl.run(common + QStringList{"set", "master1.baud=2000000", "master2.parity=even",
                                     "slave.stop_bits=1.5", "device.mode=send-after-receiving",
                                     "slave.gap_time=300", "master2.byte_length=9"});
    ASSERT_EQ(r.exit, 0) << r.describe();

    std::array<std::uint16_t, kModbusServerRegisters> expected;
    expected.fill(kUntouched);
    expected[0] = 1;
    expected[50] = 0xFFFB;
    expected[62] = 0x001E;  // 2000000 = 0x001E8480, high half first
    expected[63] = 0x8480;
    expected[22] = 2;
    expected[10] = 1;
    expected[51] = 1;
    expected[40] = 300;
    expected[32] = 1;
    const auto now = server.registers();
    for (std::size_t a = 0; a < now.size(); ++a) EXPECT_EQ(now[a], expected[a]) << "register " << a;
    // The baud rate went as one function-10 write of its register pair.
    bool pairWrite = false;
    for (const auto& req : server.requests())
        if (req.size() > 5 && req[1] == 0x10 && req[3] == 62 && req[5] == 2) pairWrite = true;
    EXPECT_TRUE(pairWrite);

    r = ctl.run(common + QStringList{"get", "device.idle_timeout", "master1.baud"});
    EXPECT_EQ(r.out,
              "device.idle_timeout = -5 × 10 ms (negative: undocumented, see qm571ctl(1))\n"
              "master1.baud = 2000000 bit/s\n")
        << r.describe();
}

namespace {

bool IsCharDevice(const QString& path) {
    struct stat st {};
    return ::lstat(path.toLocal8Bit().constData(), &st) == 0 && S_ISCHR(st.st_mode);
}

QByteArray Contents(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(unreadable)");
}

struct InProcess {
    QString out, err;
    CliIo io;
    InProcess(const QString& store, bool terminal) {
        io.out = [this](const QString& s) { out += s; };
        io.err = [this](const QString& s) { err += s; };
        io.stderrTerminal = terminal;
        io.store = [store] { return std::make_unique<QSettings>(store, QSettings::IniFormat); };
    }
};

}  // namespace

// dump writes a file without ever losing the old one, never replaces what
// is no regular file, and fails loudly (exit 5) when the bytes do not land.
TEST(CtlOnSim, DumpWritesWholeOrNotAtAll) {
    SimProcess sim;
    ASSERT_SIM(sim);
    Ctl ctl;
    const QString pty = QString::fromStdString(sim.ptyPath());
    const QStringList port{"--port", pty};

    // A private "full" device (char 1,7): an error, and the node stays a node.
    const QString full = ctl.file("full");
    ASSERT_EQ(::mknod(full.toLocal8Bit().constData(), S_IFCHR | 0666, makedev(1, 7)), 0);
    CtlRun r = ctl.run(port + QStringList{"dump", full});
    EXPECT_EQ(r.exit, 5) << r.describe();
    EXPECT_TRUE(r.err.contains("cannot write " + full + ": No space left on device"))
        << r.err.toStdString();
    EXPECT_FALSE(r.err.contains("Usage:"));
    EXPECT_TRUE(IsCharDevice(full)) << "the device node was replaced";

    // "-" is standard output; standard output that takes nothing is an error.
    for (const QStringList& args : {QStringList{"dump", "-"}, QStringList{"get", "slave.baud"}}) {
        SCOPED_TRACE(args.join(' ').toStdString());
        QProcess p;
        p.setStandardOutputFile(full);
        ctl.start(p, port + args);
        r = Ctl::finish(p);
        EXPECT_EQ(r.exit, 5) << r.describe();
        EXPECT_TRUE(r.err.contains("standard output: No space left on device"))
            << r.err.toStdString();
    }
    r = ctl.run(port + QStringList{"dump", "-"});
    EXPECT_EQ(r.exit, 0);
    EXPECT_TRUE(r.out.contains("[slave]\nbaud = 9600")) << r.out.toStdString();
    EXPECT_FALSE(QFileInfo::exists("-"));

    // A FIFO is written in place.
    const QString fifo = ctl.file("fifo");
    ASSERT_EQ(::mkfifo(fifo.toLocal8Bit().constData(), 0600), 0);
    QByteArray read;
    std::thread reader([&] { read = Contents(fifo); });
    r = ctl.run(port + QStringList{"dump", fifo});
    reader.join();
    EXPECT_EQ(r.exit, 0) << r.describe();
    EXPECT_TRUE(read.contains("[slave]\nbaud = 9600")) << read.toStdString();
    struct stat st {};
    EXPECT_TRUE(::lstat(fifo.toLocal8Bit().constData(), &st) == 0 && S_ISFIFO(st.st_mode));

    // --no-clobber refuses an existing file before anything is sent.
    const QString keep = ctl.file("keep.profile");
    {
        QFile f(keep);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("# the old profile\n");
    }
    std::size_t from = sim.logSize();
    r = ctl.run(port + QStringList{"dump", "--no-clobber", keep});
    EXPECT_EQ(r.exit, 5) << r.describe();
    EXPECT_TRUE(r.err.contains("--no-clobber")) << r.err.toStdString();
    EXPECT_EQ(Contents(keep), "# the old profile\n");
    EXPECT_EQ(Count(sim.log().substr(from), "rx "), 0u) << sim.log();
    r = ctl.run(port + QStringList{"dump", "--no-clobber", ctl.file("new.profile")});
    EXPECT_EQ(r.exit, 0) << r.describe();
    EXPECT_TRUE(Contents(ctl.file("new.profile")).contains("[slave]"));

    // Replacing an existing file is said on a terminal, and only there.
    for (bool terminal : {false, true}) {
        InProcess run(ctl.file("store.conf"), terminal);
        EXPECT_EQ(RunCli(port + QStringList{"dump", keep}, run.io), ExitOk)
            << run.err.toStdString();
        EXPECT_EQ(run.err.contains("replaced the old " + keep), terminal) << run.err.toStdString();
        EXPECT_TRUE(Contents(keep).contains("[slave]"));
    }
}

// A dump killed (SIGKILL) while it reads the unit leaves the folder as it
// was: the temporary file is made only once there is a profile to write.
TEST(CtlOnSim, DumpKilledWhileReadingLeavesNoTemporaryFile) {
    SimProcess sim({"--fault", "no-reply"});
    ASSERT_SIM(sim);
    Ctl ctl;
    const QString folder = ctl.file("profiles");
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString keep = folder + "/unit.profile";
    {
        QFile f(keep);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("# the old profile\n");
    }
    QProcess p;
    ctl.start(p, {"--port", QString::fromStdString(sim.ptyPath()), "--timeout", "5000", "--retries",
                  "0", "dump", keep});
    ASSERT_TRUE(sim.waitForLog("rx ", 0, std::chrono::seconds(10))) << sim.log();
    ::kill(static_cast<pid_t>(p.processId()), SIGKILL);
    Ctl::finish(p);
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System).join(' '),
              "unit.profile");
    EXPECT_EQ(Contents(keep), "# the old profile\n");
}

// On a full file system the old profile survives a failed dump whole.
TEST(CtlOnSim, DumpOnAFullDiskKeepsTheOldProfile) {
    SimProcess sim;
    ASSERT_SIM(sim);
    Ctl ctl;
    const QString disk = ctl.file("disk");
    const SmallDisk small(disk.toStdString());
    if (!small.mounted()) GTEST_SKIP() << small.error();
    const QString keep = disk + "/keep.profile";
    const QByteArray old = "# the old profile\n[slave]\nbaud = 19200\n";
    {
        QFile f(keep);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_EQ(f.write(old), old.size());
        ASSERT_TRUE(f.flush());
    }
    small.fill();
    const CtlRun r = ctl.run({"--port", QString::fromStdString(sim.ptyPath()), "dump", keep});
    EXPECT_EQ(r.exit, 5) << r.describe();
    EXPECT_TRUE(r.err.contains("cannot write " + keep)) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains("No space left on device")) << r.err.toStdString();
    EXPECT_FALSE(r.out.contains("written")) << r.out.toStdString();
    EXPECT_EQ(Contents(keep), old);
    EXPECT_EQ(QDir(disk).entryList(QDir::Files | QDir::Hidden),
              (QStringList{"fill", "keep.profile"}));
}

// Ctrl-C or SIGTERM mid-apply: the write on the line runs to its time-out,
// nothing more is sent, the summary and the whole JSON document are
// written, and the program dies of the signal. A second Ctrl-C ends it at
// once.
TEST(CtlOnSim, InterruptMidApplyTellsAllAndDiesOfTheSignal) {
    SimProcess sim({"--settings-window", "600000"});
    ASSERT_SIM(sim);
    Ctl ctl;
    const QStringList port{"--port", QString::fromStdString(sim.ptyPath())};
    const QString profile = ctl.file("unit.profile");
    {
        QFile f(profile);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("[slave]\nparity = odd\n[master1]\nparity = even\n[device]\nidle_timeout = 7\n");
    }
    ASSERT_EQ(ctl.run(port + QStringList{"enter"}).exit, 0);
    // The device stops answering: the first write is sent and goes unanswered.
    ASSERT_TRUE(sim.setFault("no-reply"));
    for (int sig : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(sig);
        const std::size_t from = sim.logSize();
        QProcess p;
        ctl.start(p, port + QStringList{"apply", profile, "--json", "--timeout", "1500"});
        const auto sent = sim.waitForLog("rx 00 06 00 14", from);
        ASSERT_TRUE(sent.has_value()) << sim.log();
        ::kill(static_cast<pid_t>(p.processId()), sig);
        const CtlRun r = Ctl::finish(p);
        EXPECT_EQ(p.exitStatus(), QProcess::CrashExit) << r.describe();
        EXPECT_EQ(p.exitCode(), sig);
        const QJsonObject doc = r.json();
        EXPECT_EQ(doc["exit_code"].toInt(), 128 + sig) << r.out.toStdString();
        EXPECT_EQ(doc["written"].toArray(), QJsonArray());
        EXPECT_EQ(doc["sent_unanswered"].toArray(), QJsonArray{"slave.parity"});
        EXPECT_EQ(doc["not_sent"].toArray(), (QJsonArray{"master1.parity", "device.idle_timeout"}));
        EXPECT_TRUE(r.err.contains("Not sent: master1.parity, device.idle_timeout\n"))
            << r.err.toStdString();
        EXPECT_TRUE(r.err.contains("interrupted by SIG")) << r.err.toStdString();
        // Before the first write, one read of the hardware id for the
        // journal (unanswered here); after it, no retry and nothing more.
        EXPECT_EQ(Count(sim.log().substr(from, *sent - from), "rx "), 2u) << sim.log();
        EXPECT_EQ(Count(sim.log().substr(from, *sent - from), "rx 00 03 00 21 00 01"), 1u);
        EXPECT_EQ(Count(sim.log().substr(*sent), "rx "), 0u) << "no retry, nothing more sent";
    }
    // Each run's fates are in the journal, the unit unknown (its id was not
    // answered).
    QStringList fates;
    QFile journal(ctl.journal());
    ASSERT_TRUE(journal.open(QIODevice::ReadOnly));
    for (const QByteArray& line : journal.readAll().split('\n')) {
        if (line.isEmpty()) continue;
        const QJsonObject record = QJsonDocument::fromJson(line).object();
        EXPECT_TRUE(record["unit"].isNull());
        fates << record["parameter"].toString() + " " + record["outcome"].toString();
    }
    const QStringList run{"slave.parity sent_unanswered", "master1.parity not_sent",
                          "device.idle_timeout not_sent"};
    EXPECT_EQ(fates, run + run);

    // The second Ctrl-C does not wait for the request on the line (a write;
    // without a journal, no read of the hardware id comes first).
    const std::size_t from = sim.logSize();
    QProcess p;
    ctl.start(p,
              port + QStringList{"apply", profile, "--json", "--timeout", "20000", "--no-journal"});
    ASSERT_TRUE(sim.waitForLog("rx 00 06 00 14", from).has_value()) << sim.log();
    QElapsedTimer t;
    t.start();
    ::kill(static_cast<pid_t>(p.processId()), SIGINT);
    QThread::msleep(100);
    ::kill(static_cast<pid_t>(p.processId()), SIGINT);
    ASSERT_TRUE(p.waitForFinished(10000)) << "the second Ctrl-C did not end the run";
    EXPECT_LT(t.elapsed(), 10000);
    EXPECT_EQ(p.exitStatus(), QProcess::CrashExit);
    EXPECT_EQ(p.exitCode(), SIGINT);
}

// A FIFO profile with nothing on its other end: the wait ends at the first
// signal, and the port is free again at once. With a writer, apply reads it.
TEST(CtlOnSim, FifoWithNobodyOnTheOtherEndEndsOnASignal) {
    SimProcess sim({"--settings-window", "600000"});
    ASSERT_SIM(sim);
    Ctl ctl;
    const QStringList port{"--port", QString::fromStdString(sim.ptyPath())};
    const QString fifo = ctl.file("fifo");
    ASSERT_EQ(::mkfifo(fifo.toLocal8Bit().constData(), 0600), 0);
    struct Case {
        const char* command;
        int sig;
    };
    for (const Case& c : {Case{"apply", SIGTERM}, Case{"dump", SIGINT}}) {
        SCOPED_TRACE(c.command);
        QProcess p;
        ctl.start(p, port + QStringList{c.command, fifo});
        QThread::msleep(c.command == QStringLiteral("dump") ? 1500 : 300);
        ASSERT_EQ(p.state(), QProcess::Running) << "it does not wait for the FIFO";
        QElapsedTimer t;
        t.start();
        ::kill(static_cast<pid_t>(p.processId()), c.sig);
        ASSERT_TRUE(p.waitForFinished(5000)) << "one signal did not end the wait";
        EXPECT_LT(t.elapsed(), 2000);
        EXPECT_EQ(p.exitStatus(), QProcess::CrashExit);
        EXPECT_EQ(p.exitCode(), c.sig);
        // The port lock went with it.
        EXPECT_EQ(ctl.run(port + QStringList{"get", "slave.parity"}).exit, 0);
    }

    ASSERT_EQ(ctl.run(port + QStringList{"enter"}).exit, 0);
    std::thread writer([&] {
        QFile f(fifo);
        if (f.open(QIODevice::WriteOnly)) f.write("[slave]\nparity = even\n");
    });
    const CtlRun r = ctl.run(port + QStringList{"apply", fifo});
    writer.join();
    EXPECT_EQ(r.exit, 0) << r.describe();
    EXPECT_TRUE(r.out.contains("slave.parity = even written")) << r.describe();
}

// The unit's adapter goes away and comes back (the simulator ends, and a new
// one takes its place behind the same link): enter --wait opens the port
// again and goes on waiting.
TEST(CtlOnSim, EnterWaitReopensAPortThatWentAway) {
    Ctl ctl;
    const QString link = ctl.file("ttyQM");
    auto sim = std::make_unique<SimProcess>(
        std::vector<std::string>{"--link", link.toStdString(), "--fault", "no-reply"});
    ASSERT_SIM(*sim);
    QProcess enter;
    ctl.start(enter, {"--port", link, "enter", "--wait", "30", "--reconnect-for", "20"});
    QString err;
    QThread::msleep(1000);
    sim.reset();
    ASSERT_TRUE(Ctl::waitForErr(enter, err, "connection to " + link + " lost, reconnecting", 5000))
        << err.toStdString();
    QThread::msleep(1500);
    sim = std::make_unique<SimProcess>(std::vector<std::string>{"--link", link.toStdString()});
    ASSERT_SIM(*sim);
    const CtlRun r = Ctl::finish(enter, err);
    EXPECT_EQ(r.exit, 0) << r.describe();
    EXPECT_TRUE(r.err.contains("connection to " + link + " is back")) << r.describe();
    EXPECT_EQ(r.out, "The device is in settings mode.\n");
}

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

// The batch end to end, the program on the simulator (its cases, on the fake
// line, are in tests/cli): a unit never switched off and on is lost; a second
// run on the same report numbers on, and Ctrl-C while its unit is in hand
// records that unit as interrupted, prints the summary and kills the program
// by the signal.
TEST(CtlOnSim, BatchLostAndInterruptedUnits) {
    SimProcess sim;
    ASSERT_SIM(sim);
    Ctl ctl;
    const QString profile = ctl.file("line.profile");
    {
        QFile f(profile);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("[master2]\nparity = odd\n");
    }
    const QString reportPath = ctl.file("units.csv");
    const QString port = QString::fromStdString(sim.ptyPath());
    ASSERT_TRUE(sim.command("power-off", "power-off"));
    QProcess first;
    ctl.start(first, {"--port", port, "batch", profile, "--report", reportPath, "--units", "1",
                      "--verify-wait", "1"});
    ASSERT_TRUE(sim.command("power-on", "power-up"));
    const CtlRun lost = Ctl::finish(first);
    EXPECT_EQ(lost.exit, 1) << lost.describe();
    EXPECT_TRUE(lost.out.contains("FAILED, lost")) << lost.out.toStdString();

    // The unit is still on and in settings mode: the next run takes it.
    QProcess batch;
    ctl.start(batch, {"--port", port, "batch", profile, "--report", reportPath});
    QString err;
    ASSERT_TRUE(Ctl::waitForErr(batch, err, "Power the device off and on now", 20000))
        << err.toStdString();
    ::kill(static_cast<pid_t>(batch.processId()), SIGINT);
    const CtlRun r = Ctl::finish(batch, err);
    EXPECT_EQ(batch.exitStatus(), QProcess::CrashExit) << r.describe();
    EXPECT_EQ(batch.exitCode(), SIGINT);
    EXPECT_TRUE(r.out.contains("1 interrupted")) << r.out.toStdString();
    EXPECT_EQ(r.err.count("interrupted by SIGINT"), 1) << r.err.toStdString();

    QFile csv(reportPath);
    ASSERT_TRUE(csv.open(QIODevice::ReadOnly));
    const QStringList rows = QString::fromUtf8(csv.readAll()).split("\r\n", Qt::SkipEmptyParts);
    ASSERT_EQ(rows.size(), 3) << rows.join("\n").toStdString();
    EXPECT_EQ(rows[1].section(',', 0, 0), "1");
    EXPECT_EQ(rows[1].section(',', 4, 4), "lost") << rows[1].toStdString();
    EXPECT_EQ(rows[2].section(',', 0, 0), "2");
    EXPECT_EQ(rows[2].section(',', 4, 4), "interrupted") << rows[2].toStdString();

    // The journal holds the batches' writes under the unit's hardware id and
    // the batch's front.
    const CtlRun recorded = ctl.run({"journal", "--json"});
    ASSERT_EQ(recorded.exit, 0) << recorded.describe();
    int written = 0;
    for (const QJsonValue& v : recorded.json()["records"].toArray()) {
        EXPECT_EQ(v["front"].toString(), "batch");
        EXPECT_EQ(v["unit"].toInt(), 23063);
        if (v["parameter"].toString() == "master2.parity" && v["outcome"].toString() == "written" &&
            v["value"].toString() == "odd")
            ++written;
    }
    EXPECT_GE(written, 1) << recorded.out.toStdString();
}

TEST(CtlOnSim, AnswersLaterThanTheTimeOutNeverGiveAnotherParametersValue) {
    // A unit whose every answer comes 1.1 s after the request, past the
    // 1 s time-out: each request is retried, and the answer to the retry
    // comes after the next request has gone out. The parities differ from
    // channel to channel and are read alike, so an answer taken for the
    // next request's shows.
    Ctl ctl;
    const std::string state = ctl.file("state").toStdString();
    CtlRun expected;
    {
        SimProcess sim({"--settings-window", "600000", "--state", state});
        ASSERT_SIM(sim);
        const QStringList port{"--port", QString::fromStdString(sim.ptyPath())};
        ASSERT_EQ(ctl.run(port + QStringList{"enter"}).exit, 0);
        const CtlRun set = ctl.run(port + QStringList{"set", "slave.parity=even",
                                                      "master1.parity=odd", "slave.stop_bits=2",
                                                      "master2.stop_bits=2", "slave.gap_time=7"});
        ASSERT_EQ(set.exit, 0) << set.describe();
        ASSERT_TRUE(sim.powerCycle());
        expected = ctl.run(port + QStringList{"get"});
        ASSERT_EQ(expected.exit, 0) << expected.describe();
        ASSERT_TRUE(expected.out.contains("master1.parity = odd")) << expected.describe();
    }
    SimProcess slow({"--turnaround", "1100", "--state", state});
    ASSERT_SIM(slow);
    const CtlRun r = ctl.run({"--port", QString::fromStdString(slow.ptyPath()), "-v", "get"});
    ASSERT_NE(r.exit, -1) << r.describe();
    if (r.exit == 0) {
        EXPECT_EQ(r.out, expected.out) << r.err.toStdString();
    }
    // On this line the late answers are recognised and the values all come.
    EXPECT_EQ(r.exit, 0) << r.describe();
    EXPECT_TRUE(r.err.contains("(a late answer to an earlier request)")) << r.err.toStdString();
}
