// Whole-unit operations on the Modbus master, without any output: read a set
// of parameters, write a profile's entries in order, repeat a request every
// 500 ms until the device gives the wanted answer, notice the restart that
// puts written settings into force, and compare what the device holds with a
// profile. qm571ctl prints around them; the window's unit sheet shows them in
// its table. Every loop asks `stop` before each request, so a caller on
// another thread can end it between two frames.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "modbus/rtu_master.h"
#include "protocol/parameters.h"
#include "protocol/profile.h"

namespace qm571 {

namespace unit {

// True when the caller wants the loop to end before its next request.
using Stop = std::function<bool()>;

// The parameters a profile can hold, in profile order.
std::vector<const params::Parameter*> SettableParameters();

struct ReadOutcome {
    params::RegisterValues values;     // what the answered requests held
    std::optional<RtuResult> failure;  // the request that got no good answer
    rtu::Request failed;               // with failure: that request
    bool stopped = false;              // `stop` ended the reads
    bool ok() const { return !failure && !stopped; }
};
// Reads the registers of `wanted` with as few requests as practical, in
// address order; a request without a good answer ends the reads unless
// `readOn` (may be empty), told of it, says to go on. `failure` and `failed`
// keep the first such request. `afterEach` (may be empty) is told the count
// of requests answered and their total.
using ReadOn = std::function<bool(const rtu::Request& request, const RtuResult& result)>;
ReadOutcome ReadParameters(
    RtuMaster& master, std::uint8_t station, std::span<const params::Parameter* const> wanted,
    const Stop& stop = {},
    const std::function<void(std::size_t done, std::size_t total)>& afterEach = {},
    const ReadOn& readOn = {});

struct WriteOutcome {
    std::size_t written = 0;           // entries [0, written) were written and echoed
    std::optional<RtuResult> failure;  // the write of entries[written] failed so
    bool stopped = false;              // `stop` ended the writes before entries[written]
    bool ok() const { return !failure && !stopped; }
};
// Writes the entries in order, one request each (a baud rate as one write of
// its register pair); the first failure ends the writes, so the entries after
// it are not sent. `afterEach` is told the count written so far.
WriteOutcome WriteEntries(RtuMaster& master, std::uint8_t station,
                          std::span<const profile::Entry> entries, const Stop& stop = {},
                          const std::function<void(std::size_t written)>& afterEach = {});

// What became of each entry of a write that WriteEntries ended as `out`:
// echoed, refused with an exception, sent without an answer (the device may
// or may not have taken it), or never sent.
enum class WriteFate { Written, Refused, Unanswered, NotSent };
std::vector<WriteFate> WriteFates(const WriteOutcome& out, std::size_t entries);

// What a unit runs after its next power-up once a write ended early.
enum class LeftWith {
    NoMix,       // the write completed, or nothing reached the device
    MaybeMixed,  // some writes reached it (or may have): a mix of old and new
    Mixed,       // it took writes, then refused one with exception 04: it
                 // left settings mode part way (restarted) and runs a mix
};
LeftWith AfterWrite(const WriteOutcome& out);

// How long an answer may take on the master's line: its time-out, plus the
// round trip the line measured (a device server's network).
std::chrono::microseconds AnswerAllowance(RtuMaster& master);

// Sends `request` every 500 ms (one attempt each, no retries) until `done`
// accepts an attempt's result, `wait` has passed or `beforeEach` (given the
// whole seconds left, rounded up) says no. An answer slower than 500 ms (a
// device server's network) is taken by a later attempt, each try's answer
// being known for AnswerAllowance; the last attempt waits that long for
// one, past `wait` when need be. Whatever comes between two attempts is
// dropped (RtuMaster::lastAnswered counts it). The accepted result, or
// nothing.
std::optional<RtuResult> EveryHalfSecond(
    RtuMaster& master, const rtu::Request& request, std::chrono::microseconds wait,
    const std::function<bool(long long secondsLeft)>& beforeEach,
    const std::function<bool(const RtuResult&)>& done);

// After the line went away (a request ended in WriteFailed): opens it again
// once a second until it is back (true), or `stop` says so or `within` has
// passed (false). `failedTry` (may be empty) is told why each try failed.
bool Reconnect(RtuMaster& master, std::chrono::microseconds within, const Stop& stop,
               const std::function<void(const std::string&)>& failedTry = {});

// A request the device refused because it is not in settings mode: the
// device answers exception 04 to a write (and to the enter-settings request)
// outside the two seconds after power-up.
bool RefusedOutsideSettingsMode(const RtuResult& r);

// Noticing the restart. Until the device is powered off and on it is still
// in settings mode and takes a write of a profile's first value again (the
// value it already holds pending, so nothing changes); once restarted it
// refuses that write with exception 04. No answer means it is off or still
// starting. The probe is that write; nothing for an entry without one.
std::optional<rtu::Request> RestartProbe(std::uint8_t station, const profile::Entry& first);
// True for the answer that shows the restart, and for a port that is gone
// (the wait cannot go on).
bool EndsRestartWait(const RtuResult& r);

// A parameter whose value in the device is not the profile's.
struct Difference {
    const params::Parameter* parameter = nullptr;
    std::optional<params::Words> device;  // nothing when its registers were not read
    params::Words profile;
};
// The entries whose registers in `values` differ from the entry, in entry order.
std::vector<Difference> Differences(std::span<const profile::Entry> entries,
                                    const params::RegisterValues& values);

}  // namespace unit

}  // namespace qm571
