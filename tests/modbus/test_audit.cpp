// The fleet audit's core on the fake line, the simulator's device model
// answering: what each unit's answers make of it, that nothing but reads is
// ever sent, and how units sharing a line are run. Time is the fake line's;
// nothing sleeps.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "device_model.h"
#include "fake_rtu_line.h"
#include "modbus/audit.h"
#include "modbus/rtu_master.h"
#include "protocol/registers.h"
#include "serial/cooperative.h"

using namespace qm571;

using namespace std::chrono_literals;
namespace audit = qm571::audit;
namespace params = qm571::params;
namespace profile = qm571::profile;

namespace {

const RtuTiming k9600 = TimingOf(9600, 8, false, 2);

std::vector<profile::Entry> Entries(const char* text) {
    const profile::Parsed p = profile::Parse(text, "unit.profile");
    EXPECT_TRUE(p.ok());
    return p.entries;
}

// A unit on the fake line: the device model at `station` holding `values`,
// with reads that start at some addresses refused (exception 02) or never
// answered.
struct Unit {
    explicit Unit(std::map<std::uint16_t, std::uint16_t> values = {}, std::uint8_t station = 1)
        : model(qm571sim::DeviceModel::Config{station, 2s}) {
        model.powerUp(line.now());
        model.restore(qm571sim::RegisterSnapshot{false, std::move(values), {}});
        line.onWrite = [this](std::size_t, const ByteArray& req) {
            const std::uint16_t addr = static_cast<std::uint16_t>(req[2] << 8 | req[3]);
            if (silent || ignoreReads.count(addr)) return;
            std::optional<ByteArray> reply =
                refuseReads.count(addr)
                    ? qm571sim::exceptionReply(req, qm571sim::ModbusException::IllegalDataAddress)
                    : model.handleFrame(req, line.now()).reply;
            if (reply) line.arrive(5ms, *reply);
        };
    }
    std::vector<std::uint8_t> functions() const {
        std::vector<std::uint8_t> out;
        for (const ByteArray& w : line.writes) out.push_back(w[1]);
        return out;
    }
    FakeRtuLine line;
    qm571sim::DeviceModel model;
    std::set<std::uint16_t> refuseReads, ignoreReads;
    bool silent = false;
};

const char* const kProfile = "[slave]\nparity = none\n[master1]\nbaud = 19200\n";

// The first register of each read the audit of kProfile sends.
std::vector<std::uint16_t> ReadStarts() {
    const auto entries = Entries(kProfile);
    std::vector<std::uint16_t> out;
    for (const auto& r : params::ReadRequests(1, audit::AuditedParameters(entries)))
        out.push_back(r.address);
    return out;
}

}  // namespace

