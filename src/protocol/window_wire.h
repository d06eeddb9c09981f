// What the window's requests and replies put on and take off the wire where
// the window goes its own way rather than the register table's (parameters.h).
// The window's buttons, controls and messages are its own (ui/window_requests.h);
// these are the device-side facts they rest on, each under its own name.
//
// One old quirk needs no name: the byte-length ALL SET once carried its
// register byte in lower case in its frame text ("1e"); the frame reader took
// either case, so 1E always went on the wire and in the log, and frames built
// as bytes carry it alike.
//
// Pure functions of the values passed in: no Qt, no state.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

#include "protocol/codec.h"

namespace qm571 {

namespace params {
struct Parameter;
}

// The window writes each 16-bit value in one of four forms of its own,
// chosen by the button, rather than the table's plain encoding. Inside the
// ranges the window checks, all four give the plain big-endian word; they
// part only for values the checks let through outside 0..65535, and the one
// such value that reaches the wire is an unselected auto-send protocol
// (position -1, which the quotient form sends as 00 FF).
enum class WordForm {
    Position,        // 00 VV: a list position in the low byte, the high byte 00
    Quotient,        // q = x / 256 truncated toward zero, then x - 256 q, each modulo 256
    TwosComplement,  // a signed 16-bit value: -5 gives FF FB
    BytePair,        // the value with its low byte cleared, over 256, then the low byte
};

// The word x goes out as in `form`.
constexpr std::uint16_t WordInForm(WordForm form, long long x) {
    const auto word = [](long long high, long long low) {
        const auto byte = [](long long v) {
            return static_cast<std::uint16_t>(((v % 256) + 256) % 256);
        };
        return static_cast<std::uint16_t>(byte(high) << 8 | byte(low));
    };
    switch (form) {
        case WordForm::Position:
            return word(0, x);
        case WordForm::Quotient:
            return word(x / 256, x - 256 * (x / 256));
        case WordForm::TwosComplement:
            return static_cast<std::uint16_t>(static_cast<std::int16_t>(x));
        case WordForm::BytePair:
            return word((x & ~0xFFLL) / 256, x & 0xFF);
    }
    return 0;
}
static_assert(WordInForm(WordForm::Quotient, -1) == 0x00FF);
static_assert(WordInForm(WordForm::TwosComplement, -5) == 0xFFFB);

// The values the window lets a row's box or list put on the wire: the row's
// own range, except for a baud rate, where the window sends whatever rate its
// list's entry names, checking only that it fits the row's 32 bits (qm571ctl
// takes only the list's rates).

std::pair<long long, long long> WindowRange(const params::Parameter& row);

// Reads a number typed into a text box and rounds it to a whole number,
// halves to the even neighbour (2.5 -> 2, 3.5 -> 4, -2.5 -> -2).
// Accepted: spaces or tabs around it, an optional sign, decimal digits with an
// optional decimal point and fraction ("3", " 4 ", "2.5", "-5", ".5", "5."),
// and an optional decimal exponent ("1e3", "2.5E-1"), which the technician's
// old habits and pasted values may contain. Rejected (std::nullopt): the empty
// text, hexadecimal forms ("&H10", "0x10"), thousands separators ("1,000"),
// full-width digits and anything else. The decimal text is rounded exactly,
// not through a double, so "0.5000000001" rounds up. Magnitudes beyond the
// 64-bit range saturate, so they fail every range check.
std::optional<std::int64_t> ReadWholeNumber(std::string_view text);

// Signed 16-bit value of high byte a and low byte B, stored into Nums
// (FF FB -> -5, 00 FD -> 253, F8 00 -> -2048). Exact in a float.
void byte_to_Integer(float& Nums, std::uint8_t a, std::uint8_t B);

}  // namespace qm571
