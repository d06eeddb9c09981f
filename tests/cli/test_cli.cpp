// qm571ctl's commands on the simulator's device model (over a fake line whose clock moves
// only while the program waits), and its refusals of bad input on a real
// pseudo-terminal, to see that nothing reaches the line.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QCoreApplication>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimeZone>

#include <algorithm>
#include <csignal>
#include <functional>
#include <map>
#include <optional>
#include <set>

#include "cli/cli.h"
#include "cli/cli_batch.h"
#include "cli/cli_context.h"
#include "cli/cli_journal.h"
#include "cli/cli_params.h"
#include "cli/cli_profile.h"
#include "cli/cli_session.h"
#include "device_model.h"
#include "fake_rtu_line.h"
#include "modbus/batch.h"
#include "modbus/batch_report.h"
#include "file_helpers.h"
#include "journal/journal.h"
#include "protocol/codec.h"
#include "pty.h"
#include "small_disk.h"

using namespace qm571;

using namespace std::chrono_literals;
using us = std::chrono::microseconds;
namespace params = qm571::params;
namespace profile = qm571::profile;

namespace {

const RtuTiming k9600 = TimingOf(9600, 8, false, 2);

// The simulator's device model (its own register map, settings mode opened
// by the enter-settings write within two seconds of power-up, writes held
// until the next power-up and refused with exception 04 outside settings
// mode, silence while it is off) on the fake line, answering as the
// simulator does after a request's time on the line and its turnaround. The
// faults these tests need beyond the model's own are added around it.
class SimDevice {
public:
    explicit SimDevice(FakeRtuLine& line) : line_(line) {
        line_.onWrite = [this](std::size_t, const ByteArray& req) { handle(req); };
    }
    // Off now, powered up `after` from now.
    void powerUpIn(us after) {
        model_.powerOff();
        powerUpAt_ = line_.now() + after;
    }
    // Powered off and on again at `after` from now: pending writes take effect.
    void powerCycleIn(us after) { cycleAt_ = line_.now() + after; }
    // Settings mode opened by the enter-settings write, as soon after
    // power-up as the device takes it.
    void openSettings() {
        const auto out = model_.handleFrame(params::EnterSettingsRequest(0).frame, line_.now());
        EXPECT_EQ(out.verdict, qm571sim::Verdict::Answered) << out.note;
    }
    // Registers in force (as if restored from the simulator's state file).
    void holds(const std::map<std::uint16_t, std::uint16_t>& values) {
        model_.restore(qm571sim::RegisterSnapshot{false, values, {}});
    }
    // Writes to these registers are refused even in settings mode.
    std::set<std::uint16_t> refuse;
    // Reads that start at these registers are refused with exception 02, or
    // not answered at all.
    std::set<std::uint16_t> refuseReads, ignoreReads;
    // Pending writes to these registers are lost at the restart.
    std::set<std::uint16_t> loseOnRestart;
    int writesTaken = 0;

private:
    void handle(const ByteArray& req) {
        const us now = line_.now();
        if (cycleAt_ && now >= *cycleAt_) {
            qm571sim::RegisterSnapshot held = model_.snapshot();
            for (std::uint16_t a : loseOnRestart) held.pending.erase(a);
            model_.restore(held);
            model_.powerUp(*cycleAt_);
            cycleAt_.reset();
        }
        if (powerUpAt_ && now >= *powerUpAt_) {
            model_.powerUp(*powerUpAt_);
            powerUpAt_.reset();
        }
        if (!model_.poweredOn()) return;
        const std::uint16_t addr = WordAt(req, 2);
        std::optional<ByteArray> reply;
        if (req[1] == 0x03 && ignoreReads.count(addr)) return;
        if (req[1] == 0x03 && refuseReads.count(addr)) {
            reply = qm571sim::exceptionReply(req, qm571sim::ModbusException::IllegalDataAddress);
        } else if (req[1] != 0x03 && refuse.count(addr)) {
            reply = qm571sim::exceptionReply(req, qm571sim::ModbusException::SlaveDeviceFailure);
        } else {
            const qm571sim::Outcome out = model_.handleFrame(req, now);
            if (out.verdict == qm571sim::Verdict::Answered && req[1] != 0x03 && addr != 0)
                ++writesTaken;
            reply = out.reply;
        }
        if (!reply) return;
        line_.arrive(k9600.character * static_cast<long long>(req.size()) + 5ms, *reply,
                     k9600.character);
    }

    FakeRtuLine& line_;
    qm571sim::DeviceModel model_{qm571sim::DeviceModel::Config{}};
    std::optional<us> powerUpAt_;
    std::optional<us> cycleAt_;
};

struct Captured {
    QString out, err;
    CliIo io;
    explicit Captured(bool terminal = false) {
        io.out = [this](const QString& s) { out += s; };
        io.err = [this](const QString& s) { err += s; };
        io.stderrTerminal = terminal;
    }
};

// A command's context with a session on the fake line.
struct Bench {
    Captured cap;
    FakeRtuLine* line = new FakeRtuLine;
    SimDevice device{*line};
    Context ctx{cap.io, GlobalOptions{}, Report(cap.io, false, "test")};
    Session session;
    Bench() {
        session.name = "COM1";
        session.path = "/dev/fake";
        session.line.reset(line);
        session.master = std::make_unique<RtuMaster>(*line, k9600, RtuOptions{});
    }
};

// A journal for a bench's context, in `dir`; `unit` set: the hardware id
// taken as read already (no read of it on the line).
void RecordInto(Bench& b, const QTemporaryDir& dir, std::optional<int> unit = std::nullopt) {
    b.ctx.journal = std::make_shared<RunJournal>();
    journal::Options o;
    o.path = dir.filePath("journal.jsonl");
    o.systemLog = false;
    b.ctx.journal->journal.emplace(o, journal::Identity::Current("qm571ctl"));
    b.ctx.journal->required = true;
    if (unit) {
        b.ctx.journal->idAsked = true;
        b.ctx.journal->unit = unit;
    }
}

std::vector<journal::Record> Records(const QString& path) {
    std::vector<journal::Record> out;
    QString error;
    EXPECT_TRUE(journal::ReadLines(
        {path},
        [&](const journal::ReadLine& l) {
            EXPECT_TRUE(l.record) << l.text.toStdString();
            if (l.record) out.push_back(*l.record);
            return true;
        },
        &error))
        << error.toStdString();
    return out;
}

std::vector<us> Intervals(const std::vector<us>& times) {
    std::vector<us> out;
    for (std::size_t i = 1; i < times.size(); ++i) out.push_back(times[i] - times[i - 1]);
    return out;
}

}  // namespace

TEST(EnterWait, ResendsEvery500msUntilTheDevicePoweredUpTakesIt) {
    Bench b;
    b.device.powerUpIn(3200ms);
    const us start = b.line->now();
    EXPECT_EQ(EnterSettings(b.ctx, b.session, 10s), ExitOk) << b.cap.err.toStdString();
    ASSERT_EQ(b.line->writes.size(), 8u);  // 0, 0.5, ... 3.5 s: the first after power-up
    for (us gap : Intervals(b.line->writeTimes)) EXPECT_EQ(gap, 500ms);
    EXPECT_EQ(b.line->writeTimes.back() - start, 3500ms);
    EXPECT_TRUE(b.cap.out.contains("settings mode"));
}

TEST(EnterWait, DeviceThatKeepsRefusingRunsOutOfTime) {
    Bench b;
    b.device.powerUpIn(0s);
    b.line->advance(5s);  // powered up long ago: every request is refused
    EXPECT_EQ(EnterSettings(b.ctx, b.session, 2s), ExitNoAnswer);
    EXPECT_EQ(b.line->writes.size(), 4u);
    EXPECT_TRUE(b.cap.err.contains("refused")) << b.cap.err.toStdString();
}

