// Reply decoding over whatever the line delivers: every reply kind the
// window can be waiting for, any bytes, any leftover value; and the CRC test
// the window applies before decoding.
//
// Input: a kind selector, 4 bytes of the previous ReplyValue, 2 bytes of a
// CRC length, then the reply bytes.
#include <array>
#include <bit>
#include <charconv>
#include <cstdint>
#include <string>

#include "fuzz_input.h"
#include "protocol/captions.h"
#include "protocol/codec.h"
#include "protocol/registers.h"
#include "ui/window_requests.h"

namespace {

using namespace qm571;

constexpr std::array kKinds{ReplyAutoSearch,        ReplyNone,
                            ReplyTemperature,       ReplyModuleTemperature,
                            ReplyAutoSendState,     ReplyAutoSendProtocol,
                            ReplyAutoSendInterval,  ReplyHardwareId,
                            ReplyWorkMode,          ReplyChannelBaud,
                            ReplyChannelGapTime,    ReplyIdleTimeout,
                            ReplyChannelByteLength, ReplyChannelStopBits,
                            ReplyChannelParity};

bool isSigned(std::int32_t kind) {
    return kind == ReplyTemperature || kind == ReplyModuleTemperature || kind == ReplyIdleTimeout;
}

std::uint32_t bigEndian(const ByteArray& b, std::size_t first, std::size_t count) {
    std::uint32_t v = 0;
    for (std::size_t i = first; i < first + count; ++i) v = v << 8 | b[i];
    return v;
}

// The temperature text reads back as the tenths it came from.
void checkTemperatureText(int tenths) {
    const std::string text = TemperatureText(tenths);
    if (tenths == kTemperatureError) {
        FUZZ_CHECK(text == "错误");
        return;
    }
    const auto point = text.find('.');
    long long whole = 0;
    const std::string_view w = std::string_view(text).substr(0, point);
    const auto [end, ec] = std::from_chars(w.data(), w.data() + w.size(), whole);
    FUZZ_CHECK(ec == std::errc() && end == w.data() + w.size());
    long long back = (whole < 0 ? -whole : whole) * 10;
    if (point != std::string::npos) {
        FUZZ_CHECK(text.size() == point + 2 && text[point + 1] >= '1' && text[point + 1] <= '9');
        back += text[point + 1] - '0';
    }
    if (text.starts_with('-')) back = -back;
    FUZZ_CHECK(back == tenths);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzInput in(data, size);
    const std::uint8_t pick = in.byte();
    const std::int32_t kind =
        pick < 0xF0 ? kKinds[pick % kKinds.size()] : static_cast<std::int32_t>(in.u32());
    const float before = std::bit_cast<float>(in.u32());
    const auto crcLength = static_cast<std::int16_t>(in.u16());
    const std::string_view rest = in.rest();
    const ByteArray reply(rest.begin(), rest.end());

    // The CRC test never reads outside the reply, whatever length it is told,
    // and a sealed frame (at least one byte and the CRC) always passes it.
    (void)CheckCRC(reply, crcLength);
    if (!reply.empty() && reply.size() < 0x7FF0) {
        ByteArray sealed = reply;
        SealFrame(sealed);
        FUZZ_CHECK(CheckCRC(sealed, static_cast<std::int16_t>(sealed.size())));
    }

    const ReplyEffect e = InterpretReplyBytes(kind, reply, before);

    // List positions only ever name an entry of their list.
    const auto inList = [](const std::optional<int>& pos, std::size_t n) {
        return !pos || (*pos >= 0 && static_cast<std::size_t>(*pos) < n);
    };
    FUZZ_CHECK(inList(e.work_mode, kWorkModeItems.size()));
    FUZZ_CHECK(inList(e.BitLength, kByteLengthItems.size()));
    FUZZ_CHECK(inList(e.usart_stop, kStopBitsItems.size()));
    FUZZ_CHECK(inList(e.usart_PS, kParityItems.size()));
    FUZZ_CHECK(inList(e.protocol, kProtocolItems.size()));

    // Only a read's own answer (function 03) fills anything: an exception
    // answer or an answer of another function leaves every box as it was.
    const bool readAnswer = reply.size() >= 2 && reply[1] == 0x03;
    if (!readAnswer)
        FUZZ_CHECK(!e.work_mode && !e.BitLength && !e.usart_stop && !e.usart_PS && !e.protocol &&
                   !e.btText && !e.OverTimer && !e.random_ID && !e.SNEDTIME && !e.autosendenColor &&
                   !e.TC && !e.Module_T && !e.tadjust);
    // ReplyValue changes only for the signed registers, and then only to the
    // register the reply carries.
    if (readAnswer && isSigned(kind) && reply.size() >= 5) {
        FUZZ_CHECK(e.ReplyValue == static_cast<float>(static_cast<std::int16_t>(
                                       static_cast<std::uint16_t>(reply[3] << 8 | reply[4]))));
    } else {
        FUZZ_CHECK(std::bit_cast<std::uint32_t>(e.ReplyValue) ==
                   std::bit_cast<std::uint32_t>(before));
    }
    // Numbers shown are the reply's own bytes.
    if (e.btText) FUZZ_CHECK(*e.btText == std::to_string(bigEndian(reply, 3, 4)));
    if (e.OverTimer) FUZZ_CHECK(*e.OverTimer == std::to_string(bigEndian(reply, 3, 2)));
    if (e.random_ID) FUZZ_CHECK(*e.random_ID == std::to_string(bigEndian(reply, 3, 2)));
    if (e.SNEDTIME) FUZZ_CHECK(*e.SNEDTIME == std::to_string(reply.at(4)));
    if (e.autosendenColor) FUZZ_CHECK(*e.autosendenColor == reply.at(4) * 255u);

    checkTemperatureText(static_cast<std::int32_t>(std::bit_cast<std::uint32_t>(before)));
    return 0;
}