TEST(AuditUnit, ResultFromWhatTheUnitAnswers) {
    const auto starts = ReadStarts();
    ASSERT_GE(starts.size(), 3u);
    const std::uint16_t sensorError = static_cast<std::uint16_t>(qm571::kTemperatureError);
    struct Case {
        const char* name;
        std::map<std::uint16_t, std::uint16_t> holds;  // registers in force
        std::optional<std::uint16_t> expectedId;
        std::set<std::uint16_t> refuse, ignore;
        bool silent;
        audit::Result result;
        std::vector<std::string> differs;
        std::string error;  // part of the error
    };
    const std::vector<Case> cases{
        {"matches", {{63, 19200}}, 23063, {}, {}, false, audit::Result::Ok, {}, ""},
        {"a sensor error is no fault of the settings",
         {{63, 19200}, {0, sensorError}},
         std::nullopt,
         {},
         {},
         false,
         audit::Result::Ok,
         {},
         ""},
        {"differs",
         {{20, 2}},
         std::nullopt,
         {},
         {},
         false,
         audit::Result::Differs,
         {"slave.parity", "master1.baud"},
         ""},
        {"another unit",
         {{63, 19200}, {33, 5}},
         23063,
         {},
         {},
         false,
         audit::Result::Swapped,
         {},
         "hardware id 5, the fleet file expects 23063"},
        {"refuses one group, the others still read",
         {{63, 19200}},
         std::nullopt,
         {starts[1]},
         {},
         false,
         audit::Result::Refused,
         {},
         "exception"},
        {"stops answering",
         {{63, 19200}},
         std::nullopt,
         {},
         {starts[1]},
         false,
         audit::Result::Partial,
         {},
         "no answer"},
        {"never answers", {}, std::nullopt, {}, {}, true, audit::Result::Silent, {}, "no answer"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Unit u(c.holds);
        u.refuseReads = c.refuse;
        u.ignoreReads = c.ignore;
        u.silent = c.silent;
        RtuMaster master(u.line, k9600, RtuOptions{100ms, 1});
        audit::UnitPlan plan{"u", "/dev/x", 1, c.expectedId, Entries(kProfile), {}};
        const audit::UnitResult r = audit::AuditUnit(master, plan);
        EXPECT_EQ(audit::ResultName(r.result), audit::ResultName(c.result));
        std::vector<std::string> differs;
        for (const auto& d : r.differences) differs.emplace_back(d.parameter->name);
        EXPECT_EQ(differs, c.differs);
        EXPECT_NE(r.error.find(c.error), std::string::npos) << r.error;
        // Reads only: never a write, never the enter-settings request.
        for (const std::uint8_t f : u.functions()) EXPECT_EQ(f, 0x03);
        if (c.result == audit::Result::Refused) {
            // Every group was asked for; the ones answered are kept.
            EXPECT_EQ(u.line.writes.size(), starts.size());
            EXPECT_TRUE(r.values.count(33));
        }
        if (c.result == audit::Result::Partial) {
            // Nothing more is asked of a unit that stopped answering.
            EXPECT_EQ(u.line.writes.size(), 1u + 2u);  // the first read, then two attempts
            EXPECT_TRUE(r.values.count(starts[0]));
        }
    }
}

TEST(AuditUnit, AStopBeforeTheNextRequestIsInterrupted) {
    Unit u(std::map<std::uint16_t, std::uint16_t>{{63, 19200}});
    RtuMaster master(u.line, k9600, RtuOptions{100ms, 1});
    audit::UnitPlan plan{"u", "/dev/x", 1, std::nullopt, Entries(kProfile), {}};
    const audit::UnitResult r =
        audit::AuditUnit(master, plan, [&] { return u.line.writes.size() >= 1; });
    EXPECT_EQ(r.result, audit::Result::Interrupted);
    EXPECT_EQ(u.line.writes.size(), 1u);
}

TEST(AuditRun, UnitsSharingALineRunInTurnOnOneConnection) {
    // Two units behind one line (stations 1 and 2, under two spellings of
    // its name), one on a line that does not open, one on a line of its own.
    std::mutex mutex;
    std::map<std::string, int> opens;
    std::map<std::string, std::vector<std::uint8_t>> stationsAsked;
    const auto entries = Entries(kProfile);
    const std::vector<audit::UnitPlan> plans{
        {"b1", "bus", 1, std::nullopt, entries, "line of bus"},
        {"gone", "gone", 1, std::nullopt, entries, {}},
        {"b2", "./bus", 2, std::nullopt, entries, "line of bus"},  // another spelling
        {"own", "own", 1, std::nullopt, entries, {}},
    };
    // Each line answers at stations 1 and 2 as two units on one bus.
    struct Bus : IRtuLine {
        FakeRtuLine line;
        qm571sim::DeviceModel one{{1, 2s}}, two{{2, 2s}};
        std::vector<std::uint8_t>* asked = nullptr;
        std::mutex* mutex = nullptr;
        Bus() {
            one.powerUp(line.now());
            two.powerUp(line.now());
            one.restore({false, {{63, 19200}}, {}});
            line.onWrite = [this](std::size_t, const ByteArray& req) {
                {
                    const std::lock_guard lock(*mutex);
                    asked->push_back(req[0]);
                }
                auto reply = (req[0] == 1 ? one : two).handleFrame(req, line.now()).reply;
                if (reply) line.arrive(5ms, *reply);
            };
        }
        bool write(const ByteArray& b) override { return line.write(b); }
        ByteArray takeInput() override { return line.takeInput(); }
        ByteArray discardInput() override { return line.discardInput(); }
        bool waitForInput(std::chrono::microseconds w) override { return line.waitForInput(w); }
        std::chrono::microseconds now() const override { return line.now(); }
    };
    audit::RunOptions options;
    options.jobs = 2;
    options.rtu = RtuOptions{100ms, 0};
    options.open = [&](const std::string& path) {
        audit::OpenedLine out;
        const std::lock_guard lock(mutex);
        ++opens[path];
        if (path == "gone") {
            out.error = "gone: Connection refused";
            return out;
        }
        auto bus = std::make_unique<Bus>();
        bus->asked = &stationsAsked[path];
        bus->mutex = &mutex;
        out.line = std::move(bus);
        out.timing = k9600;
        return out;
    };
    std::vector<std::size_t> told;
    options.progress = [&](std::size_t done, std::size_t total) {
        EXPECT_EQ(total, plans.size());
        told.push_back(done);
    };
    const auto results = audit::Run(plans, options);
    ASSERT_EQ(results.size(), 4u);
    EXPECT_EQ(results[0].result, audit::Result::Ok);
    EXPECT_EQ(results[1].result, audit::Result::Unreachable);
    EXPECT_EQ(results[1].error, "gone: Connection refused");
    EXPECT_EQ(results[2].result, audit::Result::Differs);  // station 2 holds 9600 on master1
    EXPECT_EQ(results[3].result, audit::Result::Ok);
    EXPECT_EQ(opens, (std::map<std::string, int>{{"bus", 1}, {"gone", 1}, {"own", 1}}));
    // Station 1 read whole before station 2 on the shared line.
    const auto& asked = stationsAsked["bus"];
    ASSERT_FALSE(asked.empty());
    const auto firstTwo = std::find(asked.begin(), asked.end(), 2);
    EXPECT_TRUE(std::all_of(asked.begin(), firstTwo, [](auto s) { return s == 1; }));
    EXPECT_TRUE(std::all_of(firstTwo, asked.end(), [](auto s) { return s == 2; }));
    ASSERT_FALSE(told.empty());
    EXPECT_EQ(told.back(), 4u);
}

// A line that does not open because the process has no descriptor left is
// the process's failure, not the unit's. With room for one open line, the
// two opens that fail while the first line is open wait for it to close and
// are tried again: every unit is read. With room for none, the audit ends,
// says why, and no unit is reported unreachable.
TEST(AuditRun, LinesShortOfDescriptorsWaitForOneToCloseOrEndTheAudit) {
    const auto entries = Entries(kProfile);
    const std::vector<audit::UnitPlan> plans{
        {"a", "a", 1, std::nullopt, entries, {}},
        {"b", "b", 1, std::nullopt, entries, {}},
        {"c", "c", 1, std::nullopt, entries, {}},
    };
    struct Counted : IRtuLine {
        Unit unit{{{63, 19200}}};
        std::mutex* mutex = nullptr;
        int* open = nullptr;
        ~Counted() override {
            const std::lock_guard lock(*mutex);
            --*open;
        }
        bool write(const ByteArray& b) override { return unit.line.write(b); }
        ByteArray takeInput() override { return unit.line.takeInput(); }
        ByteArray discardInput() override { return unit.line.discardInput(); }
        bool waitForInput(std::chrono::microseconds w) override {
            return unit.line.waitForInput(w);
        }
        std::chrono::microseconds now() const override { return unit.line.now(); }
    };
    for (const int room : {1, 0}) {
        SCOPED_TRACE(room);
        std::mutex mutex;
        std::condition_variable attempted;
        int open = 0, attempts = 0, refused = 0;
        bool granted = false;
        audit::RunOptions options;
        options.jobs = 3;
        options.rtu = RtuOptions{100ms, 0};
        options.open = [&](const std::string& path) {
            audit::OpenedLine out;
            std::unique_lock lock(mutex);
            ++attempts;
            attempted.notify_all();
            if (open >= room) {
                ++refused;
                out.error = path + ": Too many open files";
                out.outOfDescriptors = true;
                return out;
            }
            ++open;
            // The first line stays open until the other two have tried: the
            // opens run on fibers, so its wait lets the others go on.
            if (!std::exchange(granted, true)) {
                lock.unlock();
                const std::function<bool()> tried = [&] {
                    const std::lock_guard seen(mutex);
                    return attempts >= 3;
                };
                cooperative::Wait(-1, tried, [&](int) {
                    std::unique_lock blocked(mutex);
                    attempted.wait(blocked, [&] { return attempts >= 3; });
                    return true;
                });
                lock.lock();
            }
            auto line = std::make_unique<Counted>();
            line->mutex = &mutex;
            line->open = &open;
            out.line = std::move(line);
            out.timing = k9600;
            return out;
        };
        std::string why;
        const auto results = audit::Run(plans, options, &why);
        ASSERT_EQ(results.size(), 3u);
        if (room == 1) {
            EXPECT_TRUE(why.empty()) << why;
            EXPECT_GE(refused, 2);
            for (const audit::UnitResult& r : results) EXPECT_EQ(r.result, audit::Result::Ok);
        } else {
            EXPECT_TRUE(why.ends_with(": Too many open files")) << why;
            for (const audit::UnitResult& r : results) {
                EXPECT_EQ(r.result, audit::Result::Interrupted);
                EXPECT_TRUE(r.error.starts_with("not audited: ")) << r.error;
            }
        }
        EXPECT_EQ(open, 0);
    }
}

// A silent unit holds up nobody on another line: every line's wait yields to
// the other lines. The silent line's waits end only once the answering
// line has been read whole and closed, which can happen only if the lines
// run side by side on their fibers; a wait that blocked the thread instead
// is seen and fails the test rather than hang it.
TEST(AuditRun, ASilentLineWaitsWhileTheOthersAreRead) {
    const auto entries = Entries(kProfile);
    const std::vector<audit::UnitPlan> plans{
        {"quiet", "quiet", 1, std::nullopt, entries, {}},
        {"own", "own", 1, std::nullopt, entries, {}},
    };
    bool ownClosed = false, blocked = false, ownClosedBeforeQuietWoke = false;
    struct Line : IRtuLine {
        Unit unit{{{63, 19200}}};
        std::function<void()> closed;
        std::function<bool(std::chrono::microseconds)> wait;
        ~Line() override {
            if (closed) closed();
        }
        bool write(const ByteArray& b) override { return unit.line.write(b); }
        ByteArray takeInput() override { return unit.line.takeInput(); }
        ByteArray discardInput() override { return unit.line.discardInput(); }
        bool waitForInput(std::chrono::microseconds w) override {
            return wait ? wait(w) : unit.line.waitForInput(w);
        }
        std::chrono::microseconds now() const override { return unit.line.now(); }
    };
    audit::RunOptions options;
    options.jobs = 2;
    options.rtu = RtuOptions{100ms, 0};
    options.open = [&](const std::string& path) {
        audit::OpenedLine out;
        auto line = std::make_unique<Line>();
        if (path == "own") {
            line->closed = [&] { ownClosed = true; };
        } else {
            line->unit.silent = true;
            Line* self = line.get();
            line->wait = [&, self](std::chrono::microseconds w) {
                const std::function<bool()> afterOwn = [&] { return ownClosed; };
                cooperative::Wait(-1, afterOwn, [&](int) {
                    blocked = true;
                    return false;
                });
                ownClosedBeforeQuietWoke = ownClosed;
                return self->unit.line.waitForInput(w);
            };
        }
        out.line = std::move(line);
        out.timing = k9600;
        return out;
    };
    const auto results = audit::Run(plans, options);
    ASSERT_EQ(results.size(), 2u);
    EXPECT_FALSE(blocked);
    EXPECT_TRUE(ownClosedBeforeQuietWoke);
    EXPECT_EQ(results[0].result, audit::Result::Silent);
    EXPECT_EQ(results[1].result, audit::Result::Ok);
}
