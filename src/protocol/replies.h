// Reply interpretation: what an accepted reply shows in the window.
//
// The window keeps PendingReply armed by the last request and hands every reply
// that passed its CRC test to InterpretReplyBytes, together with the value the
// last decode left in ReplyValue. The result lists the assignments to make;
// the window applies each one that is set and keeps ReplyValue.
//
// A reply is read by byte position alone (station, function and byte count are
// never examined): for a read, bytes 3 and 4 are the first register, high byte
// first, and bytes 5 and 6 the second. Each assignment is a step of its own: one
// that would read past the end of the reply, or would select a position the
// list lacks, is left out and the control keeps what the request left there.
// Pure functions: no Qt, no state.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "codec.h"

namespace qm571 {

struct ReplyEffect {
    // Texts of the text boxes.
    std::optional<std::string> TC{}, Module_T{}, tadjust{}, OverTimer{}, SNEDTIME{}, random_ID{};
    // Positions to select; only positions the list has.
    std::optional<int> work_mode{}, BitLength{}, usart_stop{}, usart_PS{}, protocol{};
    // Text of the bt entry to select: the decimal baud rate the device reports.
    // It may name no entry (the window then keeps the list as it is), and the
    // window's own baud-list rules apply to the change like to a user's choice.
    std::optional<std::string> btText{};
    // Fill colour of the auto-send indicator: low byte red, then green, then blue.
    std::optional<std::uint32_t> autosendenColor{};
    // The window's ReplyValue after this reply (unchanged unless decoded).
    float ReplyValue = 0;

    bool operator==(const ReplyEffect&) const = default;
};

ReplyEffect InterpretReplyBytes(std::int32_t kind, const ByteArray& reply, float replyValue);

// Signed 16-bit value of high byte a and low byte B, stored into Nums
// (FF FB -> -5, 00 FD -> 253, F8 00 -> -2048). Exact in a float.
void byte_to_Integer(float& Nums, std::uint8_t a, std::uint8_t B);

// A temperature in tenths of a degree as the window shows it: 253 -> "25.3",
// 250 -> "25", -105 -> "-10.5", 5 -> "0.5"; the sensor-error value -2048 ->
// "错误".
std::string TemperatureText(int tenths);

}  // namespace qm571
