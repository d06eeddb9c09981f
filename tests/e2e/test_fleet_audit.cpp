// qm571ctl audit on a small plant: eight simulated units behind one Debian
// ser2net (RFC 2217 and raw TCP ports), one on a local pseudo-terminal and
// a device server that is not there. The lines, the JSON, the CSV and the
// exit status; the Prometheus file through promtool and a real
// node_exporter's textfile collector; a refused fleet file sends nothing;
// SIGTERM mid-audit. Without ser2net: units on local simulators under
// several names, output files that are FIFOs or inputs, and an audit under
// a low limit of open files.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ctl_process.h"
#include "ser2net_process.h"
#include "sim_process.h"

namespace {

// The simulator's factory settings, as a profile.
const char* const kGolden = "[slave]\nbaud = 9600\nparity = none\n[device]\nidle_timeout = 10\n";

void Write(const QString& path, const QByteArray& text) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
    ASSERT_EQ(f.write(text), text.size());
}

QByteArray Contents(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A simulator started on the registers of `state` ("force ADDRESS VALUE"
// lines of its state file), with `args`.
std::unique_ptr<SimProcess> Sim(const QTemporaryDir& dir, const std::string& name,
                                const std::string& state, std::vector<std::string> args = {}) {
    if (!state.empty()) {
        const std::string file =
            dir.filePath(QString::fromStdString(name + ".state")).toStdString();
        std::ofstream(file) << state;
        args.insert(args.end(), {"--state", file});
    }
    return std::make_unique<SimProcess>(args);
}

// The plant: units a-ok (rfc2217), b-ok (raw), bus-0 and bus-1 (two
// stations of one simulator behind one URL), differs, sensor (its real-time
// sensor failed), silent (answers nothing), swapped (another hardware id
// than the fleet file's), lab (a local pseudo-terminal) and nobody (a
// server port nobody listens on).
class Plant : public ::testing::Test {
protected:
    void SetUp() override {
        if (!Ser2netProcess::installed()) GTEST_SKIP() << "ser2net is not installed";
        sims["a-ok"] = Sim(dir, "a", "");
        sims["b-ok"] = Sim(dir, "b", "");
        sims["bus"] = Sim(dir, "bus", "", {"--station", "1"});
        sims["differs"] = Sim(dir, "differs", "force 61 19200\nforce 20 2\n");
        sims["sensor"] = Sim(dir, "sensor", "force 0 63488\n");  // -2048: the sensor failed
        sims["silent"] = Sim(dir, "silent", "", {"--fault", "no-reply"});
        sims["swapped"] = Sim(dir, "swapped", "force 33 5\n");
        sims["spare"] = Sim(dir, "spare", "");
        sims["lab"] = Sim(dir, "lab", "");
        std::vector<std::string> behind;
        for (const auto& [name, sim] : sims) {
            ASSERT_TRUE(sim->running()) << name << ": " << sim->error();
            if (name != "lab") behind.push_back(sim->ptyPath());
        }
        ASSERT_EQ(behind.size(), 8u);
        server = std::make_unique<Ser2netProcess>(behind);
        ASSERT_TRUE(server->running()) << server->error();
        // behind[] is in the map's (name) order.
        std::map<std::string, std::string> url;
        std::size_t i = 0;
        for (const auto& [name, sim] : sims) {
            if (name == "lab") continue;
            url[name] = i % 2 ? server->rawUrl(i) : server->rfc2217Url(i);
            ++i;
        }
        fleet = dir.filePath("plant.fleet");
        QString text = "# the plant\n[defaults]\nprofile = golden.profile\n";
        const auto unit = [&](const char* name, const std::string& port, const char* extra = "") {
            text +=
                QString("[unit %1]\nport = %2\n%3").arg(name, QString::fromStdString(port), extra);
        };
        unit("a-ok", url["a-ok"]);
        unit("b-ok", url["b-ok"], "hardware_id = 23063\n");
        unit("bus-0", url["bus"], "station = 0\n");
        unit("bus-1", url["bus"], "station = 1\n");
        unit("differs", url["differs"]);
        unit("sensor", url["sensor"]);
        unit("silent", url["silent"]);
        unit("swapped", url["swapped"], "hardware_id = 23063\n");
        unit("lab", sims["lab"]->ptyPath(), "profile = lab.profile\n");
        unit("nobody", "socket://127.0.0.1:" + std::to_string(FreeLoopbackPort()));
        // "spare" is behind the server, but not in the fleet file.
        Write(fleet, text.toUtf8());
        Write(dir.filePath("golden.profile"), kGolden);
        Write(dir.filePath("lab.profile"), "[master1]\nbaud = 9600\n");
    }

    CtlRun Audit(QStringList extra) {
        return ctl.run(QStringList{"audit", fleet, "--timeout", "400", "--retries", "1"} + extra);
    }

    QTemporaryDir dir;
    std::map<std::string, std::unique_ptr<SimProcess>> sims;
    std::unique_ptr<Ser2netProcess> server;
    QString fleet;
    Ctl ctl;
};

QJsonObject UnitOf(const QJsonObject& doc, const QString& name) {
    for (const QJsonValue& v : doc["units"].toArray())
        if (v["name"].toString() == name) return v.toObject();
    return {};
}

// node_exporter's /metrics, by a plain HTTP/1.0 GET.
QString HttpGet(int port, const QString& path) {
    QTcpSocket s;
    s.connectToHost("127.0.0.1", static_cast<quint16>(port));
    if (!s.waitForConnected(5000)) return {};
    s.write(QString("GET %1 HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n").arg(path).toLatin1());
    QByteArray got;
    while (s.state() == QAbstractSocket::ConnectedState && s.waitForReadyRead(5000))
        got += s.readAll();
    got += s.readAll();
    return QString::fromUtf8(got);
}

}  // namespace

TEST_F(Plant, EveryUnitGetsItsResultInLinesJsonCsvAndPrometheus) {
    const QString csv = dir.filePath("audit.csv");
    QDir().mkpath(dir.filePath("textfile"));
    const QString prom = dir.filePath("textfile/qm571.prom");
    Write(csv, "old\n");

    CtlRun r = Audit({"--jobs", "4"});
    ASSERT_EQ(r.exit, 1) << r.describe() << "\nser2net:\n" << server->log();
    const QStringList lines = r.out.split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 11) << r.out.toStdString();
    // Sorted by name, each "NAME: RESULT (PORT, ...)".
    const QStringList expect{
        "a-ok: ok",         "b-ok: ok",        "bus-0: ok",           "bus-1: ok",
        "differs: differs", "lab: ok",         "nobody: unreachable", "sensor: ok",
        "silent: silent",   "swapped: swapped"};
    for (int i = 0; i < expect.size(); ++i)
        EXPECT_TRUE(lines[i].startsWith(expect[i] + " (")) << lines[i].toStdString();
    EXPECT_TRUE(lines[0].contains(", hardware id 23063, 25.3 °C, module 31.0 °C)"))
        << lines[0].toStdString();
    EXPECT_TRUE(
        lines[4].endsWith(": slave.baud 19200 bit/s, profile 9600 bit/s; slave.parity "
                          "even, profile none"))
        << lines[4].toStdString();
    EXPECT_TRUE(lines[7].contains("sensor error, module 31.0 °C")) << lines[7].toStdString();
    EXPECT_TRUE(lines[6].contains("Connection refused")) << lines[6].toStdString();
    EXPECT_TRUE(lines[9].endsWith("hardware id 5, the fleet file expects 23063"))
        << lines[9].toStdString();
    EXPECT_TRUE(QRegularExpression(
                    "^10 units: 6 ok, 1 differs, 1 swapped, 1 unreachable, 1 silent, in [0-9.]+ s$")
                    .match(lines[10])
                    .hasMatch())
        << lines[10].toStdString();
    // Reads only: no simulator took the enter-settings request or a write.
    for (const auto& [name, sim] : sims)
        for (const char* f : {"rx 00 06", "rx 00 10", "rx 01 06", "rx 01 10"})
            EXPECT_EQ(sim->log().find(f), std::string::npos) << name;

    // The same audit as one JSON document, with the CSV and the Prometheus file.
    r = Audit({"--json", "--csv", csv, "--prometheus", prom});
    ASSERT_EQ(r.exit, 1) << r.describe();
    const QJsonObject doc = r.json();
    EXPECT_EQ(doc["command"].toString(), "audit");
    EXPECT_EQ(doc["exit_code"].toInt(), 1);
    EXPECT_EQ(doc["error"].toString(), "4 of 10 units not ok");
    const QJsonObject summary = doc["summary"].toObject();
    for (const auto& [result, n] : std::map<QString, int>{{"ok", 6},
                                                          {"differs", 1},
                                                          {"swapped", 1},
                                                          {"unreachable", 1},
                                                          {"silent", 1},
                                                          {"refused", 0},
                                                          {"partial", 0},
                                                          {"interrupted", 0}})
        EXPECT_EQ(summary[result].toInt(), n) << result.toStdString();
    EXPECT_GT(summary["seconds"].toDouble(), 0.0);
    const QJsonObject ok = UnitOf(doc, "a-ok");
    EXPECT_EQ(ok["result"].toString(), "ok");
    EXPECT_EQ(ok["hardware_id"].toInt(), 23063);
    EXPECT_DOUBLE_EQ(ok["temperature"].toDouble(), 25.3);
    EXPECT_DOUBLE_EQ(ok["module_temperature"].toDouble(), 31.0);
    EXPECT_TRUE(ok["error"].isNull());
    EXPECT_EQ(UnitOf(doc, "bus-1")["station"].toInt(), 1);
    const QJsonObject sensor = UnitOf(doc, "sensor");
    EXPECT_TRUE(sensor["temperature"].isNull());
    EXPECT_DOUBLE_EQ(sensor["module_temperature"].toDouble(), 31.0);
    const QJsonArray differs = UnitOf(doc, "differs")["differs"].toArray();
    ASSERT_EQ(differs.size(), 2);
    EXPECT_EQ(differs[0]["parameter"].toString(), "slave.baud");
    EXPECT_EQ(differs[0]["device"].toString(), "19200");
    EXPECT_EQ(differs[0]["profile"].toString(), "9600");
    const QJsonObject silent = UnitOf(doc, "silent");
    EXPECT_TRUE(silent["hardware_id"].isNull());
    EXPECT_TRUE(silent["temperature"].isNull());
    EXPECT_TRUE(silent["error"].toString().contains("no answer"))
        << silent["error"].toString().toStdString();
    EXPECT_EQ(UnitOf(doc, "swapped")["hardware_id"].toInt(), 5);

    // CSV: a header and a row per unit, sorted by name, CR LF line ends.
    const QByteArray table = Contents(csv);
    const QList<QByteArray> rows = table.split('\n');
    ASSERT_EQ(rows.size(), 12) << table.toStdString();  // 11 records and the empty end
    EXPECT_EQ(rows[0],
              "name,port,station,result,hardware_id,temperature,module_temperature,"
              "differs,error\r");
    EXPECT_TRUE(rows[5].startsWith("differs,")) << rows[5].toStdString();
    EXPECT_TRUE(
        rows[5].contains(",differs,23063,25.3,31.0,\"slave.baud 19200 bit/s, profile "
                         "9600 bit/s; slave.parity even, profile none\",\r"))
        << rows[5].toStdString();
    EXPECT_TRUE(rows[8].startsWith("sensor,") && rows[8].contains(",ok,23063,,31.0,,\r"))
        << rows[8].toStdString();

    // Prometheus: valid by promtool, served by node_exporter.
    const QByteArray metrics = Contents(prom);
    EXPECT_TRUE(metrics.contains("qm571_unit_settings_match{unit=\"differs\"} 0\n"));
    EXPECT_TRUE(metrics.contains(
        "qm571_unit_parameter_differs{unit=\"differs\",parameter=\"slave.baud\"} 1\n"));
    EXPECT_FALSE(metrics.contains("unit=\"sensor\",sensor=\"realtime\""));
    // The result as a state set, and the hardware id the fleet file expects.
    EXPECT_TRUE(metrics.contains("qm571_unit_result{unit=\"swapped\",result=\"swapped\"} 1\n"));
    EXPECT_TRUE(metrics.contains("qm571_unit_result{unit=\"swapped\",result=\"ok\"} 0\n"));
    EXPECT_TRUE(metrics.contains("hardware_id=\"5\",expected_hardware_id=\"23063\"} 1\n"));
    EXPECT_EQ(QDir(dir.filePath("textfile")).entryList(QDir::Files | QDir::Hidden),
              QStringList{"qm571.prom"})
        << "no temporary file left beside it";
    if (QFile::exists("/usr/bin/promtool")) {
        QProcess promtool;
        promtool.setStandardInputFile(prom);
        promtool.start("/usr/bin/promtool", {"check", "metrics"});
        ASSERT_TRUE(promtool.waitForFinished(30000));
        EXPECT_EQ(promtool.exitCode(), 0) << promtool.readAllStandardOutput().toStdString()
                                          << promtool.readAllStandardError().toStdString();
    } else {
        ADD_FAILURE() << "promtool is not installed (Debian package prometheus)";
    }
    const char* const exporter = "/usr/bin/prometheus-node-exporter";
    if (!QFile::exists(exporter)) {
        ADD_FAILURE() << "node_exporter is not installed (Debian package prometheus-node-exporter)";
        return;
    }
    const int port = FreeLoopbackPort();
    QProcess node;
    node.start(exporter, {QString("--web.listen-address=127.0.0.1:%1").arg(port),
                          "--collector.disable-defaults", "--collector.textfile",
                          "--collector.textfile.directory=" + dir.filePath("textfile")});
    ASSERT_TRUE(node.waitForStarted());
    QString page;
    for (int i = 0; i < 250 && page.isEmpty(); ++i) {
        if (Listening(port)) page = HttpGet(port, "/metrics");
        if (page.isEmpty()) node.waitForFinished(20);  // a bounded wait while it starts
    }
    node.terminate();
    node.waitForFinished(5000);
    ASSERT_FALSE(page.isEmpty()) << node.readAllStandardError().toStdString();
    EXPECT_TRUE(page.contains("node_textfile_scrape_error 0")) << page.toStdString();
    // node_exporter writes the labels in name order (the expected hardware
    // id's first).
    for (const char* sample :
         {"qm571_unit_up{port=\"socket://127.0.0.1:",
          "qm571_unit_settings_match{unit=\"differs\"} 0",
          "qm571_unit_temperature_celsius{sensor=\"realtime\",unit=\"a-ok\"} 25.3",
          "qm571_unit_info{expected_hardware_id=\"23063\",hardware_id=\"5\",port=\"",
          "qm571_audit_duration_seconds "})
        EXPECT_TRUE(page.contains(sample)) << sample << "\n" << page.toStdString();
    EXPECT_TRUE(page.contains(
        QRegularExpression("qm571_unit_up\\{port=\"socket://[^\"]*\",unit=\"nobody\"\\} 0")));
}

