// Modbus RTU master framing as plain values: the three requests the device
// understands (03 read, 06 write one register, 10 hex write several), how long
// their answers are, when the bytes received so far make a whole answer, and
// whether an answer is the right one.
//
// Nothing here waits or touches a port: a link layer sends Request::frame,
// feeds what arrives to ReplyProgress until it says Complete (or the line goes
// quiet), then hands the bytes to CheckReply. Failures are values (an error
// kind and an English message), never exceptions; every function is safe on
// arbitrary bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/codec.h"

namespace qm571::rtu {

// Modbus limits on one request: registers per read and per multiple write.
inline constexpr std::uint16_t kMaxReadCount = 125;
inline constexpr std::uint16_t kMaxWriteCount = 123;

// Length of an exception answer: station, function | 0x80, code, CRC.
inline constexpr std::size_t kExceptionReplyLength = 5;

// One request, sealed and ready for the line, with what its answer must be.
struct Request {
    ByteArray frame;  // station, function, data, CRC (low byte first)
    std::uint8_t station = 0;
    std::uint8_t function = 0;    // 0x03, 0x06 or 0x10
    std::uint16_t address = 0;    // first register
    std::uint16_t count = 0;      // registers read or written (1 for 06)
    std::uint16_t value = 0;      // 06 only: the value written, echoed back
    std::size_t replyLength = 0;  // normal answer: 03 5 + 2 * count, 06 and 10 8
    bool operator==(const Request&) const = default;
};

// Function 03: read `count` registers from `first`. std::nullopt when count is
// outside 1..125 or the range runs past register 0xFFFF.
std::optional<Request> ReadRequest(std::uint8_t station, std::uint16_t first, std::uint16_t count);
// Function 06: write one register.
Request WriteSingleRequest(std::uint8_t station, std::uint16_t address, std::uint16_t value);
// Function 10 hex: write `values` to consecutive registers from `first`.
// std::nullopt when there are no values, more than 123, or the range runs past
// register 0xFFFF.
std::optional<Request> WriteMultipleRequest(std::uint8_t station, std::uint16_t first,
                                            std::span<const std::uint16_t> values);

// How far the bytes received so far (from the first byte after the request)
// are from a whole answer to `request`.
enum class Progress {
    Incomplete,  // could still become the answer: keep reading
    Complete,    // the first `length` bytes are a whole answer (normal or exception)
    Invalid,     // cannot be the answer (wrong station, function or byte count): stop
};
struct FrameStatus {
    Progress progress = Progress::Incomplete;
    std::size_t length = 0;  // with Complete: the answer's length; bytes past it are noise
    bool operator==(const FrameStatus&) const = default;
};
// The answer's length is known from byte 1 (the function; with bit 0x80 set an
// exception of 5 bytes) and, for a read, from the byte count in byte 2. CRC is
// not examined here: CheckReply does that on the bytes of `length`.
FrameStatus ReplyProgress(const Request& request, std::span<const std::uint8_t> received);

// Where a whole, well-formed answer to `request` (station, function, length,
// byte count and CRC right; a normal answer or an exception) ends `received`
// after other bytes: the offset at which it begins, never 0. Bytes that begin
// with the answer are ReplyProgress's case; this is for line noise in front of
// an intact answer, which a master that takes only answers at the first byte
// would throw away with the noise.
std::optional<std::size_t> AnswerAtEnd(const Request& request,
                                       std::span<const std::uint8_t> received);

enum class ReplyError {
    None,
    TooShort,       // fewer bytes than the answer needs
    TooLong,        // more bytes than the answer's length (noise after it)
    BadCrc,         // the last two bytes are not the CRC of the rest
    WrongStation,   // byte 0 is not the request's station
    WrongFunction,  // byte 1 is neither the request's function nor it | 0x80
    BadByteCount,   // a read answer whose byte count is not 2 * count
    WrongEcho,      // a write answer that does not repeat address and value/count
    Exception,      // the device answered with a Modbus exception
};

struct Reply {
    ReplyError error = ReplyError::None;
    // Empty when error is None; otherwise one English sentence without a final
    // full stop, e.g. "reply has a bad CRC" or "the device answered exception
    // 02 (illegal data address): the device has no such register".
    std::string message;
    std::uint8_t exceptionCode = 0;        // with Exception: the code (e.g. 4)
    std::vector<std::uint16_t> registers;  // 03 answer: the words read, in order
    bool ok() const { return error == ReplyError::None; }
};

// What an answer's function byte says about a request of `function`, and
// nothing else (station, length, byte count and CRC are CheckReply's): the
// request's own function, its exception (function | 0x80, then the code), or
// another function altogether (a late answer to another request). CheckReply
// decides by this, and so does a front end that takes answers more leniently
// than CheckReply but must never show an exception or another request's
// answer as a value.
enum class AnswerKind { Normal, Exception, OtherFunction };
struct Answer {
    AnswerKind kind = AnswerKind::OtherFunction;
    std::uint8_t exceptionCode = 0;  // with Exception
    bool operator==(const Answer&) const = default;
};
// Fewer than two bytes (no function) is OtherFunction; an exception without
// its code byte has code 0.
Answer JudgeFunction(std::uint8_t function, std::span<const std::uint8_t> reply);

// The code of a reply that has the shape of an exception answer (five bytes,
// the function's high bit set), whatever request it answers; nothing for any
// other reply. A log that says every refusal in words uses this.
std::optional<std::uint8_t> ExceptionAnswerCode(std::span<const std::uint8_t> reply);

// Checks a whole answer to `request`, in this order: at least 5 bytes, CRC,
// station, function (an exception answer stops here with its code), length,
// byte count of a read, echo of a write (address and value for 06, address and
// count for 10). Pass exactly the answer's bytes (ReplyProgress's length, or
// everything received when the line went quiet).
Reply CheckReply(const Request& request, std::span<const std::uint8_t> reply);

// The one table of Modbus exception codes: what each front end says of an
// exception answer comes from here. `number` is the code as every front end
// shows it, two hex digits ("04", "0B"); `name` its standard name ("illegal
// data address"); `description` what it means on this device ("the device
// has no such register"), empty for a code without a standard meaning, whose
// name is "unknown exception". `kind` is the key by which a front end words
// it in its own language (the window's log).
enum class ExceptionKind {
    IllegalFunction,  // 01
    IllegalAddress,   // 02
    IllegalValue,     // 03
    ServerFailure,    // 04: this device's refusal outside settings mode
    Acknowledge,      // 05
    Busy,             // 06
    MemoryParity,     // 08
    GatewayPath,      // 0A
    GatewayTarget,    // 0B
    Unknown,          // any other code
};
struct ExceptionMeaning {
    ExceptionKind kind = ExceptionKind::Unknown;
    std::string number;
    std::string_view name;
    std::string_view description;
};
ExceptionMeaning ExceptionOf(std::uint8_t code);

// The code with which this device refuses a write (or the enter-settings
// request) while it is not in settings mode: it takes settings only after
// the enter-settings write within two seconds of power-up.
inline constexpr std::uint8_t kExceptionNotInSettingsMode = 0x04;

}  // namespace qm571::rtu
