/*
 * Runs whole-unit Modbus sequences over an RtuMaster. Reads and writes follow one shape: check
 * `stop`, transact one request, keep the failure, report progress, and return an outcome struct.
 * WriteFates and AfterWrite interpret a finished WriteOutcome, and Differences compares read
 * values with a profile. EveryHalfSecond and Reconnect pace themselves by the line's now().
 */
#include "modbus/unit_ops.h"

#include <algorithm>

namespace qm571 {

namespace unit {

using namespace std::chrono;

std::vector<const params::Parameter*> SettableParameters() {
    std::vector<const params::Parameter*> out;
    for (const params::Parameter& p : params::AllParameters())
        if (p.writable) out.push_back(&p);
    return out;
}

ReadOutcome ReadParameters(RtuMaster& master, std::uint8_t station,
                           std::span<const params::Parameter* const> wanted, const Stop& stop,
                           const std::function<void(std::size_t, std::size_t)>& afterEach,
                           const ReadOn& readOn) {
    ReadOutcome out;
    const std::vector<rtu::Request> requests = params::ReadRequests(station, wanted);
    for (std::size_t i = 0; i < requests.size(); ++i) {
        // This check comes before each request, so a stop returns the values collected so far,
        // with `stopped` set and no failure.
        if (stop && stop()) {
            out.stopped = true;
            return out;
        }
        const RtuResult r = master.transact(requests[i]);
        if (!r.ok()) {
            if (!out.failure) {
                out.failure = r;
                out.failed = requests[i];
            }
            // When readOn agrees, the failed request adds no values and gets no afterEach call, so
            // the count jumps over it: request 1 ok gives 1, request 2 fails, request 3 ok gives
            // 3.
            if (readOn && readOn(requests[i], r)) continue;
            return out;
        }
        params::Collect(requests[i], r.reply, out.values);
        if (afterEach) afterEach(i + 1, requests.size());
    }
    return out;
}

WriteOutcome WriteEntries(RtuMaster& master, std::uint8_t station,
                          std::span<const profile::Entry> entries, const Stop& stop,
                          const std::function<void(std::size_t)>& afterEach) {
    WriteOutcome out;
    for (const profile::Entry& e : entries) {
        if (stop && stop()) {
            out.stopped = true;
            return out;
        }
        const auto request =
            e.parameter ? params::WriteRequest(station, *e.parameter, e.words) : std::nullopt;
        RtuResult r;
        if (request) {
            r = master.transact(*request);
        } else {
            // Entries come from the profile reader, which only passes values
            // that have a write; say so plainly if one ever does not.
            r.outcome = RtuOutcome::WriteFailed;
            r.message = "no write request for this parameter";
        }
        // The first failure ends the writes, so `written` is also the index of the failed entry,
        // which WriteFates uses.
        if (!r.ok()) {
            out.failure = r;
            return out;
        }
        ++out.written;
        if (afterEach) afterEach(out.written);
    }
    return out;
}

std::vector<WriteFate> WriteFates(const WriteOutcome& out, std::size_t entries) {
    std::vector<WriteFate> fates(entries, WriteFate::NotSent);
    const std::size_t written = std::min(out.written, entries);
    std::fill_n(fates.begin(), written, WriteFate::Written);
    // Example: with 5 entries, 2 written and an exception, the fates are Written, Written,
    // Refused, NotSent, NotSent. A failure that was never sent, or a stop, leaves entry 2 NotSent.
    if (out.failure && written < entries) {
        if (out.failure->outcome == RtuOutcome::Exception)
            fates[written] = WriteFate::Refused;
        else if (out.failure->sent)
            fates[written] = WriteFate::Unanswered;
    }
    return fates;
}

LeftWith AfterWrite(const WriteOutcome& out) {
    // Example: 3 written and then exception 04 gives Mixed; none written and exception 04 gives
    // NoMix; a stop after 2 gives MaybeMixed.
    if (out.ok()) return LeftWith::NoMix;
    const bool refused = out.failure && out.failure->outcome == RtuOutcome::Exception;
    if (refused && RefusedOutsideSettingsMode(*out.failure) && out.written > 0)
        return LeftWith::Mixed;
    // An exception other than 04 after some writes still gives MaybeMixed through `written`. An
    // unsent failure with nothing written gives NoMix.
    const bool unanswered = out.failure && !refused && out.failure->sent;
    return out.written > 0 || unanswered ? LeftWith::MaybeMixed : LeftWith::NoMix;
}

std::optional<RtuResult> EveryHalfSecond(RtuMaster& master, const rtu::Request& request,
                                         microseconds wait,
                                         const std::function<bool(long long)>& beforeEach,
                                         const std::function<bool(const RtuResult&)>& done) {
    // Every 500 ms, so that a device powered up at any moment receives the
    // request well inside its two-second window.
    constexpr microseconds kPeriod = 500ms;
    IRtuLine& line = master.line();
    // The deadline and the slot bounds are absolute times on the line's clock, so time spent in
    // attempt and pause counts against `wait`.
    const microseconds deadline = line.now() + wait;
    // The time the request frame itself takes on the wire. For example, 8 bytes at 1000 µs per
    // character is 8 ms, subtracted from each slot's answer wait.
    const microseconds onLine =
        master.timing().character * static_cast<long long>(request.frame.size());
    while (line.now() < deadline) {
        const microseconds sentAt = line.now();
        // Adding 999 ms before truncating to whole seconds rounds up: 2.3 s left reports 3, and
        // exactly 2 s reports 2.
        if (beforeEach && !beforeEach(duration_cast<seconds>(deadline - sentAt + 999ms).count()))
            return std::nullopt;
        // Over a slow network an answer comes after the next request has
        // gone out: it is still this request's, and the attempt that is
        // waiting then takes it. The last attempt waits for whatever may
        // still come, so that an answer on its way at the end is not missed.
        const microseconds allowance = AnswerAllowance(master);
        const microseconds next = std::min(sentAt + kPeriod, deadline);
        // Example: a 500 ms slot minus 8 ms on the wire gives 492 ms. The 1 ms floor keeps the
        // wait positive when the deadline cuts a slot short.
        microseconds answerWait = std::max(next - sentAt - onLine, microseconds(1000));
        if (next == deadline) answerWait = std::max(answerWait, allowance);
        const RtuResult r = master.attempt(request, answerWait, allowance);
        if (done(r)) return r;
        master.pause(next);
    }
    return std::nullopt;
}

microseconds AnswerAllowance(RtuMaster& master) {
    return duration_cast<microseconds>(master.options().timeout + master.line().roundTrip());
}

bool Reconnect(RtuMaster& master, microseconds within, const Stop& stop,
               const std::function<void(const std::string&)>& failedTry) {
    constexpr microseconds kEvery = 1s;
    // In short slices, so that a stop is seen at once.
    constexpr microseconds kSlice = 100ms;
    IRtuLine& line = master.line();
    if (!line.reopenable()) return false;
    const microseconds deadline = line.now() + within;
    while (true) {
        // Each round first waits up to a second, or until the deadline if that is sooner, before
        // it tries to reopen. With a zero `within`, one try is made at once.
        const microseconds next = line.now() + kEvery;
        while (line.now() < std::min(next, deadline)) {
            if (stop && stop()) return false;
            // Waits in slices of at most 100 ms and throws away whatever input arrives meanwhile.
            line.waitForInput(std::min(kSlice, std::min(next, deadline) - line.now()));
            line.takeInput();
        }
        if (stop && stop()) return false;
        std::string why;
        if (line.reopen(why)) return true;
        if (failedTry) failedTry(why);
        if (line.now() >= deadline) return false;
    }
}

bool RefusedOutsideSettingsMode(const RtuResult& r) {
    return r.outcome == RtuOutcome::Exception &&
           r.reply.exceptionCode == rtu::kExceptionNotInSettingsMode;
}

// Gives nothing both for an entry without a parameter and when WriteRequest builds no request for
// its value.
std::optional<rtu::Request> RestartProbe(std::uint8_t station, const profile::Entry& first) {
    if (!first.parameter) return std::nullopt;
    return params::WriteRequest(station, *first.parameter, first.words);
}

bool EndsRestartWait(const RtuResult& r) {
    return RefusedOutsideSettingsMode(r) || r.outcome == RtuOutcome::WriteFailed;
}

std::vector<Difference> Differences(std::span<const profile::Entry> entries,
                                    const params::RegisterValues& values) {
    std::vector<Difference> out;
    for (const profile::Entry& e : entries) {
        // Entries without a parameter are skipped. A parameter whose registers were not read is
        // still reported, with no device value.
        if (!e.parameter) continue;
        const auto words = params::WordsOf(*e.parameter, values);
        if (words && *words == e.words) continue;
        out.push_back({e.parameter, words, e.words});
    }
    return out;
}

}  // namespace unit

}  // namespace qm571
