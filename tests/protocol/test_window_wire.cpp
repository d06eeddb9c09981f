/*
 * Tests the conversions between the settings window and register words. `WordInForm` packs a value
 * into a 16-bit word for each `WordForm`, and `WindowRange` gives the limits of parameter rows
 * looked up with `params::ChannelRow`. `byte_to_Integer` reads two bytes as a signed 16-bit value
 * into a float. `ReadWholeNumber` parses typed decimal text with optional sign, point and exponent
 * into a 64-bit integer. It rounds half to even, saturates at the 64-bit limits and refuses
 * everything else.
 */
#include "protocol/window_wire.h"

#include <gtest/gtest.h>

#include <limits>
#include <ostream>
#include <string>

#include "protocol/parameters.h"

using namespace qm571;

namespace qm571 {
namespace {

// ---- the window's 16-bit forms ----------------------------------------------

// The forms agree on every value the window's checks let through and part
// outside 0..65535, where only an unselected list position (-1) ever goes out.
TEST(WordForms, AgreeInsideTheWordAndPartOutside) {
    struct Case {
        WordForm form;
        long long x;
        std::uint16_t word;
    };
    // The Quotient cases fit a high byte from the quotient by 256 and a low byte from the
    // remainder. 70000 gives 273 and 112, kept as 0x11 and 0x70. -300 gives -1 and -44, which are
    // 0xFF and 0xD4. For -1, Quotient and Position give 0x00FF while BytePair gives 0xFFFF.
    const Case cases[] = {
        {WordForm::Position, 2, 0x0002},        {WordForm::Position, -1, 0x00FF},
        {WordForm::Quotient, 300, 0x012C},      {WordForm::Quotient, 65535, 0xFFFF},
        {WordForm::Quotient, 70000, 0x1170},    {WordForm::Quotient, -1, 0x00FF},
        {WordForm::Quotient, -300, 0xFFD4},     {WordForm::TwosComplement, 300, 0x012C},
        {WordForm::TwosComplement, -5, 0xFFFB}, {WordForm::TwosComplement, -32768, 0x8000},
        {WordForm::BytePair, 1000, 0x03E8},     {WordForm::BytePair, 65535, 0xFFFF},
        {WordForm::BytePair, -1, 0xFFFF},
    };
    // The form is printed as its enum number.
    for (const Case& c : cases)
        EXPECT_EQ(WordInForm(c.form, c.x), c.word)
            << "form #" << static_cast<int>(c.form) << " of " << c.x;
}

// Baud may span all of 0..4294967295; gap_time must keep its row's own min and max.
TEST(WindowRanges, BaudTakesAny32BitRateOtherRowsTheirOwn) {
    const params::Parameter* baud = params::ChannelRow("baud", 0);
    const params::Parameter* gap = params::ChannelRow("gap_time", 0);
    // Stops before dereferencing a missing row.
    ASSERT_TRUE(baud && gap);
    EXPECT_EQ(WindowRange(*baud),
              (std::pair<long long, long long>{0, std::numeric_limits<std::uint32_t>::max()}));
    EXPECT_EQ(WindowRange(*gap), (std::pair<long long, long long>{gap->min, gap->max}));
}

// The first byte is high and the second is low, read as signed: 0xF8 0x00 is -2048. v starts at
// 1.5 so each call is seen to overwrite it.
TEST(ByteToInteger, SignedSixteenBits) {
    float v = 1.5f;
    byte_to_Integer(v, 0xFF, 0xFB);
    EXPECT_EQ(v, -5.0f);
    byte_to_Integer(v, 0x00, 0xFD);
    EXPECT_EQ(v, 253.0f);
    byte_to_Integer(v, 0xF8, 0x00);
    EXPECT_EQ(v, -2048.0f);
    byte_to_Integer(v, 0x7F, 0xFF);
    EXPECT_EQ(v, 32767.0f);
    byte_to_Integer(v, 0x80, 0x00);
    EXPECT_EQ(v, -32768.0f);
}

// ---- reading numbers typed by the technician --------------------------------

struct NumberCase {
    const char* text;
    std::optional<std::int64_t> value;
};

// GoogleTest finds this overload to print a case in failure output, with the text quoted.
void PrintTo(const NumberCase& c, std::ostream* os) {
    *os << '"' << c.text << '"';
}

class WholeNumbers : public ::testing::TestWithParam<NumberCase> {};

TEST_P(WholeNumbers, ReadsAndRoundsHalfToEven) {
    EXPECT_EQ(ReadWholeNumber(GetParam().text), GetParam().value) << '"' << GetParam().text << '"';
}

// "2.5" -> "3_2dot5": position, then the text spelled with safe characters.
std::string numberName(const ::testing::TestParamInfo<NumberCase>& info) {
    std::string name = std::to_string(info.index) + "_";
    for (const char* p = info.param.text; *p; ++p) {
        const char c = *p;
        if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
            name += c;
        } else {
            // Every other character becomes an underscore.
            name += c == '-' ? "minus" : c == '+' ? "plus" : c == '.' ? "dot" : "_";
        }
    }
    return name;
}

constexpr auto kNo = std::nullopt;
constexpr auto kMaxI64 = std::numeric_limits<std::int64_t>::max();
constexpr auto kMinI64 = std::numeric_limits<std::int64_t>::min();

// Halves go to the even neighbour: 2.5 gives 2 and 3.5 gives 4. "0.5000000000000000001" must give
// 1, even though a double would hold it as exactly 0.5 and round to 0. Huge exponents on zero, or
// negative ones, give 0. Out-of-range values clamp to the 64-bit limits.
INSTANTIATE_TEST_SUITE_P(
    Accepted, WholeNumbers,
    ::testing::Values(NumberCase{"3", 3}, NumberCase{" 4 ", 4}, NumberCase{"\t4\t", 4},
                      NumberCase{"-5", -5}, NumberCase{"+7", 7}, NumberCase{"007", 7},
                      NumberCase{"2.5", 2}, NumberCase{"3.5", 4}, NumberCase{"-2.5", -2},
                      NumberCase{"-3.5", -4}, NumberCase{"2.51", 3}, NumberCase{"2.49", 2},
                      NumberCase{"0.5000000000000000001", 1}, NumberCase{".5", 0},
                      NumberCase{".6", 1}, NumberCase{"5.", 5}, NumberCase{"-0.4", 0},
                      NumberCase{"0.05", 0}, NumberCase{"1e3", 1000}, NumberCase{"2.5E1", 25},
                      NumberCase{"25e-1", 2}, NumberCase{"35E-1", 4}, NumberCase{"1e+2", 100},
                      NumberCase{"0e99999999", 0}, NumberCase{"5e-99999999", 0},
                      NumberCase{"9223372036854775807", kMaxI64},
                      NumberCase{"99999999999999999999", kMaxI64}, NumberCase{"-1e30", kMinI64}),
    numberName);

// Refuses hex prefixes, "&H", thousands commas, units, doubled signs, bare signs or points,
// incomplete exponents and the full-width digit.
INSTANTIATE_TEST_SUITE_P(
    Rejected, WholeNumbers,
    ::testing::Values(NumberCase{"", kNo}, NumberCase{"   ", kNo}, NumberCase{"abc", kNo},
                      NumberCase{"1 2", kNo}, NumberCase{"1,000", kNo}, NumberCase{"0x10", kNo},
                      NumberCase{"&H10", kNo}, NumberCase{"--1", kNo}, NumberCase{"+-1", kNo},
                      NumberCase{"-", kNo}, NumberCase{".", kNo}, NumberCase{"1.2.3", kNo},
                      NumberCase{"1e", kNo}, NumberCase{"e3", kNo}, NumberCase{"1e-", kNo},
                      NumberCase{"4ms", kNo}, NumberCase{"３", kNo}),
    numberName);

}  // namespace
}  // namespace qm571
