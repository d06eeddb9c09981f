#include "text/number.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

namespace {

using qm571::text::WholeNumber;
using qm571::text::WholeNumberRules;

constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
constexpr auto kMax = std::numeric_limits<std::int64_t>::max();

// The rules of the callers: a profile's value (any length, saturating), a
// fleet file's station (a plus sign, no minus, at most 9 digits, 0..247),
// the simulator's commands (no plus sign) and qm571ctl's options (a range).
const WholeNumberRules kProfile{.saturate = true};
const WholeNumberRules kFleet{.minus = false, .maxDigits = 9, .min = 0, .max = 247};
const WholeNumberRules kSim{.plus = false};
const WholeNumberRules kOption{.min = 1, .max = 600000};

TEST(WholeNumber, TakesWhatEachCallerTakesAndNothingElse) {
    struct Row {
        const char* text;
        WholeNumberRules rules;
        std::optional<std::int64_t> expected;
    };
    const Row rows[] = {
        {"0", {}, 0},
        {"007", {}, 7},
        {"+5", {}, 5},
        {"-5", {}, -5},
        {"-0", {}, 0},
        {"", {}, std::nullopt},
        {"+", {}, std::nullopt},
        {"-", {}, std::nullopt},
        {"+-5", {}, std::nullopt},
        {"--5", {}, std::nullopt},
        {" 5", {}, std::nullopt},
        {"5 ", {}, std::nullopt},
        {"5\n", {}, std::nullopt},
        {"1.0", {}, std::nullopt},
        {"1e3", {}, std::nullopt},
        {"0x10", {}, std::nullopt},
        {"1,000", {}, std::nullopt},
        {"\xEF\xBC\x95", {}, std::nullopt},  // a full-width 5
        // The 64-bit edges, and one past them: refused, or the limit when
        // the caller saturates (so that its own range refuses it).
        {"9223372036854775807", {}, kMax},
        {"-9223372036854775808", {}, kMin},
        {"9223372036854775808", {}, std::nullopt},
        {"-9223372036854775809", {}, std::nullopt},
        {"99999999999999999999999", {}, std::nullopt},
        {"9223372036854775808", kProfile, kMax},
        {"-99999999999999999999999", kProfile, kMin},
        {"12", kProfile, 12},
        {"+12", kFleet, 12},
        {"-0", kFleet, std::nullopt},
        {"247", kFleet, 247},
        {"248", kFleet, std::nullopt},
        {"000000247", kFleet, 247},
        {"0000000247", kFleet, std::nullopt},  // ten digits
        {"-5", kSim, -5},
        {"+5", kSim, std::nullopt},
        {"1", kOption, 1},
        {"0", kOption, std::nullopt},
        {"600000", kOption, 600000},
        {"600001", kOption, std::nullopt},
    };
    for (const Row& r : rows)
        EXPECT_EQ(WholeNumber(r.text, r.rules), r.expected) << '"' << r.text << '"';
}

}  // namespace
