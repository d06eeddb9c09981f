// The one reading of a whole number written in decimal, for every layer: a
// profile's and a fleet file's values, qm571ctl's options, the CSV report
// read back, the simulator's commands. Pure C++, no Qt.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

namespace qm571::text {

// What a caller takes beyond the plain form: an optional sign, then ASCII
// digits only (no blanks, no point, no other character; a caller trims
// first where it allows blanks).
struct WholeNumberRules {
    bool plus = true;           // a leading '+' is taken
    bool minus = true;          // a leading '-' is taken
    std::size_t maxDigits = 0;  // more digits are refused; 0: any number
    bool saturate = false;      // beyond 64 bits: the nearest limit, not refused
    std::int64_t min = std::numeric_limits<std::int64_t>::min();
    std::int64_t max = std::numeric_limits<std::int64_t>::max();
};

// The number `s` writes, or std::nullopt when it is not one under `rules` or
// lies outside min..max. A magnitude beyond 64 bits is refused unless the
// rules saturate it (for a caller that then refuses it as out of its range).
std::optional<std::int64_t> WholeNumber(std::string_view s, const WholeNumberRules& rules = {});

}  // namespace qm571::text
