// The batch engine on the fake line, the simulator's device model playing the
// units and a scripted technician switching them off and on when the batch
// asks. Time is the fake line's; nothing sleeps.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "device_model.h"
#include "fake_rtu_line.h"
#include "modbus/batch.h"
#include "modbus/rtu_master.h"

using namespace qm571;

using namespace std::chrono_literals;
namespace batch = qm571::batch;
namespace profile = qm571::profile;
using qm571sim::UnitFault;

namespace {

const RtuTiming k9600 = TimingOf(9600, 8, false, 2);

std::vector<profile::Entry> Entries() {
    const profile::Parsed p = profile::Parse(
        "[master1]\nbaud = 19200\nparity = even\n[device]\nidle_timeout = 20\n", "line.profile");
    EXPECT_TRUE(p.ok());
    return p.entries;
}

// What the technician does with each unit.
struct UnitPlan {
    std::uint16_t id = 0;
    UnitFault fault;
    bool powerCycle = true;   // when asked to switch it off and on
    int offAfterWrites = -1;  // switched off after this many profile writes
};

char Letter(batch::State s) {
    switch (s) {
        case batch::State::WaitingForUnit:
            return 'w';
        case batch::State::SwitchOffAndOn:
            return 's';
        case batch::State::UnitAgain:
            return 'a';
        case batch::State::Writing:
            return 'W';
        case batch::State::WaitingForRestart:
            return 'r';
        case batch::State::ReadingBack:
            return 'R';
        case batch::State::WaitingToLeave:
            return 'l';
    }
    return '?';
}

// The line of units: unit i answers from the batch's i-th wait for a unit
// on; it is switched off when the batch waits for it to leave. A slow line is
// a device server across a network that takes 100 to 350 ms each way: there
// and back often more than the 500 ms between two requests of a wait.
struct Line : batch::Observer {
    explicit Line(std::vector<UnitPlan> unitPlans) : plans(std::move(unitPlans)) {
        device.newUnit(plans.front().id);
        device.setUnitFault(plans.front().fault);
        device.powerUp(line.now());
        line.onWrite = [this](std::size_t, const ByteArray& frame) {
            if (frame.size() > 1 && (frame[1] == 0x06 || frame[1] == 0x10) &&
                !(frame[2] == 0 && frame[3] == 0) && state == batch::State::Writing) {
                ++profileWrites;
                const UnitPlan& p = plan();
                if (p.offAfterWrites >= 0 && profileWrites > p.offAfterWrites) device.powerOff();
            }
            std::chrono::microseconds there = 0ms, back = 5ms;
            if (slow) {
                // A fixed sequence that looks random: 100 to 350 ms each way.
                const auto next = [this] {
                    trip = trip * 1103515245u + 12345u;
                    return std::chrono::milliseconds(100 + (trip >> 16) % 251);
                };
                there = next();
                back = next();
            }
            if (!tripsThereAndBack.empty()) {
                there = back = tripsThereAndBack[trips++ % tripsThereAndBack.size()] / 2;
            }
            const auto out = device.handleFrame(frame, line.now() + there);
            // The answer leaves once the request is in and goes out at 9600
            // baud, a character at a time.
            const auto onLine = k9600.character * static_cast<long long>(frame.size());
            if (out.reply) line.arrive(onLine + there + back, *out.reply, k9600.character);
        };
    }
    const UnitPlan& plan() const { return plans[std::min(unit, plans.size() - 1)]; }

