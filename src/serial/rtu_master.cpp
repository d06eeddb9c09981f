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

void RtuMaster::drainUntilQuiet() {
    // The rest of a bad answer would otherwise arrive during the next
    // attempt; read until the line is quiet, or for the length of the
    // longest frame when it never is.
    // A flooding line delivers far more than a frame in that time: only the
    // first frame's worth is kept for the log, the rest is counted.
    const auto limit =
        line_.now() + timing_.character * static_cast<long long>(kMaxFrameCharacters);
    ByteArray rest;
    std::size_t total = 0;
    while (line_.now() < limit && line_.waitForInput(timing_.silence + timing_.delivery)) {
        const ByteArray more = line_.takeInput();
        total += more.size();
        const std::size_t room = kMaxFrameCharacters - rest.size();
        rest.insert(rest.end(), more.begin(),
                    more.begin() + static_cast<long>(std::min(room, more.size())));
    }
    if (total > rest.size())
        observe(FrameDirection::Dropped, rest,
                "after a bad answer, the first " + std::to_string(rest.size()) + " of " +
                    qm571::text::Count(static_cast<long long>(total), "byte", "bytes"));
    else if (!rest.empty())
        observe(FrameDirection::Dropped, rest, "after a bad answer");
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

    if (length > 0 && received.size() > length) {
        // Whatever follows the answer is noise; keep it out of the check.
        const ByteArray tail(received.begin() + static_cast<long>(length), received.end());
        received.resize(length);
        observe(FrameDirection::Received, received, {});
        observe(FrameDirection::Dropped, tail, "after the answer");
    } else {
        observe(FrameDirection::Received, received, {});
    }
    if (invalid) drainUntilQuiet();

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
    for (int n = 1; n <= tries; ++n) {
        result = attempt(request, options_.timeout);
        result.attempts = n;
        if (result.outcome != RtuOutcome::NoAnswer && result.outcome != RtuOutcome::BadAnswer)
            return result;
        if (n < tries)
            qCInfo(lcRtu).noquote() << QString::fromStdString(result.message) << "- trying again";
    }
    if (tries > 1) result.message += " (" + std::to_string(tries) + " attempts)";
    return result;
}
