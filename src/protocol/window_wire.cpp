/*
 * Turns typed text and reply bytes into whole numbers, and gives the range the window lets a row
 * send. ReadWholeNumber rounds on the exact decimal digits and never goes through a double.
 */
#include "protocol/window_wire.h"

#include <limits>
#include <string>

#include "protocol/parameters.h"

namespace qm571 {

std::pair<long long, long long> WindowRange(const params::Parameter& row) {
    // Any rate that fits in 32 unsigned bits passes, whatever the row's own min and max are.
    if (row.encoding == params::Encoding::Baud)
        return {0, std::numeric_limits<std::uint32_t>::max()};
    return {row.min, row.max};
}

void byte_to_Integer(float& Nums, std::uint8_t a, std::uint8_t B) {
    // a * 256 + B spans 0..65535, and subtracting 65536 above 32767 gives the signed value: FF FB
    // is 65531, which becomes -5.
    std::int32_t v = a * 256 + B;
    if (v > 32767) v -= 65536;
    Nums = static_cast<float>(v);
}

// ---- number reading -------------------------------------------------------

std::optional<std::int64_t> ReadWholeNumber(std::string_view text) {
    const auto isBlank = [](char c) { return c == ' ' || c == '\t'; };
    const auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);

    std::size_t i = 0;
    bool negative = false;
    // From here on only the magnitude is parsed; the sign is applied at the very end.
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';

    // Mantissa: every digit in order, and how many of them precede the point.
    std::string digits;
    long long intDigits = 0;
    bool seenPoint = false;
    // A second point ends the mantissa, so "1.2.3" stops at it and then fails the end-of-text
    // check.
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (isDigit(c)) {
            digits.push_back(c);
            if (!seenPoint) ++intDigits;
        } else if (c == '.' && !seenPoint) {
            seenPoint = true;
        } else {
            break;
        }
    }
    if (digits.empty()) return std::nullopt;

    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        bool expNegative = false;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) expNegative = text[i++] == '-';
        if (i >= text.size() || !isDigit(text[i])) return std::nullopt;
        long long exponent = 0;
        for (; i < text.size() && isDigit(text[i]); ++i) {
            // Capped: anything this large is far outside every range anyway.
            if (exponent < 100000) exponent = exponent * 10 + (text[i] - '0');
        }
        // The exponent only moves where the point falls: "2.5E-1" keeps digits 25 and gets
        // intDigits 0.
        intDigits += expNegative ? -exponent : exponent;
    }
    if (i != text.size()) return std::nullopt;

    // Drop leading zeros; the value is 0.d1d2d3... x 10^intDigits.
    std::size_t first = digits.find_first_not_of('0');
    if (first == std::string::npos) return 0;
    digits.erase(0, first);
    intDigits -= static_cast<long long>(first);

    constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
    // intDigits is now the number of whole digits; 19 or more means at least 10^18, so the value
    // saturates rather than risk overflow.
    if (intDigits > 18) {
        return negative ? std::numeric_limits<std::int64_t>::min() : kMax;
    }

    // Whole part, then the first dropped digit and whether any other follows.
    std::int64_t whole = 0;
    // Positions past the given digits count as zeros: "1e3" has digits 1 and intDigits 4, so whole
    // is 1000.
    for (long long k = 0; k < intDigits; ++k) {
        const auto idx = static_cast<std::size_t>(k);
        whole = whole * 10 + (idx < digits.size() ? digits[idx] - '0' : 0);
    }
    int firstDropped = 0;
    bool restNonZero = false;
    if (intDigits >= 0) {
        const auto idx = static_cast<std::size_t>(intDigits);
        if (idx < digits.size()) {
            firstDropped = digits[idx] - '0';
            restNonZero = digits.find_first_not_of('0', idx + 1) != std::string::npos;
        }
    } else {
        // Below 0.1: the first dropped digit is a zero.
        restNonZero = true;
    }
    // Half to even: "2.5" has whole 2, a first dropped digit of 5 and nothing after it, and 2 is
    // even, so it stays 2. "3.5" becomes 4, and "0.05" gives 0.
    if (firstDropped > 5 || (firstDropped == 5 && (restNonZero || whole % 2 != 0))) ++whole;
    return negative ? -whole : whole;
}

}  // namespace qm571