TEST_F(Plant, OneUnitAndAFailedOutputFile) {
    // --unit picks units; a --prometheus file that cannot be written is
    // exit 5 and the old file stays.
    const QString prom = dir.filePath("none/qm571.prom");  // no such folder
    CtlRun r = Audit({"--unit", "a-ok", "--unit", "bus-1", "--prometheus", prom});
    EXPECT_EQ(r.exit, 5) << r.describe();
    EXPECT_TRUE(r.out.startsWith("a-ok: ok (")) << r.out.toStdString();
    EXPECT_TRUE(r.out.contains("\nbus-1: ok (")) << r.out.toStdString();
    EXPECT_TRUE(r.out.contains("\n2 units: 2 ok, in ")) << r.out.toStdString();
    EXPECT_TRUE(r.err.contains("cannot write " + prom)) << r.err.toStdString();

    r = Audit({"--unit", "a-ok", "--unit", "lab"});
    EXPECT_EQ(r.exit, 0) << r.describe();
}

TEST_F(Plant, SigtermLetsTheFramesFinishAndTellsTheUnitsNotDone) {
    const QString prom = dir.filePath("qm571.prom");
    Write(prom, "# the last whole audit\n");
    QProcess p;
    // One line at a time, the silent unit's long wait in the middle.
    ctl.start(p, {"audit", fleet, "--jobs", "1", "--json", "--timeout", "5000", "--retries", "0",
                  "--prometheus", prom});
    const std::size_t from = 0;
    ASSERT_TRUE(sims["silent"]->waitForLog("rx ", from, std::chrono::seconds(30)).has_value())
        << sims["silent"]->log();
    ::kill(static_cast<pid_t>(p.processId()), SIGTERM);
    const CtlRun r = Ctl::finish(p);
    EXPECT_EQ(p.exitStatus(), QProcess::CrashExit) << r.describe();
    EXPECT_EQ(p.exitCode(), SIGTERM);
    const QJsonObject doc = r.json();
    EXPECT_EQ(doc["exit_code"].toInt(), 128 + SIGTERM) << r.out.toStdString();
    EXPECT_EQ(UnitOf(doc, "a-ok")["result"].toString(), "ok");
    EXPECT_EQ(UnitOf(doc, "silent")["result"].toString(), "interrupted");
    EXPECT_EQ(UnitOf(doc, "swapped")["result"].toString(), "interrupted");
    EXPECT_GT(doc["summary"].toObject()["interrupted"].toInt(), 1);
    EXPECT_TRUE(r.err.contains("interrupted by SIGTERM")) << r.err.toStdString();
    EXPECT_EQ(Contents(prom), "# the last whole audit\n");
    // The unit after the silent one was never asked.
    EXPECT_EQ(sims["swapped"]->log().find("rx "), std::string::npos);
}

