/*
 * Builds Modbus RTU requests for holding registers and then judges the bytes that come back. Each
 * Request holds the frame to send plus what its reply must match: station, function, address,
 * count or value, and the expected reply length. ReplyProgress watches a reply as it arrives.
 * AnswerAtEnd looks for an answer at the tail of a buffer. CheckReply runs a finished reply
 * through a fixed series of tests and, on success, returns the read registers. A Request must be
 * built by one of the three builders before any of the reply functions can use it.
 */
#include "protocol/rtu.h"

#include "protocol/plain_text.h"
#include "protocol/registers.h"

namespace qm571::rtu {

namespace {

// The longest normal answer: a read of 125 registers.
constexpr std::size_t kMaxReplyLength = 5 + 2 * std::size_t{kMaxReadCount};

// True when the last register, first + count - 1, is still at most 65535: first 65535 with count 1
// passes, with count 2 it reaches 65536 and fails. Callers rule out count 0 before calling.
bool fitsAbove(std::uint16_t first, std::size_t count) {
    return std::size_t{first} + count - 1 <= 0xFFFF;
}

// Fills the fields and the header shared by all three builders. Each caller appends its own words
// and then seals the frame.
Request start(std::uint8_t station, int function, std::uint16_t address, std::uint16_t count) {
    Request r;
    r.station = station;
    r.function = static_cast<std::uint8_t>(function);
    r.address = address;
    r.count = count;
    r.frame = {station, r.function};
    PutWord(r.frame, address);
    return r;
}

std::string hexByte(unsigned v) {
    return ByteText(static_cast<long long>(v));
}

Reply fail(ReplyError error, std::string message) {
    Reply r;
    r.error = error;
    r.message = std::move(message);
    return r;
}

}  // namespace

std::optional<Request> ReadRequest(std::uint8_t station, std::uint16_t first, std::uint16_t count) {
    if (count < 1 || count > kMaxReadCount || !fitsAbove(first, count)) return std::nullopt;
    Request r = start(station, kFnReadRegisters, first, count);
    PutWord(r.frame, count);
    SealFrame(r.frame);
    // A read reply has station, function, byte count, two bytes per register and two CRC bytes, so
    // two registers give 5 + 4 = 9.
    r.replyLength = 5 + 2 * std::size_t{count};
    return r;
}

Request WriteSingleRequest(std::uint8_t station, std::uint16_t address, std::uint16_t value) {
    Request r = start(station, kFnWriteRegister, address, 1);
    r.value = value;
    PutWord(r.frame, value);
    SealFrame(r.frame);
    // A single write is answered by an echo: station, function, address word, value word and CRC.
    r.replyLength = 8;
    return r;
}

std::optional<Request> WriteMultipleRequest(std::uint8_t station, std::uint16_t first,
                                            std::span<const std::uint16_t> values) {
    if (values.empty() || values.size() > kMaxWriteCount || !fitsAbove(first, values.size())) {
        return std::nullopt;
    }
    const auto count = static_cast<std::uint16_t>(values.size());
    Request r = start(station, kFnWriteRegisters, first, count);
    PutWord(r.frame, count);
    // This byte tells the device how many data bytes follow, two per register.
    r.frame.push_back(static_cast<std::uint8_t>(2 * count));
    for (std::uint16_t v : values) PutWord(r.frame, v);
    SealFrame(r.frame);
    r.replyLength = 8;
    return r;
}

// Reports Invalid as soon as a byte already received contradicts the request, so a caller can drop
// the bytes early. Complete carries the length of the answer, which may be less than the bytes
// received.
FrameStatus ReplyProgress(const Request& request, std::span<const std::uint8_t> received) {
    const auto need = [&](std::size_t length) {
        return received.size() >= length ? FrameStatus{Progress::Complete, length}
                                         : FrameStatus{Progress::Incomplete, 0};
    };
    if (received.empty()) return {Progress::Incomplete, 0};
    if (received[0] != request.station) return {Progress::Invalid, 0};
    if (received.size() < 2) return {Progress::Incomplete, 0};
    // An exception reply to this function has a fixed length of its own, whatever the request was.
    if (received[1] == (request.function | 0x80)) return need(kExceptionReplyLength);
    if (received[1] != request.function) return {Progress::Invalid, 0};
    if (request.function == kFnReadRegisters) {
        if (received.size() < 3) return {Progress::Incomplete, 0};
        // The byte count of a read reply must be 2 * count (4 for two registers), or the reply
        // belongs to some other request.
        if (received[2] != 2 * request.count) return {Progress::Invalid, 0};
    }
    return need(request.replyLength);
}

std::optional<std::size_t> AnswerAtEnd(const Request& request,
                                       std::span<const std::uint8_t> received) {
    // Tries the normal reply length first, then the exception length. It returns the offset where
    // an answer starts only when other bytes come before it, because a buffer exactly one answer
    // long is skipped.
    for (const std::size_t length : {request.replyLength, kExceptionReplyLength}) {
        if (length == 0 || received.size() <= length) continue;
        const std::size_t at = received.size() - length;
        const auto answer = received.subspan(at);
        // The tail must be a complete answer on its own before its CRC and echo are tested.
        if (ReplyProgress(request, answer) != FrameStatus{Progress::Complete, length}) continue;
        const ReplyError error = CheckReply(request, answer).error;
        if (error == ReplyError::None || error == ReplyError::Exception) return at;
    }
    return std::nullopt;
}

// The tests run in this order, and the first failure wins: size limits, cut-off, CRC, station,
// function, byte count, exact length, echo. Only a reply that passes every test has an error of
// None.
Reply CheckReply(const Request& request, std::span<const std::uint8_t> reply) {
    const std::size_t n = reply.size();
    if (n < kExceptionReplyLength) {
        return fail(ReplyError::TooShort,
                    "reply of " + text::Count(static_cast<long long>(n), "byte", "bytes") +
                        " is too short (expected " + std::to_string(request.replyLength) + ")");
    }
    if (n > kMaxReplyLength) {
        return fail(ReplyError::TooLong,
                    "reply of " + text::Count(static_cast<long long>(n), "byte", "bytes") +
                        " is too long (expected " + std::to_string(request.replyLength) + ")");
    }
    // An answer that began right and stopped before its length (a network
    // or a server that stalled half-way) was cut off; its last two bytes
    // are no CRC, and saying "bad CRC" would send the technician after
    // noise on the line.
    if (ReplyProgress(request, reply).progress == Progress::Incomplete) {
        return fail(ReplyError::TooShort,
                    "reply of " + text::Count(static_cast<long long>(n), "byte", "bytes") +
                        " was cut off (expected " + std::to_string(request.replyLength) + ")");
    }
    const ByteArray bytes(reply.begin(), reply.end());
    if (!CheckCRC(bytes, static_cast<std::int16_t>(n))) {
        return fail(ReplyError::BadCrc, "reply has a bad CRC");
    }
    if (reply[0] != request.station) {
        return fail(ReplyError::WrongStation, "reply comes from station " +
                                                  std::to_string(reply[0]) + ", expected " +
                                                  std::to_string(request.station));
    }
    // Checked only after the CRC, so the function byte is known to be intact.
    const Answer answer = JudgeFunction(request.function, reply);
    if (answer.kind == AnswerKind::Exception) {
        // An exception answer must be exactly the exception length, so any extra bytes are
        // reported as TooLong.
        if (n != kExceptionReplyLength) {
            return fail(ReplyError::TooLong, "exception reply of " + std::to_string(n) +
                                                 " bytes is too long (expected 5)");
        }
        Reply r = fail(ReplyError::Exception, "");
        r.exceptionCode = answer.exceptionCode;
        const ExceptionMeaning meaning = ExceptionOf(r.exceptionCode);
        r.message = "the device answered exception " + meaning.number + " (" +
                    std::string(meaning.name) + ")";
        if (!meaning.description.empty()) r.message += ": " + std::string(meaning.description);
        return r;
    }
    if (answer.kind == AnswerKind::OtherFunction) {
        return fail(ReplyError::WrongFunction, "reply has function " + hexByte(reply[1]) +
                                                   ", expected " + hexByte(request.function));
    }
    // A wrong byte count is reported ahead of a wrong length, because the count explains the
    // length.
    if (request.function == kFnReadRegisters && reply[2] != 2 * request.count) {
        return fail(ReplyError::BadByteCount, "reply has byte count " + std::to_string(reply[2]) +
                                                  ", expected " +
                                                  std::to_string(2 * request.count));
    }
    // Catches normal replies whose length still differs from the request's expected reply length.
    if (n != request.replyLength) {
        return fail(n < request.replyLength ? ReplyError::TooShort : ReplyError::TooLong,
                    "reply of " + text::Count(static_cast<long long>(n), "byte", "bytes") +
                        ", expected " + std::to_string(request.replyLength));
    }
    Reply r;
    if (request.function == kFnReadRegisters) {
        r.registers.reserve(request.count);
        // Register i is the big-endian word at byte 3 + 2i.
        for (std::size_t i = 0; i < request.count; ++i)
            r.registers.push_back(WordAt(reply, 3 + 2 * i));
        return r;
    }
    // The echo puts the address in bytes 2 and 3, and in bytes 4 and 5 either the written value
    // (function 06) or the register count (function 10 hex).
    const std::uint16_t echoAddress = WordAt(reply, 2);
    const std::uint16_t echoValue = WordAt(reply, 4);
    const std::uint16_t expected =
        request.function == kFnWriteRegister ? request.value : request.count;
    if (echoAddress != request.address || echoValue != expected) {
        return fail(ReplyError::WrongEcho,
                    "reply echoes register " + std::to_string(echoAddress) + " and " +
                        (request.function == kFnWriteRegister ? "value " : "count ") +
                        std::to_string(echoValue) + ", expected " +
                        std::to_string(request.address) + " and " + std::to_string(expected));
    }
    return r;
}

// A reply too short to hold a function byte counts as another function. An exception reply with no
// third byte gets code 0.
Answer JudgeFunction(std::uint8_t function, std::span<const std::uint8_t> reply) {
    if (reply.size() < 2) return {AnswerKind::OtherFunction, 0};
    if (reply[1] == function) return {AnswerKind::Normal, 0};
    if (reply[1] == (function | 0x80))
        return {AnswerKind::Exception, reply.size() > 2 ? reply[2] : std::uint8_t{0}};
    return {AnswerKind::OtherFunction, 0};
}

// Looks only at the length and the high bit of the function byte. The station and the function
// number are not compared here.
std::optional<std::uint8_t> ExceptionAnswerCode(std::span<const std::uint8_t> reply) {
    if (reply.size() != kExceptionReplyLength || (reply[1] & 0x80) == 0) return std::nullopt;
    return reply[2];
}

// A code missing from the table, 07 for example, keeps the name "unknown exception", an empty
// description and the default kind. Its number is still shown as hex byte text.
ExceptionMeaning ExceptionOf(std::uint8_t code) {
    struct Row {
        std::uint8_t code;
        ExceptionKind kind;
        std::string_view name;
        std::string_view description;
    };
    static constexpr Row kRows[] = {
        {0x01, ExceptionKind::IllegalFunction, "illegal function",
         "the device does not support this request"},
        {0x02, ExceptionKind::IllegalAddress, "illegal data address",
         "the device has no such register"},
        {0x03, ExceptionKind::IllegalValue, "illegal data value",
         "the device does not accept this value"},
        {0x04, ExceptionKind::ServerFailure, "server device failure",
         "the device could not carry out the request"},
        {0x05, ExceptionKind::Acknowledge, "acknowledge",
         "the device accepted the request but needs more time"},
        {0x06, ExceptionKind::Busy, "server device busy", "the device is busy, try again later"},
        {0x08, ExceptionKind::MemoryParity, "memory parity error",
         "the device found a fault in its memory"},
        {0x0A, ExceptionKind::GatewayPath, "gateway path unavailable",
         "the gateway has no path to the device"},
        {0x0B, ExceptionKind::GatewayTarget, "gateway target device failed to respond",
         "the device behind the gateway did not answer"},
    };
    ExceptionMeaning out;
    out.number = hexByte(code);
    out.name = "unknown exception";
    // No row code appears twice, so at most one row is copied.
    for (const Row& row : kRows) {
        if (row.code != code) continue;
        out.kind = row.kind;
        out.name = row.name;
        out.description = row.description;
    }
    return out;
}

}  // namespace qm571::rtu
