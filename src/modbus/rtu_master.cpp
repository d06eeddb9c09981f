#include "modbus/rtu_master.h"

#include <QLoggingCategory>
#include <algorithm>
#include <cmath>

#include "protocol/plain_text.h"
#include "serial/serial_log.h"
#include "text/escape.h"

namespace qm571 {

// qm571.serial.rtu: requests, answers and retries of the Modbus master; the
// frames themselves in hex at debug level.
Q_LOGGING_CATEGORY(lcRtu, "qm571.serial.rtu", QtWarningMsg)

using namespace std::chrono;

namespace {

// The longest Modbus RTU frame: what a line that never falls quiet is read
// for before the attempt gives up on it.
constexpr std::size_t kMaxFrameCharacters = 256;

}  // namespace

RtuTiming TimingOf(int rate, int dataBits, bool parity, int stopBits) {
    const int bits = 1 + dataBits + (parity ? 1 : 0) + stopBits;
    const double us = rate > 0 ? bits * 1e6 / rate : 0.0;
    const auto character = microseconds(static_cast<long long>(std::ceil(us)));
    const auto silence =
        std::max(microseconds(static_cast<long long>(std::ceil(us * 3.5))), microseconds(1750));
    return {character, silence, microseconds::zero()};
}

RtuMaster::RtuMaster(IRtuLine& line, RtuTiming timing, RtuOptions options)
    : line_(line), timing_(timing), options_(options) {}

void RtuMaster::observe(FrameDirection d, const ByteArray& bytes, std::string_view note) {
    qCDebug(lcRtu).noquote() << (d == FrameDirection::Sent       ? "sent"
                                 : d == FrameDirection::Received ? "received"
                                                                 : "dropped")
                             << HexDump(bytes) << QString::fromUtf8(note.data(), note.size());
    if (observer_) observer_(d, bytes, line_.now(), note);
}

RtuMaster::ReadOn RtuMaster::readOn(const rtu::Request& request, const ByteArray& received) {
    // The rest of a bad answer would otherwise arrive during the next
    // attempt; read until the line is quiet, or for the length of the
    // longest frame when it never is. Line noise in front of an intact
    // answer makes a bad answer too, until the answer is in: when the bytes
    // end with a whole, well-formed answer it is taken at once.
    // A flooding line delivers far more than a frame in that time: only the
    // first frame's worth is kept for the log, the rest is counted, and the
    // search for an answer looks only at the last bytes.
    const auto limit =
        line_.now() + timing_.character * static_cast<long long>(kMaxFrameCharacters);
    ReadOn out;
    ByteArray head(received.begin(), received.begin() + static_cast<long>(std::min(
                                                            received.size(), kMaxFrameCharacters)));
    ByteArray window = received;
    std::size_t total = received.size();
    const auto keepFirst = [](ByteArray& into, const ByteArray& more) {
        const std::size_t room = kMaxFrameCharacters - std::min(into.size(), kMaxFrameCharacters);
        into.insert(into.end(), more.begin(),
                    more.begin() + static_cast<long>(std::min(room, more.size())));
    };
    std::optional<std::size_t> at = rtu::AnswerAtEnd(request, window);
    while (!at && line_.now() < limit && line_.waitForInput(timing_.silence + timing_.delivery)) {
        const ByteArray more = take();
        total += more.size();
        out.restTotal += more.size();
        keepFirst(out.rest, more);
        keepFirst(head, more);
        window.insert(window.end(), more.begin(), more.end());
        if (window.size() > 2 * kMaxFrameCharacters)
            window.erase(window.begin(), window.end() - static_cast<long>(kMaxFrameCharacters));
        at = rtu::AnswerAtEnd(request, window);
    }
    if (at) {
        out.answer = ByteArray(window.begin() + static_cast<long>(*at), window.end());
        out.beforeTotal = total - out.answer->size();
        out.before.assign(head.begin(),
                          head.begin() + static_cast<long>(std::min(head.size(), out.beforeTotal)));
    }
    return out;
}

std::string RtuMaster::countNote(const std::string& what, std::size_t shown, std::size_t total) {
    if (total > shown)
        return what + ", the first " + std::to_string(shown) + " of " +
               qm571::text::Count(static_cast<long long>(total), "byte", "bytes");
    return what;
}

ByteArray RtuMaster::take() {
    ByteArray got = line_.takeInput();
    if (!got.empty()) lastInput_ = line_.now();
    return got;
}

std::vector<RtuMaster::Pending>::iterator RtuMaster::ownerOf(const ByteArray& frame) {
    const auto now = line_.now();
    return std::find_if(pending_.begin(), pending_.end(), [&](const Pending& p) {
        if (p.windowEnd <= now) return false;
        const rtu::ReplyError e = rtu::CheckReply(p.request, frame).error;
        return e == rtu::ReplyError::None || e == rtu::ReplyError::Exception;
    });
}

void RtuMaster::dropUntilQuiet(ByteArray first, microseconds quiet, std::string_view note) {
    const auto limit =
        line_.now() + timing_.character * static_cast<long long>(kMaxFrameCharacters);
    ByteArray kept = std::move(first);
    std::size_t total = kept.size();
    while (line_.now() < limit && lastInput_ && line_.now() - *lastInput_ < quiet &&
           line_.waitForInput(quiet - (line_.now() - *lastInput_))) {
        const ByteArray more = take();
        total += more.size();
        const std::size_t room = kMaxFrameCharacters - std::min(kept.size(), kMaxFrameCharacters);
        kept.insert(kept.end(), more.begin(),
                    more.begin() + static_cast<long>(std::min(room, more.size())));
    }
    if (total == 0) return;
    const auto owner = total == kept.size() ? ownerOf(kept) : pending_.end();
    if (owner != pending_.end()) {
        pending_.erase(owner);
        lastAnswered_ = line_.now();
        observe(FrameDirection::Dropped, kept, "a late answer to an earlier request");
    } else {
        observe(FrameDirection::Dropped, kept, countNote(std::string(note), kept.size(), total));
    }
}

namespace {

// True when an answer to `a` would pass for an answer to `b`: reads of as many
// registers (their answers name no register), or writes of as many registers
// from the same one (the 10 echo names no value). A 06 echo repeats its
// request whole, so it passes for no other.
bool Confusable(const rtu::Request& a, const rtu::Request& b) {
    if (a.frame == b.frame || a.station != b.station || a.function != b.function) return false;
    if (a.function == 0x03) return a.count == b.count;
    if (a.function == 0x10) return a.address == b.address && a.count == b.count;
    return false;
}

}  // namespace

bool RtuMaster::waitOut(const std::function<bool(const Pending&)>& awaited, bool stoppable,
                        std::string_view note) {
    while (true) {
        const auto now = line_.now();
        std::optional<microseconds> until;
        for (const Pending& p : pending_)
            if (p.windowEnd > now && awaited(p))
                until = std::max(until.value_or(p.windowEnd), p.windowEnd);
        if (!until || !line_.lost().empty()) return true;
        if (stoppable && stop_ && stop_()) return false;
        // In slices, so that a request to stop is seen soon.
        if (line_.waitForInput(std::min<microseconds>(*until - now, 100ms)))
            dropUntilQuiet(take(), timing_.silence + timing_.delivery, note);
    }
}

bool RtuMaster::answerAwaited() const {
    const auto now = line_.now();
    return std::any_of(pending_.begin(), pending_.end(),
                       [&](const Pending& p) { return p.windowEnd > now; });
}

void RtuMaster::waitOutTries() {
    waitOut([](const Pending&) { return true; }, false, "after the run was stopped");
    std::erase_if(pending_, [&](const Pending& p) { return p.windowEnd <= line_.now(); });
}

bool RtuMaster::settle(const rtu::Request& request) {
    const auto now = [this] { return line_.now(); };
    std::erase_if(pending_, [&](const Pending& p) { return p.windowEnd <= now(); });
    // An answer to an earlier request's try may still come: wait for it (or
    // for the end of its window) before anything else goes out.
    if (!waitOut([&](const Pending& p) { return Confusable(p.request, request); }, true,
                 "stale input before the request"))
        return false;
    std::erase_if(pending_, [&](const Pending& p) { return p.windowEnd <= now(); });
    ByteArray stale = take();
    const ByteArray flushed = line_.discardInput();
    if (!flushed.empty()) lastInput_ = now();
    stale.insert(stale.end(), flushed.begin(), flushed.end());
    // The common case: every try so far was answered and nothing came since.
    // No answer is on its way that could pass for this request's, so the
    // request goes out at once; the wait for a quiet line below is for when
    // one may still be.
    if (stale.empty() && pending_.empty()) return true;
    // Bytes just seen may be the head of a frame still coming: the line must
    // be quiet long enough for a slow delivery too. Otherwise the silence that
    // ends a frame since the last byte will do.
    const microseconds quiet = stale.empty() ? timing_.silence : timing_.silence + timing_.delivery;
    dropUntilQuiet(std::move(stale), quiet, "stale input before the request");
    return true;
}

void RtuMaster::pause(microseconds until) {
    while (line_.now() < until && line_.waitForInput(until - line_.now()))
        dropUntilQuiet(take(), timing_.silence + timing_.delivery, "between requests");
}

bool RtuMaster::receive(const rtu::Request& request, microseconds deadline,
                        microseconds stalledUntil, ByteArray& received, const Classify& classify) {
    received.clear();
    while (received.empty()) {
        if (!line_.lost().empty()) return false;
        const auto left = deadline - line_.now();
        if (left <= microseconds::zero() || !line_.waitForInput(left)) return false;
        received = take();
    }
    const Frame frame = readFrame(request, stalledUntil, received);
    if (frame.invalid) {
        sortOutBadFrame(request, frame.length, received, classify);
    } else if (frame.length > 0 && received.size() > frame.length) {
        // Whatever follows the answer is noise; keep it out of the check.
        const ByteArray tail(received.begin() + static_cast<long>(frame.length), received.end());
        received.resize(frame.length);
        see(received, classify);
        observe(FrameDirection::Dropped, tail, "after the answer");
    } else {
        see(received, classify);
    }
    return true;
}

void RtuMaster::see(const ByteArray& frame, const Classify& classify) {
    const auto [direction, note] = classify(frame);
    observe(direction, frame, note);
}

RtuMaster::Frame RtuMaster::readFrame(const rtu::Request& request, microseconds stalledUntil,
                                      ByteArray& received) {
    Frame out;
    while (true) {
        const rtu::FrameStatus status = rtu::ReplyProgress(request, received);
        if (status.progress == rtu::Progress::Complete) {
            out.length = status.length;
            break;
        }
        if (status.progress == rtu::Progress::Invalid) {
            out.invalid = true;
            break;
        }
        // The frame ended short, so far.
        microseconds wait = timing_.silence + timing_.delivery;
        if (timing_.answerMayStall) wait = std::max(wait, stalledUntil - line_.now());
        if (!line_.lost().empty() || !line_.waitForInput(wait)) break;
        const ByteArray more = take();
        received.insert(received.end(), more.begin(), more.end());
    }
    // A whole frame with a bad CRC may be noise that only began like the
    // answer, with the answer behind it.
    if (out.length > 0 &&
        !CheckCRC(ByteArray(received.begin(), received.begin() + static_cast<long>(out.length)),
                  static_cast<std::int16_t>(out.length)))
        out.invalid = true;
    return out;
}

void RtuMaster::sortOutBadFrame(const rtu::Request& request, std::size_t length,
                                ByteArray& received, const Classify& classify) {
    const ReadOn more = readOn(request, received);
    if (more.answer) {
        observe(FrameDirection::Dropped, more.before,
                countNote("before the answer", more.before.size(), more.beforeTotal));
        received = *more.answer;
        see(received, classify);
        return;
    }
    // Not this request's answer: it may be a whole late answer to another
    // one (of another length), which is dropped as such.
    if (more.restTotal == more.rest.size()) {
        ByteArray whole = received;
        whole.insert(whole.end(), more.rest.begin(), more.rest.end());
        if (classify(whole).first == FrameDirection::Dropped) {
            received = std::move(whole);
            observe(FrameDirection::Dropped, received, "a late answer to an earlier request");
            return;
        }
    }
    ByteArray tail;
    if (length > 0 && received.size() > length) {
        tail.assign(received.begin() + static_cast<long>(length), received.end());
        received.resize(length);
    }
    see(received, classify);
    const std::size_t tailTotal = tail.size() + more.restTotal;
    tail.insert(tail.end(), more.rest.begin(), more.rest.end());
    if (!tail.empty())
        observe(FrameDirection::Dropped, tail,
                countNote("after a bad answer", tail.size(), tailTotal));
}

RtuResult RtuMaster::attempt(const rtu::Request& request, microseconds wait, microseconds lateFor) {
    RtuResult result;
    result.attempts = 1;

    if (!settle(request)) {
        result.outcome = RtuOutcome::NoAnswer;
        result.message = "stopped before the request was sent";
        return result;
    }

    if (!line_.write(request.frame)) {
        result.outcome = RtuOutcome::WriteFailed;
        const std::string why = line_.lost();
        result.message =
            why.empty() ? "could not write to the port" : "the connection was lost (" + why + ")";
        return result;
    }
    result.sent = true;
    observe(FrameDirection::Sent, request.frame, {});
    const auto onLine = timing_.character * static_cast<long long>(request.frame.size());
    const auto firstByteDeadline = line_.now() + onLine + wait;
    // A bound on what is remembered, for a line that never answers a run of
    // very short waits; the oldest tries go first.
    constexpr std::size_t kMaxPending = 64;
    if (pending_.size() >= kMaxPending) pending_.erase(pending_.begin());
    const auto windowEnd =
        std::max(firstByteDeadline + 2 * wait, firstByteDeadline - wait + lateFor);
    pending_.push_back({request, windowEnd});

    ByteArray received;
    while (true) {
        bool stale = false;
        const bool got =
            receive(request, firstByteDeadline, windowEnd, received, [&](const ByteArray& frame) {
                const auto owner = ownerOf(frame);
                if (owner != pending_.end()) lastAnswered_ = line_.now();
                stale = owner != pending_.end() && owner->request.frame != request.frame;
                if (stale) {
                    pending_.erase(owner);
                    return std::make_pair(FrameDirection::Dropped,
                                          std::string("a late answer to an earlier request"));
                }
                // Ours: one of this request's tries has had its answer. Bytes
                // that answer nothing are counted for no try (they may be a
                // garbled late answer to any): the tries stay waited for.
                if (owner != pending_.end()) pending_.erase(owner);
                return std::make_pair(FrameDirection::Received, std::string());
            });
        if (!got && !line_.lost().empty()) {
            // No answer can come on a line that is gone: no point in a retry.
            result.outcome = RtuOutcome::WriteFailed;
            result.message = "the connection was lost (" + line_.lost() + ")";
            return result;
        }
        if (!got) {
            result.outcome = RtuOutcome::NoAnswer;
            result.message = "no answer within " +
                             std::to_string(duration_cast<milliseconds>(wait).count()) + " ms";
            return result;
        }
        if (!stale) break;
    }

    result.reply = rtu::CheckReply(request, received);
    switch (result.reply.error) {
        case rtu::ReplyError::None:
            result.outcome = RtuOutcome::Answered;
            break;
        case rtu::ReplyError::Exception:
            result.outcome = RtuOutcome::Exception;
            result.message = result.reply.message;
            break;
        default:
            result.outcome = RtuOutcome::BadAnswer;
            result.message = result.reply.message;
            break;
    }
    return result;
}

RtuResult RtuMaster::transact(const rtu::Request& request) {
    const int tries = 1 + std::max(options_.retries, 0);
    RtuResult result;
    bool sent = false;
    for (int n = 1; n <= tries; ++n) {
        result = attempt(request, options_.timeout);
        result.attempts = n;
        sent = sent || result.sent;
        result.sent = sent;
        if (result.outcome != RtuOutcome::NoAnswer && result.outcome != RtuOutcome::BadAnswer)
            return result;
        if (n < tries && stop_ && stop_()) return result;
        if (n < tries)
            qCInfo(lcRtu).noquote()
                << QString::fromStdString(text::Escaped(result.message)) << "- trying again";
    }
    if (tries > 1) result.message += " (" + std::to_string(tries) + " attempts)";
    return result;
}

}  // namespace qm571