// A profile that does not load stops the audit before any unit is asked:
// the simulator hears nothing. (Each refusal's wording, for the fleet file
// and its profiles, is tested in-process in tests/cli.)
TEST_F(Plant, ABadProfileIsRefusedBeforeAnythingIsSent) {
    const std::string port = sims["lab"]->ptyPath();
    Write(fleet, QString("[defaults]\nprofile = golden.profile\n[unit lab]\nport = %1\n")
                     .arg(QString::fromStdString(port))
                     .toUtf8());
    Write(dir.filePath("golden.profile"), "[slave]\nbaud = 9601\n");
    const std::size_t from = sims["lab"]->logSize();
    const CtlRun r = ctl.run(QStringList{"audit", fleet, "--json"});
    EXPECT_EQ(r.exit, 2) << r.describe();
    EXPECT_TRUE(r.err.contains("plant.fleet:2: profile golden.profile does not load:\n"))
        << r.describe();
    EXPECT_TRUE(r.err.contains("golden.profile:2: slave.baud: \"9601\"")) << r.describe();
    EXPECT_EQ(r.json()["exit_code"].toInt(), 2) << r.out.toStdString();
    EXPECT_EQ(sims["lab"]->log().find("rx ", from), std::string::npos) << "something was sent";
}

// Units on simulators reached through links in a folder of the test's own,
// with golden.profile.
class LocalFleet : public ::testing::Test {
protected:
    // Starts `count` simulators, each behind the link dir/simN.
    void Start(int count) {
        for (int i = 0; i < count; ++i) {
            const std::string link = dir.filePath(QString("sim%1").arg(i)).toStdString();
            sims.push_back(std::make_unique<SimProcess>(std::vector<std::string>{"--link", link}));
            ASSERT_TRUE(sims.back()->running()) << sims.back()->error();
        }
        Write(dir.filePath("golden.profile"), kGolden);
    }
    // Writes the fleet file: [unit NAME] sections of "port = ..." and more.
    void Fleet(const std::vector<std::pair<QString, QString>>& units) {
        QString text = "[defaults]\nprofile = golden.profile\n";
        for (const auto& [name, body] : units) text += QString("[unit %1]\n%2\n").arg(name, body);
        Write(fleet, text.toUtf8());
    }
    bool NothingSent() const {
        for (const auto& sim : sims)
            if (sim->log().find("rx ") != std::string::npos) return false;
        return true;
    }

