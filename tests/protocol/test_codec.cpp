/*
 * Checks the codec's byte-level helpers: the CRC from GetCRC, SealFrame appending it, CheckCRC
 * verifying it, hex text formatted and parsed, ByteText, and the comma-list parser initArr_Long.
 * bytes builds test arrays from int literals. crcOf turns GetCRC's two out-parameters into a (low,
 * high) pair. Frames are thus built, sealed and checked through the same helpers the expected
 * values are compared against.
 */
#include "protocol/codec.h"

#include <gtest/gtest.h>

using namespace qm571;

namespace {

// Each int is cut to its low 8 bits by the cast, so values above 255 wrap.
ByteArray bytes(std::initializer_list<int> v) {
    ByteArray out;
    for (int b : v) out.push_back(static_cast<std::uint8_t>(b));
    return out;
}

// GetCRC takes the count as a 16-bit signed value and writes the low and high bytes through its
// references.
std::pair<int, int> crcOf(const ByteArray& data, int n) {
    std::uint8_t lo = 0, hi = 0;
    GetCRC(data, static_cast<std::int16_t>(n), lo, hi);
    return {lo, hi};
}

TEST(Crc, StandardCheckValueOverDigits) {
    const std::string digits = "123456789";
    const ByteArray data(digits.begin(), digits.end());
    const auto [lo, hi] = crcOf(data, 9);
    // High times 256 plus low rebuilds the 16-bit CRC for comparison with the standard check
    // value.
    EXPECT_EQ(hi * 256 + lo, 0x4B37);
}

// Known-good frames of this device, each named by its hex.
struct SealCase {
    const char* payload;
    const char* sealed;
};

class SealedFrames : public ::testing::TestWithParam<SealCase> {};

TEST_P(SealedFrames, SealMatchesAndChecks) {
    auto frame = GetByteArrForHexString(GetParam().payload, " ");
    ASSERT_TRUE(frame.has_value());
    // SealFrame appends two CRC bytes, and CheckCRC must then accept the frame at its new full
    // length.
    SealFrame(*frame);
    EXPECT_EQ(GetHEXString(*frame), GetParam().sealed);
    EXPECT_TRUE(CheckCRC(*frame, static_cast<std::int16_t>(frame->size())));
}

INSTANTIATE_TEST_SUITE_P(Codec, SealedFrames,
                         ::testing::Values(SealCase{"00 06 00 00 00 01", "00 06 00 00 00 01 49 DB"},
                                           SealCase{"00 03 00 00 00 05", "00 03 00 00 00 05 84 18"},
                                           SealCase{"01 03 00 00 00 0A",
                                                    "01 03 00 00 00 0A C5 CD"}),
                         [](const auto& row) {
                             // Test parameter names may hold only letters, digits and underscores,
                             // so spaces become underscores.
                             std::string name = row.param.sealed;
                             for (char& c : name) c = c == ' ' ? '_' : c;
                             return name;
                         });

TEST(Crc, NothingCoveredGivesFF) {
    // A zero or negative count covers no bytes, and the result is FF FF.
    EXPECT_EQ(crcOf(bytes({1, 2, 3}), 0), std::make_pair(0xFF, 0xFF));
    EXPECT_EQ(crcOf(bytes({1, 2, 3}), -4), std::make_pair(0xFF, 0xFF));
    // A count past the end covers what exists instead of reading past it.
    EXPECT_EQ(crcOf(bytes({1, 2, 3}), 30), crcOf(bytes({1, 2, 3}), 3));
}

TEST(CheckCrc, RejectsShortSwappedAndCorruptFrames) {
    const ByteArray good = bytes({0x00, 0x06, 0x00, 0x00, 0x00, 0x01, 0x49, 0xDB});
    EXPECT_TRUE(CheckCRC(good, 8));

    ByteArray swapped = good;
    std::swap(swapped[6], swapped[7]);
    // Swapping the two CRC bytes fails, so their order in the frame matters.
    EXPECT_FALSE(CheckCRC(swapped, 8));

    ByteArray flipped = good;
    flipped[2] ^= 0x01;
    EXPECT_FALSE(CheckCRC(flipped, 8));

    // A frame of only two CRC bytes is rejected, even though FF FF is what an empty cover gives.
    EXPECT_FALSE(CheckCRC(bytes({0xFF, 0xFF}), 2));
    EXPECT_FALSE(CheckCRC(good, 9));  // longer than the array: never reads past it

    // Three bytes: the CRC covers only the first one.
    ByteArray three = bytes({0x00});
    // Sealing a one-byte payload gives three bytes, the CRC covering just that byte.
    SealFrame(three);
    EXPECT_EQ(three.size(), 3u);
    EXPECT_TRUE(CheckCRC(three, 3));
}

TEST(HexString, FormatsBytes) {
    EXPECT_EQ(GetHEXString(bytes({0, 10, 255})), "00 0A FF");
    EXPECT_EQ(GetHEXString({}), "");
}

TEST(HexString, ParsesFrameText) {
    EXPECT_EQ(GetByteArrForHexString("00 10 00 1e", " "), bytes({0x00, 0x10, 0x00, 0x1E}));
    // Spaces at either end are ignored, and lower-case digits are accepted.
    EXPECT_EQ(GetByteArrForHexString("   0A ff  ", " "), bytes({0x0A, 0xFF}));
    EXPECT_EQ(GetByteArrForHexString("7", " "), bytes({0x07}));
}

TEST(HexString, BadTextIsReported) {
    // Only single spaces may part the tokens. Doubled spaces, tabs, signs, a 0x prefix, three
    // digits and empty text are all refused.
    for (const char* bad : {"", "   ", "00  01", "0G", "100", "00 -1", "00\t01", "0x10"}) {
        EXPECT_FALSE(GetByteArrForHexString(bad, " ").has_value()) << '"' << bad << '"';
    }
}

TEST(ByteText, TakesNumberModulo256) {
    EXPECT_EQ(ByteText(10), "0A");
    // 300 − 256 = 44 = 0x2C; −300 + 512 = 212 = 0xD4; −1 wraps to 255.
    EXPECT_EQ(ByteText(300), "2C");
    EXPECT_EQ(ByteText(-1), "FF");
    EXPECT_EQ(ByteText(-300), "D4");
    EXPECT_EQ(ByteText(0), "00");
}

TEST(InitArrLong, ParsesRateList) {
    const auto rates = initArr_Long("300,600,1200,2400,4800,9600,19200,38400,56000,57600,115200");
    ASSERT_TRUE(rates.has_value());
    ASSERT_EQ(rates->size(), 11u);
    EXPECT_EQ(rates->front(), 300);
    EXPECT_EQ((*rates)[8], 56000);
    EXPECT_EQ(rates->back(), 115200);
    EXPECT_EQ(initArr_Long("42"), std::vector<std::int32_t>{42});
    // A minus sign and a space after a comma are accepted.
    EXPECT_EQ(initArr_Long("-7, 8"), (std::vector<std::int32_t>{-7, 8}));
}

TEST(InitArrLong, BadTextIsReported) {
    // Refused: an empty field, a non-digit, a decimal point, a double or lone sign, and
    // 3000000000, which does not fit in 32 signed bits.
    for (const char* bad : {"", "1,,2", "1,x", "3000000000", "1.5", "12a", "+-5", "+"}) {
        EXPECT_FALSE(initArr_Long(bad).has_value()) << '"' << bad << '"';
    }
}

}  // namespace
