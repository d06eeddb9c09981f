// The batch: configures unit after unit on one line without a keypress. For
// each unit it waits until one takes the enter-settings request (sent every
// 500 ms), reads its hardware id, writes the profile, waits for the power
// cycle that puts the settings into force, reads every profile parameter back
// and compares, records one report row, and waits until the unit has been
// silent (switched off or unplugged) before it waits for the next.
//
// Silent means: no answer for longer than any answer may take, that is the
// master's time-out plus the round trip the line measured, plus the 500 ms
// between two requests, and at least Settings::goneAfter. An answer that
// comes late (after the next request went out) counts as an answer: over a
// slow device server's network a unit that answers is never taken for gone.
//
// It cannot tell two units apart (the hardware id is a random number, not a
// serial number): a unit switched off and on again is the next unit. But
// within one batch a hardware id gets one row while no power cycle of it is
// seen: a unit that takes settings mode again under the id of a row already
// written, with no silence on the line after an answer since that row (a
// unit still in settings mode after an interrupted write takes it again; a
// line that came back and stayed silent proves nothing), is not configured
// again but asked to be switched off and on.
//
// No output of its own: it runs on the Modbus master it is given (the line,
// its clock, its frames) and tells an Observer what happens; qm571ctl prints
// lines and JSON from that, the window's unit sheet shows a big status text.
// Both write the same report row through the `record` function.
#pragma once

#include <QString>
#include <QStringList>
#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "modbus/unit_ops.h"

namespace qm571 {

namespace batch {

// What became of a unit, as its report row says.
enum class Result {
    Ok,            // written, restarted, every value read back as the profile's
    Differs,       // written and restarted, some value read back differs
    WriteRefused,  // took settings mode, then refused a write
    Lost,          // stopped answering during the write or before the read back
    Interrupted,   // the unit in hand was not finished: the batch was stopped,
                   // or the line (a device server's connection) went away
};
inline constexpr std::array kResults{Result::Ok, Result::Differs, Result::WriteRefused,
                                     Result::Lost, Result::Interrupted};
// The report's word for a result: "ok", "differs", "write-refused", "lost",
// "interrupted".
QString ResultName(Result result);

enum class State {
    WaitingForUnit,     // the enter-settings request every 500 ms
    SwitchOffAndOn,     // a unit answers but refuses settings mode: on for too long
    UnitAgain,          // a unit recorded in this batch took settings mode again
                        // without being switched off and on: it is to be, or unplugged
    Writing,            // a unit took settings mode: its id is read, the profile written
    WaitingForRestart,  // written: the unit is to be switched off and on
    ReadingBack,        // restarted: every profile parameter is read back
    WaitingToLeave,     // recorded: waiting for it to be switched off or unplugged
};

// Where the unit in hand ended early.
enum class Step { ReadId, Write, Restart, ReadBack };

struct Unit {
    long long seq = 0;
    QString time;  // local time, with its offset, when the unit took settings mode
    std::optional<std::uint16_t> hardwareId;
    Result result = Result::Lost;
    unit::WriteOutcome write;                        // what the write did
    std::optional<params::RegisterValues> readBack;  // verified: what was read back
    std::vector<unit::Difference> differences;       // verified: where it differs
};

class Observer {
public:
    virtual ~Observer() = default;
    // The batch entered `state`. `seq` is the unit in hand, or the number
    // the next unit will get while waiting for one.
    virtual void stateChanged(State /*state*/, long long /*seq*/) {}
    // Before each request of a wait (for a unit, the restart, the leaving);
    // `secondsLeft` of the restart wait, 0 for the others, which have no end.
    virtual void waitTick(State /*state*/, long long /*seq*/, long long /*secondsLeft*/) {}
    // The unit in hand took settings mode and its hardware id was read: it
    // is written next.
    virtual void unitIdentified(const Unit& /*unit*/) {}
    // The write of the unit in hand ended (unit.write tells how far it
    // got): each entry's fate is known.
    virtual void unitWritten(const Unit& /*unit*/) {}
    // A step of the unit in hand did not complete. `result` is the request's
    // (null when a wait ran out); `request` the read that failed (ReadId,
    // ReadBack). Write: also when the batch was stopped between two writes
    // (unit.write tells what was written).
    virtual void stepFailed(Step /*step*/, const Unit& /*unit*/, const RtuResult* /*result*/,
                            const rtu::Request* /*request*/) {}
    // The unit is recorded (its row is on the disk) and counted.
    virtual void unitDone(const Unit& /*unit*/) {}
    // A unit took settings mode under the hardware id of `recorded`, a unit
    // recorded in this batch, and no power cycle was seen since: it is not
    // configured again. The batch then waits in UnitAgain (its `seq` is
    // recorded.seq) until the unit is silent.
    virtual void unitAgain(const Unit& /*recorded*/) {}
    // The line went away (`why`): it is opened again every second.
    virtual void reconnecting(const std::string& /*why*/) {}
    // It is back; the batch goes on where it was.
    virtual void reconnected() {}
};

struct Settings {
    std::uint8_t station = 0;
    QString port;                    // for the report rows
    long long firstSeq = 1;          // the first unit's number (the report's rows go on)
    std::optional<long long> units;  // stop after this many; unset: until stopped
    std::chrono::microseconds restartWait = std::chrono::seconds(60);
    // How long a unit must stay silent at least to count as gone: longer
    // than a refused or slow answer, short enough not to keep the technician
    // waiting. The master's time-out, the line's round trip and the time
    // between two requests lengthen it (see silentFor()).
    std::chrono::microseconds goneAfter = std::chrono::seconds(1);
    // A line that went away (a device server's connection, an adapter
    // pulled out) is opened again for this long before the batch ends.
    std::chrono::microseconds reconnectFor = std::chrono::seconds(60);
};

enum class End {
    UnitsDone,     // Settings::units were configured
    Stopped,       // `stop` said so (the unit in hand recorded as interrupted)
    PortFailed,    // the port is gone and did not come back within Settings::reconnectFor
    RecordFailed,  // a report row could not be stored: the batch stops
};

struct Outcome {
    End end = End::Stopped;
    long long done = 0;  // units recorded
    std::map<Result, long long> counts;
    bool allOk() const { return Count(Result::Ok) == done; }
    long long Count(Result r) const {
        const auto it = counts.find(r);
        return it == counts.end() ? 0 : it->second;
    }
    // PortFailed: the write that failed, and the state it failed in.
    std::optional<RtuResult> portFailure;
    State failedIn = State::WaitingForUnit;
    // RecordFailed: why, and the unit that is not recorded.
    QString recordError;
    Unit unrecorded;
};

// The report's columns: seq, time, port, hardware_id, result, differs, then
// every profile parameter by name.
QStringList ReportHeader(std::span<const profile::Entry> entries);
// A unit's row: the differing parameters space-separated, and every profile
// parameter as read back (empty when not verified).
QStringList ReportRow(const Unit& unit, const QString& port,
                      std::span<const profile::Entry> entries);
// Whether `fields` make a whole row of that report: each cell passes its
// column's check (a number, a time with its offset, a port, a hardware id, a
// result, the names of profile parameters, and each parameter's value as the
// batch writes it, or empty). A row cut short fails one, but for a value cut
// at a place where a shorter value would pass ("192" of "19200").
bool ReportRowIsWhole(std::span<const profile::Entry> entries, const QStringList& fields);
// Local time with its offset from UTC, "2026-12-13T21:40:05+01:00".
QString LocalTimestamp();

class Batch {
public:
    // Stores a row; false, with why, when it could not. The store may
    // renumber the row (its first field) to follow the rows already stored;
    // the unit then takes that number.
    using Record = std::function<bool(QStringList& row, QString* why)>;

