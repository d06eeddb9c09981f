#include "rtu_master.h"

#include <QLoggingCategory>
#include <algorithm>
#include <cmath>

#include "plain_text.h"
#include "serial_log.h"

// qm571.serial.rtu: requests, answers and retries of the Modbus master; the
// frames themselves in hex at debug level.
Q_LOGGING_CATEGORY(lcRtu, "qm571.serial.rtu", QtWarningMsg)

using namespace std::chrono;
namespace rtu = qm571::rtu;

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
        const ByteArray more = line_.takeInput();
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

RtuResult RtuMaster::attempt(const rtu::Request& request, microseconds wait) {
    RtuResult result;
    result.attempts = 1;

    ByteArray stale = line_.takeInput();
    const ByteArray flushed = line_.discardInput();
    stale.insert(stale.end(), flushed.begin(), flushed.end());
    if (!stale.empty()) observe(FrameDirection::Dropped, stale, "stale input before the request");

    if (!line_.write(request.frame)) {
        result.outcome = RtuOutcome::WriteFailed;
        result.message = "could not write to the port";
        return result;
    }
    result.sent = true;
    observe(FrameDirection::Sent, request.frame, {});
    const auto onLine = timing_.character * static_cast<long long>(request.frame.size());
    const auto firstByteDeadline = line_.now() + onLine + wait;

    ByteArray received;
    while (received.empty()) {
        const auto left = firstByteDeadline - line_.now();
        if (left <= microseconds::zero() || !line_.waitForInput(left)) {
            result.outcome = RtuOutcome::NoAnswer;
            result.message = "no answer within " +
                             std::to_string(duration_cast<milliseconds>(wait).count()) + " ms";
            return result;
        }
        received = line_.takeInput();
    }

    std::size_t length = 0;
    bool invalid = false;
    while (true) {
        const rtu::FrameStatus status = rtu::ReplyProgress(request, received);
        if (status.progress == rtu::Progress::Complete) {
            length = status.length;
            break;
        }
        if (status.progress == rtu::Progress::Invalid) {
            invalid = true;
            break;
        }
        // The frame ended short.
        if (!line_.waitForInput(timing_.silence + timing_.delivery)) break;
        const ByteArray more = line_.takeInput();
        received.insert(received.end(), more.begin(), more.end());
    }
    // A whole frame with a bad CRC may be noise that only began like the
    // answer, with the answer behind it.
    if (length > 0 &&
        !CheckCRC(ByteArray(received.begin(), received.begin() + static_cast<long>(length)),
                  static_cast<std::int16_t>(length)))
        invalid = true;

    if (invalid) {
        const ReadOn more = readOn(request, received);
        if (more.answer) {
            observe(FrameDirection::Dropped, more.before,
                    countNote("before the answer", more.before.size(), more.beforeTotal));
            received = *more.answer;
            observe(FrameDirection::Received, received, {});
        } else {
            ByteArray tail;
            if (length > 0 && received.size() > length) {
                tail.assign(received.begin() + static_cast<long>(length), received.end());
                received.resize(length);
            }
            observe(FrameDirection::Received, received, {});
            const std::size_t tailTotal = tail.size() + more.restTotal;
            tail.insert(tail.end(), more.rest.begin(), more.rest.end());
            if (!tail.empty())
                observe(FrameDirection::Dropped, tail,
                        countNote("after a bad answer", tail.size(), tailTotal));
        }
    } else if (length > 0 && received.size() > length) {
        // Whatever follows the answer is noise; keep it out of the check.
        const ByteArray tail(received.begin() + static_cast<long>(length), received.end());
        received.resize(length);
        observe(FrameDirection::Received, received, {});
        observe(FrameDirection::Dropped, tail, "after the answer");
    } else {
        observe(FrameDirection::Received, received, {});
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
            qCInfo(lcRtu).noquote() << QString::fromStdString(result.message) << "- trying again";
    }
    if (tries > 1) result.message += " (" + std::to_string(tries) + " attempts)";
    return result;
}