// On a terminal the waits count down on one line of standard error, rewritten
// in place ("\r", erase the line) every 500 ms and ended before anything
// else is said; elsewhere nothing of it appears.
TEST(Countdown, OneLineRewrittenInPlaceOnlyOnATerminal) {
    const profile::Parsed parsed = profile::Parse("[slave]\nparity = odd\n", "p.conf");
    ASSERT_TRUE(parsed.ok());
    for (bool verify : {false, true}) {
        for (bool terminal : {false, true}) {
            SCOPED_TRACE(std::string(verify ? "verify" : "enter --wait") +
                         (terminal ? " on a terminal" : " into a file"));
            Bench b;
            b.cap.io.stderrTerminal = terminal;
            if (verify) {
                b.device.openSettings();
                b.device.powerCycleIn(3200ms);
                EXPECT_EQ(ApplyProfile(b.ctx, b.session, parsed.entries, std::nullopt, 10s),
                          ExitOk);
            } else {
                b.device.powerUpIn(3200ms);
                EXPECT_EQ(EnterSettings(b.ctx, b.session, 10s), ExitOk);
            }
            const QString err = b.cap.err;
            if (!terminal) {
                EXPECT_FALSE(err.contains("s left") || err.contains('\r')) << err.toStdString();
                continue;
            }
            // "\r\033[K... (10 s left)\r\033[K... (10 s left)\r\033[K... (9 s left)...\n"
            static const QRegularExpression update("\r\033\\[K([^\r\n]*)\\((\\d+) s left\\)");
            std::vector<int> left;
            QString firstText;
            for (auto it = update.globalMatch(err); it.hasNext();) {
                const auto m = it.next();
                if (firstText.isEmpty()) firstText = m.captured(1);
                EXPECT_EQ(m.captured(1), firstText) << "one line, the same words";
                left.push_back(m.captured(2).toInt());
            }
            ASSERT_GE(left.size(), 7u) << err.toStdString();
            EXPECT_EQ(left.front(), 10);
            EXPECT_TRUE(std::is_sorted(left.rbegin(), left.rend())) << "it counts down";
            EXPECT_LT(left.back(), 10);
            // No line break until the wait is over; then one.
            const qsizetype first = err.indexOf("\r\033[K");
            const qsizetype last = err.lastIndexOf("s left)") + 7;
            EXPECT_FALSE(err.mid(first, last - first).contains('\n')) << err.toStdString();
            EXPECT_EQ(err.mid(last, 1), "\n") << err.toStdString();
        }
    }
}

// get shows what it read when a group of registers fails, and names the
// parameters that failure cost. It reads on past a refusal, not past a
// device that has stopped answering.
TEST(Get, ShowsWhatWasReadAndNamesTheGroupThatFailed) {
    const struct {
        bool silent;
        int exit;
        std::size_t requests;  // 7 groups; each unanswered one tried 3 times
        const char* says;
    } cases[] = {
        {false, ExitDevice, 7, "exception 02"},
        {true, ExitNoAnswer, 2 + 3, "no answer"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.says);
        Bench b;
        b.device.holds({{0, 253}, {50, 10}, {64, 0}, {65, 19200}});
        (c.silent ? b.device.ignoreReads : b.device.refuseReads) = {20};
        std::vector<const params::Parameter*> all;
        for (const params::Parameter& p : params::AllParameters()) all.push_back(&p);
        EXPECT_EQ(ShowParameters(b.ctx, b.session, all), c.exit);
        EXPECT_EQ(b.line->writes.size(), c.requests);
        EXPECT_TRUE(b.cap.err.contains(
            "reading registers 20..22 (slave.parity, master1.parity, master2.parity)"))
            << b.cap.err.toStdString();
        EXPECT_TRUE(b.cap.err.contains(c.says)) << b.cap.err.toStdString();
        EXPECT_FALSE(b.cap.out.contains("parity")) << b.cap.out.toStdString();
        EXPECT_TRUE(b.cap.out.contains("slave.stop_bits = 1\n")) << "read before the failure";
        EXPECT_TRUE(b.cap.out.contains("device.temperature = 25.3 °C\n"));
        // Groups after the failure: read on after a refusal only.
        EXPECT_EQ(b.cap.out.contains("device.idle_timeout = 100 ms (10 × 10 ms)\n"), !c.silent);
        EXPECT_EQ(b.cap.out.contains("master2.baud = 19200 bit/s\n"), !c.silent);
    }
}

