/*
 * Parses a decimal whole number under the given rules: an optional allowed sign, a digit limit,
 * overflow either rejected or clamped to the int64 limit, then a range check on the result.
 */
#include "text/number.h"

namespace qm571::text {

std::optional<std::int64_t> WholeNumber(std::string_view s, const WholeNumberRules& rules) {
    bool negative = false;
    // A sign that is not allowed is left in place and later fails the digit check.
    if (!s.empty() && ((s.front() == '+' && rules.plus) || (s.front() == '-' && rules.minus))) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    // A maxDigits of 0 means no limit, and the count excludes the sign.
    if (s.empty() || (rules.maxDigits != 0 && s.size() > rules.maxDigits)) return std::nullopt;
    // The magnitude, up to 2^63 for a negative number and 2^63 - 1 otherwise.
    const std::uint64_t limit =
        static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + (negative ? 1 : 0);
    std::uint64_t magnitude = 0;
    bool beyond = false;
    for (const char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Overflow is tested before multiplying: with the positive limit, 922337203685477580
        // followed by 7 fits exactly, while followed by 8 it does not; the loop goes on so that a
        // later non-digit still rejects the text.
        if (beyond || magnitude > (limit - digit) / 10) {
            beyond = true;
        } else {
            magnitude = magnitude * 10 + digit;
        }
    }
    if (beyond && !rules.saturate) return std::nullopt;
    if (beyond) magnitude = limit;
    const std::int64_t value =
        negative ? static_cast<std::int64_t>(0 - magnitude) : static_cast<std::int64_t>(magnitude);
    // A clamped value is still checked against the range.
    if (value < rules.min || value > rules.max) return std::nullopt;
    return value;
}

}  // namespace qm571::text