    QTemporaryDir dir;
    QString fleet = dir.filePath("plant.fleet");
    std::vector<std::unique_ptr<SimProcess>> sims;
    Ctl ctl;
};

// One device under three names (the link, its target, the link with a
// doubled slash) is one line: its units are read in turn on one connection
// (the audit does not lock itself out), and two of them at one station are
// refused as the same unit twice, before anything is sent.
TEST_F(LocalFleet, OneDeviceUnderThreeSpellingsIsOneLine) {
    Start(1);
    const QString link = dir.filePath("sim0");
    const QString pty = QString::fromStdString(sims[0]->ptyPath());
    const QString doubled = dir.path() + "//sim0";
    Fleet({{"a", "port = " + link},
           {"b", "port = " + pty + "\nstation = 5"},
           {"c", "port = " + doubled + "\nstation = 7"}});
    CtlRun r = ctl.run({"audit", fleet, "--json", "--timeout", "200", "--retries", "0"});
    EXPECT_EQ(r.exit, 1) << r.describe();
    const QJsonObject doc = r.json();
    EXPECT_EQ(UnitOf(doc, "a")["result"].toString(), "ok") << r.out.toStdString();
    EXPECT_EQ(UnitOf(doc, "b")["result"].toString(), "silent") << r.out.toStdString();
    EXPECT_EQ(UnitOf(doc, "c")["result"].toString(), "silent") << r.out.toStdString();
    EXPECT_EQ(doc["summary"].toObject()["unreachable"].toInt(), 0) << r.out.toStdString();

    const std::size_t from = sims[0]->logSize();
    Fleet({{"a", "port = " + link}, {"b", "port = " + pty}, {"c", "port = " + doubled}});
    r = ctl.run({"audit", fleet});
    EXPECT_EQ(r.exit, 2) << r.describe();
    for (const QString& spelling : {pty, doubled})
        EXPECT_TRUE(r.err.contains(QString("is on the same port and station as unit \"a\": "
                                           "\"%1\" and \"%2\" lead to one device")
                                       .arg(spelling, link)))
            << r.err.toStdString();
    EXPECT_EQ(sims[0]->log().find("rx ", from), std::string::npos) << "something was sent";
}