// What became of each write when a run stops part way: four lists, in the
// text and in the JSON document, and the plain warning when the device is
// left with a mix of old and new settings.
TEST(Write, FailurePartWaySaysWhatBecameOfEachWrite) {
    struct Case {
        const char* what;
        // Called after each request is written, before the device answers.
        std::function<void(Bench&, std::size_t)> fault;
        int exit;
        QStringList written, refused, unanswered, notSent;
        const char* says;
    };
    const std::vector<Case> cases{
        {"refused",
         [](Bench& b, std::size_t) { b.device.refuse = {21}; },
         ExitDevice,
         {"slave.parity"},
         {"master1.parity"},
         {},
         {"device.mode"},
         "is it in settings mode?"},
        {"device gone silent",
         [](Bench& b, std::size_t i) {
             if (i == 1) b.device.powerUpIn(1h);
         },
         ExitNoAnswer,
         {"slave.parity"},
         {},
         {"master1.parity"},
         {"device.mode"},
         "may or may not have taken it): master1.parity\n"},
        {"adapter pulled",
         [](Bench& b, std::size_t i) {
             if (i == 0) b.line->writable = false;
         },
         ExitConnectionLost,
         {"slave.parity"},
         {},
         {},
         {"master1.parity", "device.mode"},
         "could not write"},
        {"restart part way",
         [](Bench& b, std::size_t i) {
             if (i == 1) b.device.powerCycleIn(1us);
         },
         ExitDevice,
         {"slave.parity", "master1.parity"},
         {"device.mode"},
         {},
         {},
         "left settings mode part way"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bench b;
        QTemporaryDir dir;
        RecordInto(b, dir, 23063);
        b.device.openSettings();
        const auto answer = b.line->onWrite;
        b.line->onWrite = [&](std::size_t i, const ByteArray& req) {
            c.fault(b, i);
            answer(i, req);
        };
        std::vector<ParamWrite> writes;
        for (const char* name : {"slave.parity", "master1.parity", "device.mode"}) {
            const params::Parameter* p = params::FindParameter(name);
            writes.push_back(
                {p, params::ParseValue(*p, p->channel >= 0 ? "odd" : "收完再发").words, "x"});
        }
        EXPECT_EQ(WriteParameters(b.ctx, b.session, writes), c.exit) << b.cap.err.toStdString();
        const QJsonObject& doc = b.ctx.report.doc();
        const auto list = [&](const char* key) {
            QStringList out;
            for (const QJsonValue& v : doc[key].toArray()) out << v.toString();
            return out;
        };
        EXPECT_EQ(list("written"), c.written);
        EXPECT_EQ(list("refused"), c.refused);
        EXPECT_EQ(list("sent_unanswered"), c.unanswered);
        EXPECT_EQ(list("not_sent"), c.notSent);
        EXPECT_TRUE(b.cap.err.contains(
            "Written: " + (c.written.isEmpty() ? "none" : c.written.join(", ")) + "\n"))
            << b.cap.err.toStdString();
        EXPECT_TRUE(b.cap.err.contains(c.says)) << b.cap.err.toStdString();
        EXPECT_TRUE(b.cap.err.contains("mix of old and new settings")) << b.cap.err.toStdString();
        // The journal has every parameter with the same fate, in order.
        std::map<QString, QStringList> recorded;
        QStringList order;
        for (const journal::Record& r : Records(dir.filePath("journal.jsonl"))) {
            recorded[r.outcome] << r.parameter;
            order << r.parameter;
            EXPECT_EQ(r.unit, 23063);
            EXPECT_EQ(r.front, "cli");
            EXPECT_EQ(r.port, "COM1 (/dev/fake)");
            EXPECT_EQ(r.value,
                      QString(r.parameter == "device.mode" ? "send-after-receiving" : "odd"));
        }
        EXPECT_EQ(order, (QStringList{"slave.parity", "master1.parity", "device.mode"}));
        EXPECT_EQ(recorded["written"], c.written);
        EXPECT_EQ(recorded["refused"], c.refused);
        EXPECT_EQ(recorded["sent_unanswered"], c.unanswered);
        EXPECT_EQ(recorded["not_sent"], c.notSent);
    }
}

// An interrupt is taken between frames: the write on the line is answered
// first, nothing more is sent, and the lists say so.
TEST(Interrupt, EndsBetweenFramesWithTheLists) {
    Bench b;
    b.device.openSettings();
    int signal = 0;
    b.cap.io.interrupted = [&] { return signal; };
    const auto answer = b.line->onWrite;
    b.line->onWrite = [&](std::size_t i, const ByteArray& req) {
        if (i == 1) signal = SIGINT;  // Ctrl-C while the second write is on the line
        answer(i, req);
    };
    std::vector<ParamWrite> writes;
    for (const char* name : {"slave.parity", "master1.parity", "master2.parity"})
        writes.push_back({params::FindParameter(name), {1}, "odd"});
    EXPECT_EQ(WriteParameters(b.ctx, b.session, writes), 128 + SIGINT);
    EXPECT_EQ(b.line->writes.size(), 2u);
    EXPECT_EQ(b.device.writesTaken, 2);
    EXPECT_TRUE(b.cap.err.contains("Written: slave.parity, master1.parity\n"));
    EXPECT_TRUE(b.cap.err.contains("Not sent: master2.parity\n"));
    EXPECT_TRUE(b.cap.err.contains("interrupted by SIGINT")) << b.cap.err.toStdString();
    EXPECT_EQ(b.ctx.report.doc()["interrupted"].toInt(), SIGINT);

    // A wait ends at the next half second, not when its time runs out.
    Bench w;
    int later = 0;
    w.cap.io.interrupted = [&] { return later; };
    w.line->onWrite = [&](std::size_t i, const ByteArray&) {
        if (i == 2) later = SIGTERM;
    };
    EXPECT_EQ(EnterSettings(w.ctx, w.session, 60s), 128 + SIGTERM);
    EXPECT_EQ(w.line->writes.size(), 3u);
}

TEST(Apply, VerifyWaitsForTheRestartAndReportsEachDifference) {
    const std::string text = "[slave]\nparity = even\n[master1]\nbaud = 115200\n";
    const profile::Parsed parsed = profile::Parse(text, "p.conf");
    ASSERT_TRUE(parsed.ok());
    struct Case {
        std::set<std::uint16_t> lost;
        int exit;
        const char* says;
    };
    for (const Case& c : {Case{{}, ExitOk, "Verified"},
                          Case{{62, 63}, ExitDevice, "differs: master1.baud = 9600"}}) {
        SCOPED_TRACE(c.says);
        Bench b;
        b.device.holds({{62, 0}, {63, 9600}});
        b.device.openSettings();
        b.device.loseOnRestart = c.lost;
        b.device.powerCycleIn(3s);
        EXPECT_EQ(ApplyProfile(b.ctx, b.session, parsed.entries, std::nullopt, 30s), c.exit);
        EXPECT_TRUE((b.cap.out + b.cap.err).contains(c.says))
            << b.cap.out.toStdString() << b.cap.err.toStdString();
        // It read back only after the device had restarted.
        EXPECT_GE(b.line->writeTimes.back() - b.line->writeTimes.front(), 3s);
    }
}

// apply --verify into a journal: the hardware id read once, before the
// first write; each write and then each parameter as read back.
TEST(Apply, JournalHasTheUnitItsWritesAndTheVerification) {
    const profile::Parsed parsed =
        profile::Parse("[slave]\nparity = even\n[master1]\nbaud = 115200\n", "p.conf");
    ASSERT_TRUE(parsed.ok());
    for (const bool lost : {false, true}) {
        SCOPED_TRACE(lost ? "master1.baud lost at the restart" : "all kept");
        Bench b;
        QTemporaryDir dir;
        RecordInto(b, dir);
        b.ctx.journal->profile = "/plant/p.conf";
        b.device.holds({{62, 0}, {63, 9600}, {33, 23063}});
        b.device.openSettings();
        if (lost) b.device.loseOnRestart = {62, 63};
        b.device.powerCycleIn(3s);
        ApplyProfile(b.ctx, b.session, parsed.entries, std::nullopt, 30s);
        ASSERT_GE(b.line->writes.size(), 3u);
        EXPECT_EQ(b.line->writes[0], rtu::ReadRequest(0, 33, 1)->frame);
        EXPECT_NE(b.line->writes[1], rtu::ReadRequest(0, 33, 1)->frame);
        const auto records = Records(dir.filePath("journal.jsonl"));
        ASSERT_EQ(records.size(), 4u);
        const std::vector<std::tuple<QString, QString, QString, QString>> want{
            {"slave.parity", "even", "written", ""},
            {"master1.baud", "115200", "written", ""},
            {"slave.parity", "even", "verified", "verify"},
            {"master1.baud", lost ? "9600" : "115200", lost ? "differs" : "verified", "verify"},
        };
        for (std::size_t i = 0; i < records.size(); ++i) {
            const auto& [parameter, value, outcome, event] = want[i];
            EXPECT_EQ(records[i].parameter, parameter) << i;
            EXPECT_EQ(records[i].value, value) << i;
            EXPECT_EQ(records[i].outcome, outcome) << i;
            EXPECT_EQ(records[i].event, event) << i;
            EXPECT_EQ(records[i].unit, 23063) << i;
            EXPECT_EQ(records[i].profile, "/plant/p.conf") << i;
        }
    }
}

TEST(Apply, VerifyGivesUpWhenTheDeviceNeverRestarts) {
    const profile::Parsed parsed = profile::Parse("[slave]\nparity = odd\n", "p.conf");
    Bench b;
    b.device.openSettings();
    EXPECT_EQ(ApplyProfile(b.ctx, b.session, parsed.entries, std::nullopt, 4s), ExitNoAnswer);
    EXPECT_TRUE(b.cap.err.contains("did not restart")) << b.cap.err.toStdString();
}

// Shell completion lists ports with "ports --no-open", which must not open
// one: opening toggles DTR and RTS on many adapters and can reset a device.
// The mapped port is a pseudo-terminal watched for opens; a plain "ports",
// which does open it, shows that the watch sees them.
TEST(Ports, NoOpenListsPortsWithoutOpeningAny) {
    for (bool noOpen : {true, false}) {
        SCOPED_TRACE(noOpen ? "--no-open" : "plain");
        Pty pty;
        ASSERT_TRUE(pty.ok());
        QTemporaryDir dir;
        Captured cap;
        cap.io.store = [&] {
            auto store =
                std::make_unique<QSettings>(dir.filePath("store.conf"), QSettings::IniFormat);
            store->setValue("Ports/COM7", pty.slavePath);
            return store;
        };
        const int watch = ::inotify_init1(IN_NONBLOCK);
        ASSERT_GE(watch, 0);
        ASSERT_GE(::inotify_add_watch(watch, pty.slavePath.toLocal8Bit().constData(), IN_OPEN), 0);
        QStringList args{"ports"};
        if (noOpen) args << "--no-open";
        EXPECT_EQ(RunCli(args, cap.io), ExitOk) << cap.err.toStdString();
        char events[4096];
        const bool opened = ::read(watch, events, sizeof events) > 0;
        ::close(watch);
        EXPECT_EQ(opened, !noOpen);
        EXPECT_TRUE(cap.out.contains(
            QString("COM7\t%1\t%2").arg(pty.slavePath, noOpen ? "not tried\t" : "opens\t")))
            << cap.out.toStdString();
    }
}

// Bad input is refused with exit status 2 before anything is sent: the
// port is a pseudo-terminal, and nothing may arrive at its other end.
TEST(Usage, BadInputIsRefusedBeforeAnythingIsSent) {
    Pty pty;
    ASSERT_TRUE(pty.ok());
    QTemporaryDir dir;
    const QString bad = dir.filePath("bad.conf");
    {
        QFile f(bad);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("[slave]\nbaud = 9600\nparity = odd\nparity = even\n[nowhere]\nx = 1\n");
    }
    const auto write = [&dir](const char* name, const QByteArray& content) {
        QFile f(dir.filePath(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(content);
        return f.fileName();
    };
    const QString binary = write("bin.conf", QByteArray("\x7F"
                                                        "ELF\x02\x01\x01\0\0\xFF",
                                                        11));
    const QString latin1 = write("latin1.conf", "[slave]\n# caf\xE9\nparity = odd\n");
    // A gigabyte, sparse: refused by its size, never read.
    const QString huge = write("huge.conf", "[slave]\n");
    ASSERT_TRUE(QFile::resize(huge, qint64{1} << 30));
    // A truncated or emptied profile must not pass as a configured unit.
    const QString empty = dir.filePath("empty.conf");
    const QString comments = dir.filePath("comments.conf");
    for (const auto& [path, text] :
         {std::pair{empty, ""}, std::pair{comments, "# only\n[slave]\n"}}) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
    }
    struct Case {
        QStringList args;
        const char* says;
    };
    const std::vector<Case> cases{
        {{"apply", binary}, "bin.conf:1: not a text file\n"},
        {{"apply", latin1}, "latin1.conf:2: not UTF-8\n"},
        {{"apply", huge}, "huge.conf: not applied: larger than 1 MiB"},
        {{}, "no command given"},
        {{"frobnicate"}, "unknown command \"frobnicate\""},
        {{"get", "--bogus"}, "bogus"},
        {{"--station", "300", "get"}, "--station \"300\": use a number 0..247"},
        {{"get", "--parity", "mark"}, "use none, odd or even"},
        {{"get", "slave.speed"}, "unknown parameter"},
        {{"set"}, "PARAM=VALUE"},
        {{"set", "slave.parity"}, "write PARAM=VALUE"},
        {{"set", "slave.baud=57600"}, "57600"},
        {{"set", "slave.gap_time=70000"}, "0..65535"},
        {{"set", "slave.parity=odd", "slave.parity=even"}, "slave.parity is given twice"},
        {{"set", "device.hardware_id=1"}, "read-only"},
        {{"enter", "--wait", "soon"}, "--wait \"soon\""},
        {{"enter", "--wait", "0"}, "--wait \"0\": use whole seconds 1..86400"},
        {{"enter", "--wait", "-3"}, "--wait \"-3\": use whole seconds 1..86400"},
        {{"set", "--enter-wait", "0", "slave.parity=odd"},
         "--enter-wait \"0\": use whole seconds 1..86400"},
        {{"apply", bad, "--enter-wait", "0"}, "--enter-wait \"0\": use whole seconds 1..86400"},
        {{"apply", bad, "--verify", "0"}, "--verify \"0\": use whole seconds 1..86400"},
        {{"apply", bad, "--verify", "-5"}, "--verify \"-5\": use whole seconds 1..86400"},
        {{"apply", empty}, "empty.conf holds no parameters"},
        {{"apply", comments}, "comments.conf holds no parameters"},
        {{"apply"}, "apply needs a profile FILE"},
        {{"apply", bad}, "bad.conf:4:"},
        {{"apply", bad}, "bad.conf:5:"},
        {{"apply", dir.filePath("missing.conf")}, "cannot read"},
        {{"apply", bad, "--verify", "soon"}, "takes one profile FILE"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        Captured cap;
        cap.io.store = [&dir] {
            return std::make_unique<QSettings>(dir.filePath("store.conf"), QSettings::IniFormat);
        };
        const int code = RunCli(c.args + QStringList{"--port", pty.slavePath}, cap.io);
        EXPECT_EQ(code, ExitUsage);
        EXPECT_TRUE(cap.err.contains(c.says)) << cap.err.toStdString();
        // The usage lines follow a command line that cannot be used, not a
        // profile that is wrong.
        const bool commandLine =
            !QString(c.says).contains(".conf") && !QString(c.says).contains("cannot read");
        EXPECT_EQ(cap.err.contains("Usage: "), commandLine) << cap.err.toStdString();
        EXPECT_TRUE(cap.out.isEmpty()) << cap.out.toStdString();
        pollfd pfd{pty.master, POLLIN, 0};
        EXPECT_EQ(::poll(&pfd, 1, 0), 0) << "something reached the line";
    }
}

// dump onto a link another user planted in a shared sticky folder (as /tmp
// is), and onto a file with a second hard link: refused with exit status 5
// before anything is sent, the link's target and the file untouched.
TEST(Usage, DumpRefusesAPlantedLinkAndASecondHardLinkBeforeAnythingIsSent) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root (a link owned by another user)";
    Pty pty;
    ASSERT_TRUE(pty.ok());
    QTemporaryDir dir;
    const auto put = [](const QString& path) {
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("root's file\n");
    };
    const QString target = dir.filePath("root.conf");
    put(target);
    const QString shared = dir.filePath("shared");
    ASSERT_TRUE(QDir().mkdir(shared));
    ASSERT_EQ(::chmod(QFile::encodeName(shared).constData(), 01777), 0);
    const QString link = shared + "/unit.profile";
    ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(link).constData()),
              0);
    ASSERT_EQ(::lchown(QFile::encodeName(link).constData(), 4242, 4242), 0);
    const QString twin = dir.filePath("twin.profile");
    put(twin);
    ASSERT_EQ(::link(QFile::encodeName(twin).constData(),
                     QFile::encodeName(dir.filePath("other-name")).constData()),
              0);
    for (const auto& [path, says] :
         {std::pair{link, "is a symbolic link in a shared sticky folder"},
          std::pair{twin, "more than one hard link"}}) {
        SCOPED_TRACE(path.toStdString());
        Captured cap;
        cap.io.store = [&dir] {
            return std::make_unique<QSettings>(dir.filePath("store.conf"), QSettings::IniFormat);
        };
        EXPECT_EQ(RunCli({"dump", path, "--port", pty.slavePath}, cap.io), ExitFile);
        EXPECT_TRUE(cap.err.contains("cannot write " + path)) << cap.err.toStdString();
        EXPECT_TRUE(cap.err.contains(says)) << cap.err.toStdString();
        pollfd pfd{pty.master, POLLIN, 0};
        EXPECT_EQ(::poll(&pfd, 1, 0), 0) << "something reached the line";
    }
    for (const QString& path : {target, twin}) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_EQ(f.readAll(), "root's file\n") << path.toStdString();
    }
}