    void stateChanged(batch::State s, long long seq) override {
        state = s;
        states += Letter(s);
        if (s == batch::State::Writing) profileWrites = 0;
        if (s == batch::State::WaitingForRestart && plan().powerCycle) {
            // Switched off for a moment, then on again: the unit restarts.
            device.powerOff();
            line.advance(300ms);
            device.powerUp(line.now());
        }
        if (s == batch::State::WaitingToLeave && !stayOnFor) device.powerOff();
        if (s == batch::State::WaitingForUnit && seq > firstSeq && unit + 1 < plans.size()) {
            // The next unit is plugged in and switched on.
            ++unit;
            device.newUnit(plan().id);
            device.setUnitFault(plan().fault);
            device.powerUp(line.now());
        }
        if (stopIn && *stopIn == s) stopNow = true;
    }
    void waitTick(batch::State s, long long, long long) override {
        ++ticks[s];
        // The unit left connected and on for a while before it is unplugged.
        if (s == batch::State::WaitingToLeave && stayOnFor && line.now() >= leaveAfter)
            device.powerOff();
    }
    void stepFailed(batch::Step step, const batch::Unit&, const RtuResult*,
                    const qm571::rtu::Request*) override {
        failedSteps.push_back(step);
    }
    void unitDone(const batch::Unit& u) override { units.push_back(u); }
    long long done() const { return static_cast<long long>(units.size()); }
    void unitAgain(const batch::Unit& recorded) override { again.push_back(recorded.seq); }

    batch::Outcome run(batch::Settings settings = {}) {
        settings.station = 1;
        settings.port = QStringLiteral("COM3");
        settings.restartWait = settings.restartWait == 60s ? 10s : settings.restartWait;
        firstSeq = settings.firstSeq;
        // A device server's line, as the batch's port opens it: bytes are
        // allowed the network's delivery, and an answer may stall half-way.
        RtuTiming timing = k9600;
        if (slow || !tripsThereAndBack.empty()) {
            timing.delivery = 100ms;
            timing.answerMayStall = true;
        }
        RtuMaster master(line, timing, RtuOptions{});
        batch::Batch b(
            master, Entries(), settings,
            [this](const QStringList& row, QString* why) {
                if (recordFails) {
                    *why = QStringLiteral("disk full");
                    return false;
                }
                rows.push_back(row);
                return true;
            },
            *this, [this] { return stopNow || line.now() > deadline; },
            [] { return QStringLiteral("2026-12-13T21:40:05+01:00"); });
        const batch::Outcome out = b.run();
        EXPECT_LT(line.now(), deadline) << "the batch ran into the test's time limit";
        return out;
    }

    std::vector<UnitPlan> plans;
    bool slow = false;
    std::uint32_t trip = 1;
    // Set: each answer takes the next of these there and back, in turn.
    std::vector<std::chrono::milliseconds> tripsThereAndBack;
    std::size_t trips = 0;
    std::size_t unit = 0;
    long long firstSeq = 1;
    FakeRtuLine line;
    qm571sim::DeviceModel device{qm571sim::DeviceModel::Config{}};
    batch::State state = batch::State::WaitingForUnit;
    std::string states;
    std::map<batch::State, int> ticks;
    int profileWrites = 0;
    std::vector<batch::Step> failedSteps;
    std::vector<batch::Unit> units;
    std::vector<long long> again;  // unitAgain(): the rows of the units met again
    std::vector<QStringList> rows;
    bool stopNow = false;
    std::optional<batch::State> stopIn;
    bool recordFails = false;
    bool stayOnFor = false;
    std::chrono::microseconds leaveAfter{0};
    std::chrono::microseconds deadline = line.now() + 10min;
};

}  // namespace