// --csv or --prometheus naming a FIFO nobody reads waits, and the first
// SIGTERM or SIGINT ends the wait and the program; the FIFO stays a FIFO.
TEST_F(LocalFleet, AnOutputFifoNobodyReadsEndsAtTheFirstSignal) {
    Start(1);
    Fleet({{"a", "port = " + dir.filePath("sim0")}});
    const QString fifo = dir.filePath("out.fifo");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    for (const auto& [option, sig] :
         {std::pair{"--csv", SIGTERM}, std::pair{"--prometheus", SIGINT}}) {
        SCOPED_TRACE(option);
        QProcess p;
        ctl.start(p, {"audit", fleet, option, fifo});
        // The unit's line comes before the output is written.
        QString out;
        while (!out.contains("1 unit: 1 ok") && p.state() != QProcess::NotRunning &&
               p.waitForReadyRead(10000))
            out += QString::fromUtf8(p.readAllStandardOutput());
        ASSERT_TRUE(out.contains("1 unit: 1 ok")) << out.toStdString();
        ASSERT_EQ(p.state(), QProcess::Running) << "the FIFO was not waited for";
        ::kill(static_cast<pid_t>(p.processId()), sig);
        ASSERT_TRUE(p.waitForFinished(10000)) << "still waiting after the signal";
        const CtlRun r = Ctl::finish(p);
        EXPECT_EQ(p.exitStatus(), QProcess::CrashExit) << r.describe();
        EXPECT_EQ(p.exitCode(), sig);
        EXPECT_TRUE(r.err.contains(fifo + " is left as it was (interrupted)")) << r.describe();
        struct stat st {};
        EXPECT_TRUE(::lstat(QFile::encodeName(fifo).constData(), &st) == 0 && S_ISFIFO(st.st_mode));
    }
    // A link to it that another user planted in a shared sticky folder is
    // refused by name, not followed to the FIFO and waited on.
    if (::geteuid() != 0) return;
    const QString shared = dir.filePath("shared");
    ASSERT_TRUE(QDir().mkdir(shared));
    ASSERT_EQ(::chmod(QFile::encodeName(shared).constData(), 01777), 0);
    const QString planted = shared + "/qm571.prom";
    ASSERT_TRUE(QFile::link(fifo, planted));
    ASSERT_EQ(::lchown(QFile::encodeName(planted).constData(), 4242, 4242), 0);
    const CtlRun r = ctl.run({"audit", fleet, "--prometheus", planted});
    EXPECT_EQ(r.exit, 5) << r.describe();
    EXPECT_TRUE(r.err.contains("cannot write " + planted + ": " + planted +
                               " is a symbolic link in a shared sticky folder"))
        << r.describe();
}