// A fleet file, or a profile it names, that cannot be used is refused in
// the words of the file and line at fault (the profile's own parse errors
// under its name), with exit status 2 and a JSON document without units,
// before any port is opened: the ports named here do not exist.
TEST(Usage, ABadFleetFileOrItsProfileIsRefusedNamingTheLine) {
    QTemporaryDir dir;
    const QString fleet = dir.filePath("plant.fleet");
    const QString profile = dir.filePath("golden.profile");
    const QString head = QString("[defaults]\nprofile = golden.profile\n[unit lab]\nport = %1\n")
                             .arg(dir.filePath("no-such-port"));
    const QByteArray golden = "[slave]\nbaud = 9600\n";
    struct Case {
        QByteArray fleet, profile;  // the profile replaces golden.profile when set
        QStringList extra;
        QString err;  // in standard error
    };
    const std::vector<Case> cases{
        {(head + "colour = red\n").toUtf8(), {}, {}, ":5: unknown key \"colour\""},
        {(head + "[unit lab]\nport = COM1\n").toUtf8(),
         {},
         {},
         ":5: unit \"lab\" is given twice (first on line 3)"},
        {head.toUtf8(),
         "[slave]\nbaud = 9601\n",
         {},
         "plant.fleet:2: profile golden.profile does not load:\n"},
        {head.toUtf8(), "[slave]\nbaud = 9601\n", {}, "golden.profile:2: slave.baud: \"9601\""},
        {head.toUtf8(),
         "[slave]\nparity = odd\nparity = even\n",
         {},
         "golden.profile:3: slave.parity is set twice (first on line 2)"},
        {"[unit lab]\nport = /dev/null\nprofile = missing.profile\n",
         {},
         {},
         "plant.fleet:3: profile missing.profile does not load: "},
        {head.toUtf8() + QByteArray(1024 * 1024, '#'),
         {},
         {},
         "plant.fleet: larger than 1 MiB, which no fleet file is"},
        {head.toUtf8() + "\xff\n", {}, {}, "plant.fleet:5: not UTF-8"},
        {head.toUtf8(), {}, {"--unit", "boiler"}, "--unit \"boiler\": no such unit in "},
        {head.toUtf8(), {}, {"--jobs", "0"}, "--jobs \"0\": use a number 1..1024"},
        {head.toUtf8(), {}, {"--port", "COM1"}, "audit takes its ports from the FLEET file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.err.toStdString());
        for (const auto& [path, content] :
             {std::pair{fleet, c.fleet},
              std::pair{profile, c.profile.isEmpty() ? golden : c.profile}}) {
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write(content);
        }
        Captured cap;
        cap.io.store = [&dir] {
            return std::make_unique<QSettings>(dir.filePath("store.conf"), QSettings::IniFormat);
        };
        EXPECT_EQ(RunCli(QStringList{"audit", fleet, "--json"} + c.extra, cap.io), ExitUsage);
        EXPECT_TRUE(cap.err.contains(c.err)) << cap.err.toStdString();
        const QJsonObject doc = QJsonDocument::fromJson(cap.out.toUtf8()).object();
        EXPECT_EQ(doc["exit_code"].toInt(-1), ExitUsage) << cap.out.toStdString();
        EXPECT_EQ(doc["units"].toArray(), QJsonArray()) << cap.out.toStdString();
    }
}

TEST(Usage, JsonRunsGetTheirDocumentEvenForABadCommandLine) {
    for (const QStringList& args :
         {QStringList{"--json", "--bogus", "get"}, QStringList{"get", "--json", "--station", "x"},
          QStringList{"--json", "set", "slave.parity=maybe"}}) {
        SCOPED_TRACE(args.join(' ').toStdString());
        Captured cap;
        EXPECT_EQ(RunCli(args, cap.io), ExitUsage);
        const QJsonObject doc = QJsonDocument::fromJson(cap.out.toUtf8()).object();
        EXPECT_EQ(doc["exit_code"].toInt(-1), ExitUsage) << cap.out.toStdString();
        EXPECT_FALSE(doc["error"].toString().isEmpty());
        EXPECT_TRUE(cap.err.contains("Usage: "));
    }
}

TEST(Usage, HelpAndVersion) {
    Captured program;
    EXPECT_EQ(RunCli({"--help"}, program.io), ExitOk);
    for (const char* cmd : {"ports", "search", "enter", "get", "set", "dump", "apply"}) {
        SCOPED_TRACE(cmd);
        EXPECT_TRUE(program.out.contains(QString("\n  %1 ").arg(cmd)));
        // Help after the command, and common options after it too.
        Captured one;
        EXPECT_EQ(RunCli({cmd, "--json", "--help"}, one.io), ExitOk);
        EXPECT_TRUE(one.out.startsWith(QString("Usage: qm571ctl [OPTIONS] %1").arg(cmd)))
            << one.out.toStdString();
        EXPECT_TRUE(one.out.contains("Exit status:"));
    }
    Captured version;
    EXPECT_EQ(RunCli({"--version"}, version.io), ExitOk);
    EXPECT_EQ(version.out, QString("qm571ctl %1\n").arg(QM571_VERSION));
}

// The batch as qm571ctl runs it, on the fake line: the simulator's device
// model plays unit after unit, and a technician acts on what the batch says
// on standard error, each step once it has been said, as the end-to-end run
// does on the simulator's standard input. Time is the line's; nothing sleeps.
struct BatchBench {
    QTemporaryDir dir;
    Captured cap{false};
    FakeRtuLine* line = new FakeRtuLine;
    qm571sim::DeviceModel device{qm571sim::DeviceModel::Config{}};
    Session session;
    GlobalOptions opts;
    bool json = false;
    // A device server across a network: 100 to 350 ms each way.
    bool slow = false;
    std::uint32_t trip = 1;
    int settingsOpened = 0;  // times the unit took settings mode
    int interruptWith = 0;   // the signal io.interrupted() reports
    us deadline = line->now() + 1h;
    // The technician: told each message on standard error as it comes.
    std::function<void(const QString&)> onSaid;
    // Set: the unit is switched off once the line's clock reaches it, after
    // atOff() has looked at what happened until then.
    std::optional<us> offAt;
    std::function<void()> atOff;

    BatchBench() {
        device.powerUp(line->now());
        session.name = "COM3";
        session.path = "/dev/ttyUSB0";
        session.line.reset(line);
        cap.io.err = [this](const QString& text) {
            cap.err += text;
            if (onSaid) onSaid(text);
        };
        // A batch still running an hour into the line's time waits for a
        // step the technician missed: stopped, and the test fails.
        cap.io.interrupted = [this] {
            if (line->now() < deadline) return interruptWith;
            ADD_FAILURE() << "the batch ran into the test's time limit";
            return SIGTERM;
        };
        line->onWrite = [this](std::size_t, const ByteArray& frame) {
            if (offAt && line->now() >= *offAt) {
                offAt.reset();
                if (atOff) atOff();
                device.powerOff();
            }
            std::chrono::microseconds there = 0ms, back = 5ms;
            if (slow) {
                const auto next = [this] {
                    trip = trip * 1103515245u + 12345u;
                    return std::chrono::milliseconds(100 + (trip >> 16) % 251);
                };
                there = next();
                back = next();
            }
            const auto out = device.handleFrame(frame, line->now() + there);
            if (out.note.find("settings mode open") != std::string::npos) ++settingsOpened;
            if (out.reply)
                line->arrive(k9600.character * static_cast<long long>(frame.size()) + there + back,
                             *out.reply, k9600.character);
        };
    }
    void cycle() {
        device.powerOff();
        device.powerUp(line->now());
    }
    void nextUnit(std::uint16_t id, qm571sim::UnitFault fault) {
        device.powerOff();
        device.newUnit(id);
        device.setUnitFault(fault);
        device.powerUp(line->now());
    }
    // Runs a batch of `profileText` into the report, as "qm571ctl batch".
    int run(const QByteArray& profileText, std::optional<long long> units,
            std::chrono::seconds verifyWait) {
        RtuTiming timing = k9600;
        if (slow) {
            timing.delivery = 100ms;
            timing.answerMayStall = true;
        }
        session.master = std::make_unique<RtuMaster>(*line, timing, RtuOptions{});
        const profile::Parsed p = profile::Parse(
            std::string_view(profileText.constData(), static_cast<std::size_t>(profileText.size())),
            "line.profile");
        EXPECT_TRUE(p.ok());
        QString why;
        const auto report = report::CsvReport::Open(
            reportPath(), batch::ReportHeader(p.entries), &why,
            [&p](const QStringList& row) { return batch::ReportRowIsWhole(p.entries, row); });
        EXPECT_TRUE(report) << why.toStdString();
        if (!report) return -1;
        Context ctx{cap.io, opts, Report(cap.io, json, "batch")};
        const int code = RunBatch(ctx, session, p.entries, *report, units, verifyWait);
        return ctx.report.finish(code);
    }
    QString reportPath() const { return dir.filePath("units.csv"); }
    QStringList rows() const {
        QFile f(reportPath());
        EXPECT_TRUE(f.open(QIODevice::ReadOnly));
        return QString::fromUtf8(f.readAll()).split("\r\n", Qt::SkipEmptyParts);
    }
};

const QByteArray kLineProfile =
    "[master1]\nbaud = 19200\nparity = even\n[device]\nidle_timeout = 20\n";

// Each batch a technician runs, as qm571ctl tells it: what it asks for, the
// units' report rows, what it says on standard output (text, or JSON Lines),
// how it ends.
TEST(Batch, EachRunAsTheTechnicianSeesIt) {
    using qm571sim::UnitFault;
    const QRegularExpression time("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d[+-]\\d\\d:\\d\\d$");
    const QByteArray parity = "[master1]\nparity = even\n";
    const QByteArray master2 = "[master2]\nparity = odd\n";
    struct Case {
        const char* name;
        QByteArray profile;
        std::optional<long long> units;
        std::chrono::seconds verifyWait;
        bool json;
        // Sets the technician up on the bench before the run.
        std::function<void(BatchBench&)> technician;
        int exit;
        std::vector<QStringList> rows;  // the report's rows after the header; "*" is any cell
        int settingsOpened;             // times a unit took settings mode (in all runs)
        QStringList said, neverSaid;    // on standard error: once, never
        QStringList out;                // on standard output
    };
    const std::vector<Case> cases{
        // A sound unit, switched on before the batch began (past its two
        // seconds, it refuses settings mode) and switched off and on as
        // asked; it stays on a while, and is not written again. Then one
        // that refuses its writes (just after it took the enter-settings
        // request: the advice says so, and sends nobody to wait for a
        // power-up) and one whose baud rate is lost at its restart.
        {"three units",
         kLineProfile,
         3,
         20s,
         true,
         [](BatchBench& b) {
             b.line->advance(2200ms);
             b.onSaid = [&b](const QString& said) {
                 if (said.contains("Switch the unit off and on again") ||
                     said.contains("Power the device off and on now")) {
                     b.cycle();
                 } else if (said.contains("Unit 1: done")) {
                     b.offAt = b.line->now() + 2500ms;
                     b.atOff = [&b] {
                         EXPECT_EQ(b.settingsOpened, 1) << "unit 1 configured again while on";
                     };
                 } else if (said.contains("Unit 2: done")) {
                     b.device.powerOff();
                 } else if (said.contains("The unit is gone")) {
                     const bool second = b.cap.err.count("The unit is gone") == 1;
                     b.nextUnit(second ? 4242 : 4343,
                                second ? UnitFault{UnitFault::Kind::RefuseWrites, 0}
                                       : UnitFault{UnitFault::Kind::LoseWrite, 63});
                 }
             };
         },
         ExitDevice,
         {{"1", "*", "COM3", "23063", "ok", "", "19200", "even", "20"},
          {"2", "*", "COM3", "4242", "write-refused", "", "", "", ""},
          {"3", "*", "COM3", "4343", "differs", "master1.baud", "9600", "even", "20"}},
         3,
         {"Switch the unit off and on again", "although it took the enter-settings request"},
         {"enter --wait 30"},
         {}},
        // A unit never switched off and on is lost; a second run on the same
        // report numbers on, and Ctrl-C while its unit (still in settings
        // mode) is in hand records it as interrupted, prints the summary and
        // says the interrupt once.
        {"lost, then interrupted",
         master2,
         std::nullopt,
         60s,
         false,
         [master2](BatchBench& b) {
             EXPECT_EQ(b.run(master2, 1, 1s), ExitDevice) << b.cap.err.toStdString();
             EXPECT_TRUE(b.cap.out.contains("FAILED, lost")) << b.cap.out.toStdString();
             b.cap.out.clear();
             b.cap.err.clear();
             b.onSaid = [&b](const QString& said) {
                 if (said.contains("Power the device off and on now")) b.interruptWith = SIGINT;
             };
         },
         128 + SIGINT,
         {{"1", "*", "COM3", "23063", "lost", "", ""},
          {"2", "*", "COM3", "23063", "interrupted", "", ""}},
         1,
         {"interrupted by SIGINT"},
         {},
         {"1 interrupted"}},
        // Through a network slower, there and back, than the 500 ms between
        // two requests: a unit configured and left on for a minute is asked
        // all along, neither taken for gone nor configured again, and once
        // switched off it is gone. One row for it.
        {"slow network, left on",
         parity,
         2,
         30s,
         false,
         [](BatchBench& b) {
             b.slow = true;
             b.onSaid = [&b](const QString& said) {
                 if (said.contains("Power the device off and on now")) b.cycle();
                 if (said.contains("Unit 1: done")) {
                     b.offAt = b.line->now() + 60s;
                     b.atOff = [&b, saidBefore = b.cap.err.size()] {
                         EXPECT_EQ(b.cap.err.mid(saidBefore).trimmed().toStdString(), "")
                             << "said while the unit was left on";
                     };
                 }
                 if (said.contains("The unit is gone")) b.interruptWith = SIGINT;
             };
         },
         128 + SIGINT,
         {{"1", "*", "COM3", "23063", "ok", "", "even"}},
         1,
         {"in settings mode, writing the profile", "The unit is gone"},
         {"refuses settings mode"},
         {}},
        // The device server goes away while the batch waits for a unit to
        // leave, and is back 2 s later: the batch reconnects and goes on.
        {"server away and back",
         parity,
         2,
         20s,
         false,
         [](BatchBench& b) {
             b.onSaid = [&b](const QString& said) {
                 if (said.contains("Power the device off and on now")) b.cycle();
                 if (said.contains("Unit 1: done")) {
                     b.line->writable = false;
                     b.line->lostReason = "the server closed the connection";
                     const auto backAt = b.line->now() + 2s;
                     b.line->onReopen = [&b, backAt] { return b.line->now() >= backAt; };
                 }
                 if (said.contains("is back")) b.device.powerOff();
                 if (said.contains("The unit is gone")) b.nextUnit(4242, {});
             };
         },
         ExitOk,
         {{"1", "*", "COM3", "23063", "ok", "", "even"},
          {"2", "*", "COM3", "4242", "ok", "", "even"}},
         2,
         {"connection to /dev/ttyUSB0 lost, reconnecting (the server closed the connection)",
          "connection to /dev/ttyUSB0 is back"},
         {},
         {"Unit 2 (hardware id 4242): OK"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BatchBench b;
        b.json = c.json;
        c.technician(b);
        EXPECT_EQ(b.run(c.profile, c.units, c.verifyWait), c.exit) << b.cap.err.toStdString();
        EXPECT_EQ(b.settingsOpened, c.settingsOpened);
        const QStringList rows = b.rows();
        ASSERT_EQ(rows.size(), static_cast<qsizetype>(c.rows.size()) + 1)
            << rows.join("\n").toStdString();
        for (std::size_t i = 0; i < c.rows.size(); ++i) {
            const QStringList cells = rows[static_cast<qsizetype>(i) + 1].split(',');
            ASSERT_EQ(cells.size(), c.rows[i].size());
            EXPECT_TRUE(time.match(cells[1]).hasMatch()) << cells[1].toStdString();
            for (qsizetype f = 0; f < cells.size(); ++f) {
                if (c.rows[i][f] != "*") {
                    EXPECT_EQ(cells[f], c.rows[i][f]) << "row " << i + 1 << " cell " << f;
                }
            }
        }
        for (const QString& s : c.said)
            EXPECT_EQ(b.cap.err.count(s), 1) << s.toStdString() << "\n" << b.cap.err.toStdString();
        for (const QString& s : c.neverSaid)
            EXPECT_FALSE(b.cap.err.contains(s)) << b.cap.err.toStdString();
        for (const QString& s : c.out)
            EXPECT_TRUE(b.cap.out.contains(s)) << b.cap.out.toStdString();
        if (!c.json) continue;
        // JSON Lines: one object per unit as its row, then the summary.
        const QStringList lines = b.cap.out.split('\n', Qt::SkipEmptyParts);
        ASSERT_EQ(lines.size(), static_cast<qsizetype>(c.rows.size()) + 1)
            << b.cap.out.toStdString();
        for (qsizetype i = 0; i + 1 < lines.size(); ++i) {
            const QJsonObject unit = QJsonDocument::fromJson(lines[i].toUtf8()).object();
            EXPECT_EQ(unit["seq"].toInt(), i + 1);
            EXPECT_EQ(unit["result"].toString(), c.rows[static_cast<std::size_t>(i)][4]);
            EXPECT_EQ(unit["time"].toString(), rows[i + 1].split(',')[1]);
        }
        const QJsonObject summary = QJsonDocument::fromJson(lines.back().toUtf8()).object();
        EXPECT_EQ(summary["type"].toString(), "summary");
        EXPECT_EQ(summary["units"].toInt(), static_cast<int>(c.rows.size()));
        for (const QStringList& row : c.rows)
            EXPECT_EQ(summary["counts"][row[4]].toInt(),
                      std::count_if(c.rows.begin(), c.rows.end(),
                                    [&row](const QStringList& r) { return r[4] == row[4]; }));
        EXPECT_EQ(summary["exit_code"].toInt(), c.exit);
        // The values as read back are typed as get --json types them.
        const QJsonObject values =
            QJsonDocument::fromJson(lines[0].toUtf8()).object()["values"].toObject();
        EXPECT_EQ(values["device.idle_timeout"], QJsonValue(20));
        Captured got;
        Context get{got.io, GlobalOptions{}, Report(got.io, true, "get")};
        std::vector<const params::Parameter*> read;
        for (const char* name : {"master1.baud", "master1.parity", "device.idle_timeout"})
            read.push_back(params::FindParameter(name));
        ASSERT_EQ(get.report.finish(ShowParameters(get, b.session, read)), ExitOk);
        const QJsonArray shown =
            QJsonDocument::fromJson(got.out.toUtf8()).object()["parameters"].toArray();
        ASSERT_EQ(shown.size(), 3) << got.out.toStdString();
        for (const QJsonValue& p : shown) {
            const QString name = p["name"].toString();
            EXPECT_EQ(values[name].type(), p["value"].type()) << name.toStdString();
        }
    }
}

// Before any unit, the report: another profile's is refused, untouched; a
// last row left without its line end, as a crash may leave it, gets its
// line end when it is whole, and is removed and said when torn; a stray
// quote makes the report refused, naming the line. All before the port is
// opened (here one that does not exist: exit 4 once the report is taken).
TEST(Batch, TheReportIsCheckedAndMendedBeforeThePortOpens) {
    QTemporaryDir dir;
    const QString profile = dir.filePath("line.profile"), other = dir.filePath("other.profile");
    const QString reportPath = dir.filePath("units.csv");
    const auto put = [](const QString& path, const QByteArray& content) {
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(content);
    };
    const auto contents = [&reportPath] {
        QFile f(reportPath);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    };
    put(profile, kLineProfile);
    put(other, "[slave]\nparity = odd\n");
    const QByteArray report =
        "seq,time,port,hardware_id,result,differs,master1.baud,master1.parity,"
        "device.idle_timeout\r\n"
        "1,2026-12-13T21:40:05+01:00,COM3,23063,ok,,19200,even,20\r\n"
        "2,2026-12-13T21:41:05+01:00,COM3,4242,write-refused,,,,\r\n";
    QByteArray stray = report;
    stray.insert(stray.indexOf("4242,") + 5, "see \"note ");
    struct Case {
        const char* name;
        QString profile;
        QByteArray before, after;
        int exit;
        QString said;  // on standard error; empty: nothing about the report
    };
    const Case cases[] = {
        {"another profile's report", other, report, report, ExitUsage, "other columns"},
        {"whole last row", profile, report.chopped(2), report, ExitPortFailed, ""},
        {"torn last row", profile, report + "3,2026-12-13T2", report, ExitPortFailed,
         "its last row was never written whole and is removed: 3,2026-12-13T2"},
        {"stray quote", profile, stray, stray, ExitUsage,
         reportPath + ": line 3 is not a row of the report (a stray double quote)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        put(reportPath, c.before);
        Captured cap;
        cap.io.store = [&dir] {
            return std::make_unique<QSettings>(dir.filePath("store.conf"), QSettings::IniFormat);
        };
        EXPECT_EQ(RunCli({"--port", dir.filePath("no-such-port"), "batch", c.profile, "--report",
                          reportPath},
                         cap.io),
                  c.exit)
            << cap.err.toStdString();
        if (c.said.isEmpty()) {
            EXPECT_FALSE(cap.err.contains("removed")) << cap.err.toStdString();
        } else {
            EXPECT_TRUE(cap.err.contains(c.said)) << cap.err.toStdString();
        }
        EXPECT_EQ(contents(), c.after);
    }
}

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

// A journal named with --journal that cannot be appended: nothing is sent,
// exit 5. The default journal that cannot be written: a warning, and the
// run goes on. A unit that does not answer the read of its id: null, and
// the write is sent all the same.
TEST(Journal, RequiredJournalRefusesBeforeSendingAndTheDefaultOneWarns) {
    QTemporaryDir dir;
    SmallDisk disk(dir.filePath("disk").toStdString());
    const QString full = QString::fromStdString(disk.path()) + "/journal.jsonl";
    if (disk.mounted()) disk.fill();
    const QString plainFile = dir.filePath("plain");
    {
        QFile f(plainFile);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    const QString kept = dir.filePath("kept.jsonl");
    struct Case {
        const char* what;
        QStringList options;
        QString stateHome;  // XDG_STATE_HOME
        int exit;
        const char* says;    // on standard error
        std::size_t frames;  // requests that reached the line
        QString journal;     // then holds one record of this outcome and unit
    };
    std::vector<Case> cases{
        {"named, its folder missing",
         {"--journal", dir.filePath("none/j.jsonl")},
         dir.path(),
         ExitFile,
         "cannot append to the journal",
         0,
         {}},
        {"default, its folder a file",
         {},
         plainFile,
         ExitNoAnswer,
         "warning: cannot write the journal",
         1,
         {}},
        {"named, the unit silent", {"--journal", kept}, dir.path(), ExitNoAnswer, "", 2, kept},
        {"off", {"--no-journal"}, plainFile, ExitNoAnswer, "", 1, {}},
    };
    if (disk.mounted())
        cases.push_back({"named, on a full disk",
                         {"--journal", full},
                         dir.path(),
                         ExitFile,
                         "No space left on device; nothing was sent",
                         0,
                         {}});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Pty pty;
        ASSERT_TRUE(pty.ok());
        const QByteArray before = qgetenv("XDG_STATE_HOME");
        qputenv("XDG_STATE_HOME", QFile::encodeName(c.stateHome));
        Captured cap;
        cap.io.store = [&dir] {
            return std::make_unique<QSettings>(dir.filePath("store.conf"), QSettings::IniFormat);
        };
        const int code =
            RunCli(c.options + QStringList{"--port", pty.slavePath, "--timeout", "50", "--retries",
                                           "0", "set", "slave.parity=odd"},
                   cap.io);
        qputenv("XDG_STATE_HOME", before);
        EXPECT_EQ(code, c.exit) << cap.err.toStdString();
        EXPECT_TRUE(cap.err.contains(c.says)) << cap.err.toStdString();
        EXPECT_LE(cap.err.count("warning"), 1) << cap.err.toStdString();
        QByteArray line(256, '\0');
        const ssize_t n = ::read(pty.master, line.data(), static_cast<size_t>(line.size()));
        line.truncate(std::max<ssize_t>(n, 0));
        // A read of register 33 is 8 bytes, the write of a register 8 too.
        EXPECT_EQ(static_cast<std::size_t>(line.size()), 8 * c.frames);
        if (c.frames == 2) {
            const ByteArray idRead = rtu::ReadRequest(0, 33, 1)->frame;
            EXPECT_EQ(line.left(8), QByteArray(reinterpret_cast<const char*>(idRead.data()),
                                               static_cast<qsizetype>(idRead.size())));
        }
        if (!c.journal.isEmpty()) {
            const auto records = Records(c.journal);
            ASSERT_EQ(records.size(), 1u);
            EXPECT_FALSE(records[0].unit.has_value());
            EXPECT_EQ(records[0].outcome, "sent_unanswered");
            EXPECT_EQ(records[0].port, pty.slavePath);
        }
    }
}

// The journal command: the records chosen by unit, port, parameter and
// time, outside text escaped; --verify's exit status.
TEST(Journal, CommandShowsChosenRecordsAndVerifiesTheChain) {
    QTemporaryDir dir;
    const QString path = dir.filePath("j.jsonl");
    journal::Options o;
    o.path = path;
    o.systemLog = false;
    journal::Journal j(o, journal::Identity::Current("qm571ctl"));
    int minute = 0;
    j.now = [&] { return QDateTime(QDate(2026, 12, 14), QTime(8, minute++, 0), QTimeZone::utc()); };
    const auto add = [&](std::optional<int> unit, const QString& port, const QString& parameter,
                         const QString& value, const char* outcome) {
        journal::Change c;
        c.front = journal::kFrontCli;
        c.unit = unit;
        c.port = port;
        c.parameter = parameter;
        c.value = value;
        c.outcome = outcome;
        ASSERT_TRUE(j.append(c).ok());
    };
    add(23063, "COM3 (/dev/ttyUSB0)", "slave.parity", "odd", journal::kWritten);  // 08:00
    add(23063, "COM3 (/dev/ttyUSB0)", "slave.baud", "19200", journal::kRefused);  // 08:01
    add(777, "rfc2217://host:4001", "slave.parity", "even", journal::kWritten);   // 08:02
    add(std::nullopt, "COM4 (/dev/tty\x1b[31mX)", "device.mode", "Buffer", journal::kNotSent);
    struct Case {
        QStringList args;
        QStringList values;  // the values shown, in order
    };
    const std::vector<Case> cases{
        {{}, {"odd", "19200", "even", "Buffer"}},
        {{"--unit", "23063"}, {"odd", "19200"}},
        {{"--port", "COM3"}, {"odd", "19200"}},
        {{"--port", "3"}, {"odd", "19200"}},
        {{"--port", "/dev/ttyUSB0"}, {"odd", "19200"}},
        {{"--port", "rfc2217://host:4001"}, {"even"}},
        {{"--parameter", "slave.parity"}, {"odd", "even"}},
        {{"--since", "2026-12-14T08:01:00Z", "--until", "2026-12-14T09:02:00+01:00"},
         {"19200", "even"}},
        {{"--unit", "23063", "--parameter", "slave.baud"}, {"19200"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        Captured cap;
        EXPECT_EQ(RunCli(QStringList{"journal", path} + c.args, cap.io), ExitOk)
            << cap.err.toStdString();
        QStringList values;
        for (const QString& row : cap.out.split('\n', Qt::SkipEmptyParts)) {
            const QStringList fields = row.split('\t');
            ASSERT_EQ(fields.size(), 8) << row.toStdString();
            values << fields[6].section(QString::fromUtf8(" \u2192 "), 1);
        }
        EXPECT_EQ(values, c.values);
        EXPECT_FALSE(cap.out.contains('\x1b'));
    }
    Captured table;
    RunCli({"journal", path, "--unit", "23063"}, table.io);
    EXPECT_TRUE(table.out.startsWith("2026-12-14T08:00:00.000Z\t")) << table.out.toStdString();
    EXPECT_TRUE(
        table.out.contains("\tcli\tCOM3 (/dev/ttyUSB0)\t23063\tslave.baud\t- \u2192 "
                           "19200\trefused\n"))
        << table.out.toStdString();
    Captured escaped;
    RunCli({"journal", path, "--parameter", "device.mode"}, escaped.io);
    EXPECT_TRUE(escaped.out.contains("/dev/tty\\e[31mX")) << escaped.out.toStdString();
    Captured json;
    EXPECT_EQ(RunCli({"journal", path, "--json", "--unit", "777"}, json.io), ExitOk);
    const QJsonArray records = QJsonDocument::fromJson(json.out.toUtf8())["records"].toArray();
    ASSERT_EQ(records.size(), 1);
    EXPECT_EQ(records[0]["seq"].toInt(), 3);
    EXPECT_EQ(records[0]["port"].toString(), "rfc2217://host:4001");

    Captured whole;
    EXPECT_EQ(RunCli({"journal", "--verify", path}, whole.io), ExitOk) << whole.err.toStdString();
    EXPECT_TRUE(whole.out.contains("whole: 4 records")) << whole.out.toStdString();
    QByteArray content = FileContents(path);
    content.replace("\"19200\"", "\"9600\"");
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(content);
    }
    Captured broken;
    EXPECT_EQ(RunCli({"journal", "--verify", path}, broken.io), ExitDevice);
    EXPECT_TRUE(broken.err.contains("line 2 of " + path + ": record 2 was changed"))
        << broken.err.toStdString();
    Captured missing;
    EXPECT_EQ(RunCli({"journal", "--verify", dir.filePath("none.jsonl")}, missing.io), ExitUsage);
}
