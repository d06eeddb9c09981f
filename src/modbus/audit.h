// The fleet audit: every unit of a plant read and compared with its profile,
// reads only. A unit is read by the unit operations (unit_ops.h) on a master
// of its own line; it is never written and never sent the enter-settings
// request, so running units are audited without being touched.
//
// Concurrency: one fiber per open line (cooperative.h), at most `jobs` at
// once, all on the calling thread. Each fiber runs the same blocking master
// and unit operations as `get`; its waits yield to one scheduler that runs
// Qt's event loop, so units on different lines are read at the same time
// and a silent one holds up nobody else. Units that share a line (one local
// port, or one device server's URL, with several stations behind it, under
// whatever spelling: UnitPlan::line) run one after another on one
// connection, since one RS-485 segment carries one request at a time.
#pragma once

#include <QString>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "modbus/rtu_master.h"
#include "modbus/unit_ops.h"
#include "protocol/parameters.h"
#include "protocol/profile.h"

namespace qm571 {

namespace audit {

enum class Result { Ok, Differs, Swapped, Unreachable, Silent, Refused, Partial, Interrupted };
inline constexpr Result kResults[] = {Result::Ok,          Result::Differs,    Result::Swapped,
                                      Result::Unreachable, Result::Silent,     Result::Refused,
                                      Result::Partial,     Result::Interrupted};
// "ok", "differs", "swapped", "unreachable", "silent", "refused", "partial",
// "interrupted".
std::string_view ResultName(Result r);

struct UnitPlan {
    std::string name;
    std::string path;  // what is opened: a device path or a device server's URL
    std::uint8_t station = 0;
    std::optional<std::uint16_t> expectedId;
    std::vector<profile::Entry> entries;  // the profile
    // The line `path` leads to (LineKey): units with one line share one
    // connection. Empty: the path itself.
    std::string line;
};

struct UnitResult {
    Result result = Result::Interrupted;
    params::RegisterValues values;              // every register that was read
    std::vector<unit::Difference> differences;  // of the parameters read, in profile order
    std::string error;  // why, in English, for a result other than ok and differs
};

// The parameters an audit reads for `entries`: the profile's, then the
// hardware id and both temperatures.
std::vector<const params::Parameter*> AuditedParameters(std::span<const profile::Entry> entries);

// Reads the unit's profile parameters, hardware id and temperatures and
// tells what it found. A refused or garbled group does not stop the reads
// (the others are still read); no answer does. `stop` is asked before each
// request: a stop gives Interrupted.
UnitResult AuditUnit(RtuMaster& master, const UnitPlan& unit, const unit::Stop& stop = {});

// A line opened for a unit; `line` null with `error` when it did not open.
struct OpenedLine {
    std::unique_ptr<IRtuLine> line;
    RtuTiming timing{};
    std::string error;
    // The failure is this process's, not the line's: it has no file
    // descriptor left. The line is tried again once another line closes.
    bool outOfDescriptors = false;
};

struct RunOptions {
    // Lines open at once: enough that a plant of a thousand ports is read
    // in one wave.
    int jobs = kDefaultJobs;
    static constexpr int kDefaultJobs = 1024;
    RtuOptions rtu;
    // Opens a path, on the line's fiber: its waits (connecting, a Telnet
    // negotiation) let the other lines go on.
    std::function<OpenedLine(const std::string& path)> open;
    // Asked between requests: true ends the audit.
    unit::Stop stop;
    // Called on a unit's fiber with its master before its first request
    // (may be empty), e.g. to show its frames.
    std::function<void(RtuMaster&, const UnitPlan&)> attach;
    // Called outside every fiber whenever more units are done.
    std::function<void(std::size_t done, std::size_t total)> progress;
};

// Audits every unit and gives their results in the order of `units`. Runs
// on the calling thread (its event loop, when it has one, serves the lines)
// until every unit is done.
//
// A line that does not open for want of file descriptors is no result of
// its unit's: it waits until another line of the audit has closed and is
// tried again. When no other line is open to close, the audit ends there:
// `localError` (when given) says why, and the units not done are
// Interrupted.
std::vector<UnitResult> Run(std::span<const UnitPlan> units, const RunOptions& options,
                            std::string* localError = nullptr);

}  // namespace audit

}  // namespace qm571