    // `stop` is asked before every request (between two frames); the
    // master's own stop is the caller's to set. `wallClock` stamps the units.
    Batch(RtuMaster& master, std::vector<profile::Entry> entries, Settings settings, Record record,
          Observer& observer, unit::Stop stop, std::function<QString()> wallClock = LocalTimestamp);

    Outcome run();
    // Counts so far (for an observer's running count).
    const std::map<Result, long long>& counts() const { return out_.counts; }
    long long done() const { return out_.done; }

private:
    bool stopped() const { return stop_ && stop_(); }
    void setState(State state, long long seq);
    // A wait's tick: false once stopped.
    bool tick(long long seq, long long secondsLeft);
    std::optional<RtuResult> waitForUnit(long long seq);
    // The unit's hardware id, then (unless it is a unit recorded in this batch
    // that has not been switched off and on: false) the rest.
    bool configure(Unit& unit);
    // Asks the hardware id in `state` until the line has been silent for
    // silentFor(): the last (unanswered) result, a WriteFailed, or nothing
    // when stopped.
    std::optional<RtuResult> waitToLeave(State state, long long seq);
    // waitToLeave, opening the line again when it goes away: false when the
    // batch ends (out_ says why).
    bool waitUntilGone(State state, long long seq);
    // How long no answer means that no unit is there.
    std::chrono::microseconds silentFor();
    // After each request of a wait: what the line answered, and whether it
    // has now been silent for silentFor() (the units on it are gone).
    bool heardOrSilent(const RtuResult& r);
    // After `failure` (WriteFailed): the line opened again, or the batch
    // ends with PortFailed in `state` (false).
    bool reconnect(const RtuResult& failure, State state);
    void noteLost(const std::optional<RtuResult>& r) {
        if (r && r->outcome == RtuOutcome::WriteFailed) lostBy_ = r;
    }

    RtuMaster& master_;
    std::vector<profile::Entry> entries_;
    Settings settings_;
    Record record_;
    Observer& observer_;
    unit::Stop stop_;
    std::function<QString()> wallClock_;
    std::optional<State> state_;
    Outcome out_;
    // The request of the unit in hand that found the line gone.
    std::optional<RtuResult> lostBy_;
    // The line's clock when it was opened (again), and when something last
    // answered on it since.
    std::chrono::microseconds connectedAt_{0};
    std::chrono::microseconds waitStart_{0};  // the present wait began
    std::optional<std::chrono::microseconds> heardAt_;
    // The units recorded since the line was last silent after an answer:
    // no power cycle of them has been seen.
    std::map<std::uint16_t, Unit> notCycled_;
};

}  // namespace batch

}  // namespace qm571