// An output file that is one of the audit's inputs, under any name, is
// refused before anything is sent, and the file stays as it was; so are
// --csv and --prometheus naming one file.
TEST_F(LocalFleet, AnOutputThatIsAnInputIsRefused) {
    Start(1);
    Fleet({{"a", "port = " + dir.filePath("sim0")}});
    const QByteArray fleetText = Contents(fleet);
    const QString profileLink = dir.filePath("profile-link");
    ASSERT_TRUE(QFile::link(dir.filePath("golden.profile"), profileLink));
    const QString prom = dir.filePath("qm571.prom");
    struct Case {
        QStringList options;
        QString err;
    };
    const std::vector<Case> cases{
        {{"--csv", fleet}, "--csv " + fleet + " is the fleet file, which this audit reads"},
        {{"--prometheus", profileLink},
         "--prometheus " + profileLink + " is the profile golden.profile, which this audit reads"},
        {{"--csv", prom, "--prometheus", dir.path() + "/./qm571.prom"},
         "--csv and --prometheus name the same file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.err.toStdString());
        const CtlRun r = ctl.run(QStringList{"audit", fleet} + c.options);
        EXPECT_EQ(r.exit, 2) << r.describe();
        EXPECT_TRUE(r.err.contains(c.err)) << r.err.toStdString();
    }
    EXPECT_EQ(Contents(fleet), fleetText);
    EXPECT_EQ(Contents(dir.filePath("golden.profile")), kGolden);
    EXPECT_FALSE(QFile::exists(prom));
    EXPECT_TRUE(NothingSent());
}

// Under a low limit of open files the audit runs as many lines at once as
// the limit allows and says so, and every unit is read; below what one line
// needs it ends with exit status 7 and its message, never crashing and
// never reporting a unit down, and the Prometheus file stays as it was.
TEST_F(LocalFleet, ALowLimitOfOpenFilesLowersJobsOrEndsTheAudit) {
    Start(6);
    std::vector<std::pair<QString, QString>> units;
    for (int i = 0; i < 6; ++i)
        units.emplace_back(QString("u%1").arg(i),
                           "port = " + dir.filePath(QString("sim%1").arg(i)));
    Fleet(units);
    const QString prom = dir.filePath("qm571.prom");
    Write(prom, "# the last whole audit\n");
    const auto audit = [&](rlim_t limit) {
        QProcess p;
        p.setChildProcessModifier([limit] {
            const rlimit rl{limit, limit};
            ::setrlimit(RLIMIT_NOFILE, &rl);
        });
        ctl.start(p, {"audit", fleet, "--jobs", "1000", "--prometheus", prom});
        return Ctl::finish(p);
    };
    CtlRun r = audit(30);
    EXPECT_EQ(r.exit, 0) << r.describe();
    EXPECT_TRUE(r.out.contains("6 units: 6 ok")) << r.describe();
    EXPECT_TRUE(r.err.contains(QRegularExpression(
        "--jobs 1000 lowered to [1-5]: the limit of open files \\(ulimit -n 30\\)")))
        << r.describe();
    EXPECT_TRUE(Contents(prom).contains("qm571_unit_up{unit=\"u5\",port="));

    Write(prom, "# the last whole audit\n");
    r = audit(15);
    EXPECT_EQ(r.exit, 7) << r.describe();
    EXPECT_TRUE(
        r.err.contains("the limit of open files (ulimit -n 15) leaves too few for one line"))
        << r.describe();
    EXPECT_FALSE(r.out.contains("unreachable")) << r.describe();
    EXPECT_EQ(Contents(prom), "# the last whole audit\n");
}

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
