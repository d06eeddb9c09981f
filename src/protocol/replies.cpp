#include "replies.h"

#include <cstddef>

#include "registers.h"

namespace qm571 {

namespace {

// Byte n of the reply, if the reply is long enough to hold it.
std::optional<unsigned> byteAt(const ByteArray& reply, std::size_t n) {
    if (n >= reply.size()) return std::nullopt;
    return reply[n];
}

// Unsigned value of bytes first..first+count-1, most significant first.
std::optional<std::uint32_t> bigEndian(const ByteArray& reply, std::size_t first,
                                       std::size_t count) {
    if (first + count > reply.size()) return std::nullopt;
    std::uint32_t v = 0;
    for (std::size_t i = first; i < first + count; ++i) v = (v << 8) | reply[i];
    return v;
}

// List positions travel in the register's low byte (byte 4); a value the list
// has no entry for selects nothing.
std::optional<int> listPosition(const ByteArray& reply, std::size_t listSize) {
    const auto b = byteAt(reply, 4);
    if (!b || *b >= listSize) return std::nullopt;
    return static_cast<int>(*b);
}

}  // namespace

void byte_to_Integer(float& Nums, std::uint8_t a, std::uint8_t B) {
    std::int32_t v = a * 256 + B;
    if (v > 32767) v -= 65536;
    Nums = static_cast<float>(v);
}

std::string TemperatureText(int tenths) {
    if (tenths == kTemperatureError) return "错误";
    // Integer arithmetic, so 25.3 is never shown as 25.299999.
    const bool negative = tenths < 0;
    const long long magnitude = negative ? -static_cast<long long>(tenths) : tenths;
    std::string text = negative ? "-" : "";
    text += std::to_string(magnitude / 10);
    if (magnitude % 10 != 0) text += "." + std::to_string(magnitude % 10);
    return text;
}

ReplyEffect InterpretReplyBytes(std::int32_t kind, const ByteArray& reply, float replyValue) {
    ReplyEffect e;
    e.ReplyValue = replyValue;

    // The temperatures and the idle time-out are signed 16-bit registers. A
    // reply too short to hold the register shows nothing at all: the control
    // keeps what the request left, rather than a value from an older reply.
    const auto decodeSigned = [&]() -> std::optional<int> {
        if (reply.size() < 5) return std::nullopt;
        byte_to_Integer(e.ReplyValue, reply[3], reply[4]);
        return static_cast<int>(e.ReplyValue);
    };

    switch (kind) {
        case ReplyTemperature:
            if (const auto v = decodeSigned()) e.TC = TemperatureText(*v);
            break;
        case ReplyModuleTemperature:
            if (const auto v = decodeSigned()) e.Module_T = TemperatureText(*v);
            break;
        case ReplyIdleTimeout:
            // Unscaled, and -2048 has no special meaning here.
            if (const auto v = decodeSigned()) e.tadjust = std::to_string(*v);
            break;
        case ReplyAutoSendState:
            // 1 (on) gives pure red, 0 (off) black.
            if (const auto b = byteAt(reply, 4)) e.autosendenColor = *b * 255u;
            break;
        case ReplyAutoSendProtocol:
            e.protocol = listPosition(reply, kProtocolItems.size());
            break;
        case ReplyAutoSendInterval:
            // Only the register's low byte: the interval is shown as 0..255.
            if (const auto b = byteAt(reply, 4)) e.SNEDTIME = std::to_string(*b);
            break;
        case ReplyHardwareId:
            if (const auto v = bigEndian(reply, 3, 2)) e.random_ID = std::to_string(*v);
            break;
        case ReplyWorkMode:
            e.work_mode = listPosition(reply, kWorkModeItems.size());
            break;
        case ReplyChannelBaud:
            if (const auto v = bigEndian(reply, 3, 4)) e.btText = std::to_string(*v);
            break;
        case ReplyChannelGapTime:
            if (const auto v = bigEndian(reply, 3, 2)) e.OverTimer = std::to_string(*v);
            break;
        case ReplyChannelByteLength:
            e.BitLength = listPosition(reply, kByteLengthItems.size());
            break;
        case ReplyChannelStopBits:
            e.usart_stop = listPosition(reply, kStopBitsItems.size());
            break;
        case ReplyChannelParity:
            e.usart_PS = listPosition(reply, kParityItems.size());
            break;
        default:
            // ReplyNone (echoes of writes), the search's own code and anything
            // unknown: the reply is only logged.
            break;
    }
    return e;
}

}  // namespace qm571