// Each way a unit can end, one unit per case: its row, the step that failed
// and the states the technician saw.
TEST(Batch, EachUnitIsRecordedWithItsResult) {
    struct Case {
        const char* name;
        UnitPlan plan;
        QString result;
        QString differs;
        QStringList values;  // as read back
        std::vector<batch::Step> failed;
        std::string states;
    };
    UnitFault refuse{UnitFault::Kind::RefuseWrites, 0};
    UnitFault loseBaud{UnitFault::Kind::LoseWrite, 63};
    const std::vector<Case> cases{
        {"ok", {7, {}, true, -1}, "ok", "", {"19200", "even", "20"}, {}, "wWrR"},
        {"differs",
         {7, loseBaud, true, -1},
         "differs",
         "master1.baud",
         {"9600", "even", "20"},
         {},
         "wWrR"},
        {"write refused",
         {7, refuse, true, -1},
         "write-refused",
         "",
         {"", "", ""},
         {batch::Step::Write},
         "wW"},
        {"never restarted",
         {7, {}, false, -1},
         "lost",
         "",
         {"", "", ""},
         {batch::Step::Restart},
         "wWr"},
        {"switched off while written",
         {7, {}, true, 1},
         "lost",
         "",
         {"", "", ""},
         {batch::Step::Write},
         "wW"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Line l({c.plan});
        batch::Settings s;
        s.units = 1;
        s.firstSeq = 12;
        const batch::Outcome out = l.run(s);
        EXPECT_EQ(out.end, batch::End::UnitsDone);
        EXPECT_EQ(out.done, 1);
        EXPECT_EQ(out.allOk(), c.result == "ok");
        EXPECT_EQ(l.states, c.states);
        EXPECT_EQ(l.failedSteps, c.failed);
        ASSERT_EQ(l.rows.size(), 1u);
        EXPECT_EQ(l.rows[0], (QStringList{"12", "2026-12-13T21:40:05+01:00", "COM3", "7", c.result,
                                          c.differs} +
                              c.values));
        EXPECT_TRUE(batch::ReportRowIsWhole(Entries(), l.rows[0]));
        EXPECT_EQ(batch::ReportHeader(Entries()),
                  (QStringList{"seq", "time", "port", "hardware_id", "result", "differs",
                               "master1.baud", "master1.parity", "device.idle_timeout"}));
    }
}

// A report's last line left without its line end is kept when it is a whole
// row: every cell as the batch writes it (empty where nothing was read). A
// row cut short fails its last cell's check or has too few.
TEST(Batch, ReportRowIsWholeOnlyWhenEveryCellPassesItsColumn) {
    const std::vector<profile::Entry> entries = Entries();
    const QStringList whole{"12",      "2026-12-13T21:40:05-03:30",   "COM3", "65535",
                            "differs", "master1.baud master1.parity", "9600", "position 7",
                            "-5"};
    EXPECT_TRUE(batch::ReportRowIsWhole(entries, whole));
    EXPECT_TRUE(batch::ReportRowIsWhole(entries, {"3", "2026-12-13T21:40:05+00:00",
                                                  "socket://ds:4001", "", "lost", "", "", "", ""}));
    const std::pair<int, const char*> broken[] = {
        {0, "1x"},         {0, ""},           {1, "2026-12-13T21:40:05+01"},
        {1, "2026-12-13"}, {2, ""},           {3, "65536"},
        {3, "7a"},         {4, "o"},          {4, "interrupte"},
        {5, "master1.ba"}, {5, "slave.baud"}, {6, "96 00"},
        {7, "ev"},         {7, "position"},   {8, "-"},
        {8, "2."},
    };
    for (const auto& [column, cell] : broken) {
        QStringList row = whole;
        row[column] = QString::fromUtf8(cell);
        EXPECT_FALSE(batch::ReportRowIsWhole(entries, row)) << column << " " << cell;
    }
    EXPECT_FALSE(batch::ReportRowIsWhole(entries, whole.mid(0, 8)));
    EXPECT_FALSE(batch::ReportRowIsWhole(entries, whole + QStringList{""}));
}

// Two units on one adapter: the first was switched on too long ago and is
// told to be switched off and on (once, though a slow line's refusals come
// in after the next request went out); each is recorded before the batch
// waits for it to leave, and the second is only taken after the first has
// gone.
TEST(Batch, UnitAfterUnitWithTheSwitchOffAndOnState) {
    for (const bool slow : {false, true}) {
        SCOPED_TRACE(slow ? "slow line" : "local line");
        Line l({{101, {}, true, -1}, {102, {UnitFault::Kind::LoseWrite, 63}, true, -1}});
        l.slow = slow;
        l.line.advance(3s);  // past the first unit's two seconds
        std::optional<std::chrono::microseconds> offAt;
        bool onAgain = false;
        l.line.onWrite = [&, inner = l.line.onWrite](std::size_t i, const ByteArray& f) {
            // The technician switches the refusing unit off, and on again a
            // moment later.
            if (l.state == batch::State::SwitchOffAndOn && !offAt) {
                offAt = l.line.now();
                l.device.powerOff();
            }
            if (offAt && !onAgain && l.line.now() >= *offAt + 200ms) {
                onAgain = true;
                l.device.powerUp(l.line.now());
            }
            inner(i, f);
        };
        batch::Settings s;
        s.units = 2;
        const batch::Outcome out = l.run(s);
        EXPECT_EQ(out.end, batch::End::UnitsDone);
        EXPECT_FALSE(out.allOk());
        EXPECT_EQ(out.Count(batch::Result::Ok), 1);
        EXPECT_EQ(out.Count(batch::Result::Differs), 1);
        EXPECT_EQ(l.states, "wsWrRlwWrR");
        ASSERT_EQ(l.rows.size(), 2u);
        EXPECT_EQ(l.rows[0].mid(3, 2), (QStringList{"101", "ok"}));
        EXPECT_EQ(l.rows[1].mid(3, 2), (QStringList{"102", "differs"}));
        EXPECT_GE(l.ticks[batch::State::WaitingToLeave], 2)
            << "1.5 s of silence, asked every 500 ms";
    }
}

// A unit left connected and on for a minute is asked again and again but
// configured only once, also when its answers take longer than the 500 ms
// between two requests; once it has been silent for longer than an answer
// may take, the batch waits for the next.
TEST(Batch, UnitThatStaysConnectedIsNotConfiguredTwice) {
    struct Case {
        const char* what;
        bool slow;
        std::vector<std::chrono::milliseconds> trips;
    };
    for (const Case& c : {Case{"local line", false, {}}, Case{"slow line", true, {}},
                          // Two answers in a row slower than the 500 ms
                          // between two requests, after a quick one.
                          Case{"quick and slow answers", false, {440ms, 660ms, 660ms}}}) {
        SCOPED_TRACE(c.what);
        Line l({{5, {}, true, -1}});
        l.slow = c.slow;
        l.tripsThereAndBack = c.trips;
        l.stayOnFor = true;
        l.leaveAfter = l.line.now() + 60s;
        batch::Settings s;
        s.units = 2;
        // Stopped by the test once the batch waits for a second unit.
        std::optional<std::chrono::microseconds> goneAt;
        l.line.onWrite = [&, inner = l.line.onWrite](std::size_t i, const ByteArray& f) {
            if (l.state == batch::State::WaitingForUnit && l.done() > 0 && !goneAt) {
                l.stopNow = true;
                goneAt = l.line.now();
            }
            inner(i, f);
        };
        const batch::Outcome out = l.run(s);
        EXPECT_EQ(out.end, batch::End::Stopped);
        EXPECT_EQ(out.done, 1);
        ASSERT_EQ(l.rows.size(), 1u);
        EXPECT_EQ(l.rows[0][4], "ok");
        EXPECT_EQ(l.states, "wWrRlw");
        // Asked about every 500 ms for the minute it stayed on; taken for
        // gone only once it was off for the master's time-out and a
        // request's period.
        EXPECT_GE(l.ticks[batch::State::WaitingToLeave], 100);
        ASSERT_TRUE(goneAt);
        EXPECT_GE(*goneAt, l.leaveAfter + 1500ms);
        EXPECT_LT(*goneAt, l.leaveAfter + 3s);
    }
}

// Within one batch a hardware id gets one row while no power cycle of it is
// seen. A unit whose write the line's loss interrupted is still in settings
// mode; the line comes back and passes nothing for a while (a device server
// that has not opened its port yet), so the batch takes the unit for gone,
// but that silence was never preceded by an answer on the new connection.
// When the unit then takes settings mode again it is asked to be switched
// off and on, and configured only after that.
TEST(Batch, AUnitRecordedIsNotConfiguredAgainWithoutAPowerCycle) {
    Line l({{29744, {}, true, -1}});
    l.stayOnFor = true;  // until switched off below
    l.leaveAfter = l.line.now() + 1h;
    bool dropped = false;
    std::chrono::microseconds backAt{0}, deafUntil{0};
    std::optional<std::chrono::microseconds> offAt;
    bool onAgain = false;
    l.line.onWrite = [&, inner = l.line.onWrite](std::size_t i, const ByteArray& f) {
        if (l.line.now() < deafUntil) return;
        if (l.state == batch::State::UnitAgain && !offAt) {
            offAt = l.line.now();
            l.device.powerOff();
        }
        if (offAt && !l.device.poweredOn() && l.line.now() >= *offAt + 3s && !onAgain) {
            onAgain = true;
            l.device.powerUp(l.line.now());
        }
        inner(i, f);
        if (!dropped && l.state == batch::State::Writing && l.profileWrites == 1) {
            dropped = true;
            l.line.writable = false;
            l.line.lostReason = "the server closed the connection";
            backAt = l.line.now() + 2500ms;
            deafUntil = backAt + 10s;
        }
    };
    l.line.onReopen = [&] { return l.line.now() >= backAt; };
    batch::Settings s;
    s.units = 2;
    const batch::Outcome out = l.run(s);
    EXPECT_EQ(out.end, batch::End::UnitsDone);
    EXPECT_EQ(l.states, "wWlwawWrR");
    ASSERT_EQ(l.rows.size(), 2u);
    EXPECT_EQ(l.rows[0].mid(3, 2), (QStringList{"29744", "interrupted"}));
    EXPECT_EQ(l.rows[1].mid(3, 2), (QStringList{"29744", "ok"}));
    EXPECT_EQ(l.again, (std::vector<long long>{1}));
    ASSERT_TRUE(offAt);
}

// A stop while a unit is in hand records it as interrupted and ends the
// batch without a further request; a stop while waiting records nothing.
// A report row that cannot be stored ends the batch before the unit leaves,
// a port that is gone ends it too.
TEST(Batch, StopRecordFailureAndPortFailureEndTheBatch) {
    {
        SCOPED_TRACE("stopped while waiting for the restart");
        Line l({{9, {}, false, -1}});
        l.stopIn = batch::State::WaitingForRestart;
        const batch::Outcome out = l.run();
        EXPECT_EQ(out.end, batch::End::Stopped);
        ASSERT_EQ(l.rows.size(), 1u);
        EXPECT_EQ(l.rows[0][4], "interrupted");
        EXPECT_EQ(l.rows[0][3], "9");
        EXPECT_TRUE(l.failedSteps.empty()) << "a stop is not a failed restart";
        EXPECT_EQ(out.Count(batch::Result::Interrupted), 1);
    }
    {
        SCOPED_TRACE("stopped while waiting for a unit");
        Line l({{9, {}, true, -1}});
        l.device.powerOff();
        l.deadline = l.line.now() + 5s;
        l.stopNow = false;
        const auto stopAt = l.line.now() + 3s;
        l.line.onWrite = [&, inner = l.line.onWrite](std::size_t i, const ByteArray& f) {
            if (l.line.now() >= stopAt) l.stopNow = true;
            inner(i, f);
        };
        const batch::Outcome out = l.run();
        EXPECT_EQ(out.end, batch::End::Stopped);
        EXPECT_TRUE(l.rows.empty());
        EXPECT_EQ(l.states, "w");
    }
    {
        SCOPED_TRACE("the row cannot be stored");
        Line l({{9, {}, true, -1}});
        l.recordFails = true;
        const batch::Outcome out = l.run();
        EXPECT_EQ(out.end, batch::End::RecordFailed);
        EXPECT_EQ(out.recordError, "disk full");
        EXPECT_EQ(out.unrecorded.result, batch::Result::Ok);
        EXPECT_EQ(out.done, 0);
        EXPECT_EQ(l.states, "wWrR") << "no wait for the unit to leave";
    }
    {
        SCOPED_TRACE("the port is gone");
        Line l({{9, {}, true, -1}});
        l.line.writable = false;
        const batch::Outcome out = l.run();
        EXPECT_EQ(out.end, batch::End::PortFailed);
        EXPECT_EQ(out.failedIn, batch::State::WaitingForUnit);
        ASSERT_TRUE(out.portFailure);
        EXPECT_EQ(out.portFailure->outcome, RtuOutcome::WriteFailed);
    }
}

// The line goes away (a device server's connection, an adapter pulled out)
// and comes back `backAfter` later: the batch opens it again every second and
// goes on; the unit in hand is recorded as interrupted. A line that does not
// come back within reconnectFor ends the batch.
TEST(Batch, ADroppedLineIsReopenedAndTheBatchGoesOn) {
    struct Case {
        const char* name;
        batch::State dropIn;  // the line goes away in this state
        std::chrono::microseconds backAfter;
        batch::End end;
        std::vector<QString> results;
    };
    for (const Case& c : {
             Case{"waiting for a unit",
                  batch::State::WaitingForUnit,
                  2500ms,
                  batch::End::UnitsDone,
                  {"ok", "ok"}},
             Case{"writing",
                  batch::State::Writing,
                  2500ms,
                  batch::End::UnitsDone,
                  {"interrupted", "ok"}},
             Case{"waiting for the restart",
                  batch::State::WaitingForRestart,
                  1500ms,
                  batch::End::UnitsDone,
                  {"interrupted", "ok"}},
             Case{"never back", batch::State::Writing, 1h, batch::End::PortFailed, {"interrupted"}},
         }) {
        SCOPED_TRACE(c.name);
        Line l({{7, {}, true, -1}, {8, {}, true, -1}});
        bool dropped = false;
        std::chrono::microseconds backAt{0};
        std::vector<std::string> reconnecting;
        l.line.onWrite = [&, inner = l.line.onWrite](std::size_t i, const ByteArray& f) {
            inner(i, f);
            if (!dropped && l.state == c.dropIn &&
                (c.dropIn != batch::State::Writing || l.profileWrites == 1)) {
                dropped = true;
                l.line.writable = false;
                l.line.lostReason = "the server closed the connection";
                backAt = l.line.now() + c.backAfter;
            }
        };
        l.line.onReopen = [&] { return l.line.now() >= backAt; };
        batch::Settings settings;
        settings.units = 2;
        settings.reconnectFor = 5s;
        // The unit in hand is unplugged while the line is away.
        const auto plugged = l.line.onReopen;
        l.line.onReopen = [&] {
            if (!plugged()) return false;
            if (c.dropIn != batch::State::WaitingForUnit) l.device.powerOff();
            return true;
        };
        const batch::Outcome out = l.run(settings);
        EXPECT_TRUE(dropped);
        EXPECT_EQ(out.end, c.end);
        std::vector<QString> results;
        for (const QStringList& row : l.rows) results.push_back(row[4]);
        EXPECT_EQ(results, c.results);
        // Once a second until it is back (or the time is up).
        const long long tries = c.end == batch::End::PortFailed
                                    ? 5
                                    : (c.backAfter + 999ms) / std::chrono::microseconds(1s);
        EXPECT_EQ(l.line.reopens, tries);
        if (c.end == batch::End::PortFailed) {
            ASSERT_TRUE(out.portFailure);
            EXPECT_EQ(out.portFailure->message,
                      "the connection was lost (the server closed the connection)");
        }
    }
}

// The requests of a wait go out every 500 ms whatever the line's speed; an
// answer slower than that is still taken, and the last request of a wait is
// waited for as long as an answer may take (the master's time-out plus the
// round trip the line measured), past the wait's end: a unit switched on just
// before the end of enter --wait over a slow network is not missed.
TEST(EveryHalfSecond, AllowsTheTimeOutAndRoundTripForAnAnswer) {
    struct Case {
        const char* what;
        std::chrono::milliseconds answersAfter;  // there and back, once switched on
        std::chrono::milliseconds roundTrip;     // as the line measured it
        bool taken;
    };
    for (const Case& c : {Case{"slow answer to the last request", 800ms, 0ms, true},
                          Case{"slower than the time-out", 1300ms, 0ms, false},
                          Case{"as slow, the round trip measured", 1300ms, 400ms, true}}) {
        SCOPED_TRACE(c.what);
        FakeRtuLine line;
        line.measuredRoundTrip = c.roundTrip;
        const auto start = line.now();
        const auto onAt = start + 2500ms;  // switched on as the last request goes out
        std::vector<std::chrono::microseconds> sent;
        line.onWrite = [&](std::size_t, const ByteArray& frame) {
            sent.push_back(line.now());
            if (line.now() >= onAt) line.arrive(c.answersAfter, frame);
        };
        RtuMaster master(line, k9600, RtuOptions{});
        const auto r =
            qm571::unit::EveryHalfSecond(master, qm571::params::EnterSettingsRequest(1), 3s, {},
                                         [](const RtuResult& result) { return result.ok(); });
        ASSERT_EQ(sent.size(), 6u);
        for (std::size_t i = 1; i < sent.size(); ++i)
            EXPECT_LE(sent[i] - sent[i - 1], 510ms) << "request " << i;
        EXPECT_EQ(r.has_value(), c.taken);
        EXPECT_LE(line.now(), start + 3s + 1000ms + c.roundTrip + 50ms) << "bounded";
    }
}

// What a write that ended early did to each entry, and what the unit runs
// after its next power-up: the sheet and qm571ctl tell both from here.
TEST(WriteFates, EachEntryAndTheMixLeftBehind) {
    using qm571::unit::LeftWith;
    using qm571::unit::WriteFate;
    const auto failed = [](RtuOutcome outcome, bool sent, std::uint8_t code = 0) {
        RtuResult r;
        r.outcome = outcome;
        r.sent = sent;
        r.reply.exceptionCode = code;
        return std::optional<RtuResult>(r);
    };
    using W = WriteFate;
    struct Case {
        const char* what;
        qm571::unit::WriteOutcome out;
        std::vector<WriteFate> fates;
        LeftWith left;
    };
    const Case cases[] = {
        {"whole", {3, std::nullopt, false}, {W::Written, W::Written, W::Written}, LeftWith::NoMix},
        {"stopped after one",
         {1, std::nullopt, true},
         {W::Written, W::NotSent, W::NotSent},
         LeftWith::MaybeMixed},
        {"refused at once",
         {0, failed(RtuOutcome::Exception, true, 4), false},
         {W::Refused, W::NotSent, W::NotSent},
         LeftWith::NoMix},
        {"refused after one",
         {1, failed(RtuOutcome::Exception, true, 4), false},
         {W::Written, W::Refused, W::NotSent},
         LeftWith::Mixed},
        {"no answer at once",
         {0, failed(RtuOutcome::NoAnswer, true), false},
         {W::Unanswered, W::NotSent, W::NotSent},
         LeftWith::MaybeMixed},
        {"port gone before sending",
         {0, failed(RtuOutcome::WriteFailed, false), false},
         {W::NotSent, W::NotSent, W::NotSent},
         LeftWith::NoMix},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(qm571::unit::WriteFates(c.out, 3), c.fates);
        EXPECT_EQ(qm571::unit::AfterWrite(c.out), c.left);
    }
}
