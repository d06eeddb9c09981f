/*
 * Checks how a read reply is turned into what the window shows. Each table case gives
 * InterpretReplyBytes a reply kind, the reply bytes and the ReplyValue held before, then compares
 * the returned ReplyEffect whole. ReadReply builds well-formed sealed read answers and Raw builds
 * cut-short ones, so the tables cover signed, unsigned, 32-bit and list-position decodes as well
 * as short replies. kBefore stands for the value an earlier decode left, so a case expecting
 * ReplyValue == kBefore shows the decode left it alone. Two plain tests cover replies of another
 * function to every read, and a short reply that follows a sensor error.
 */
#include "ui/window_requests.h"

#include <gtest/gtest.h>

#include <ostream>

#include "protocol/codec.h"
#include "protocol/registers.h"

using namespace qm571;

namespace qm571 {

// Lets gtest print a ReplyEffect in failure messages. Only the optional fields that hold a value
// are written, text ones quoted, and ReplyValue is always written last, so a mismatch shows
// exactly which boxes were filled.
void PrintTo(const ReplyEffect& e, std::ostream* os) {
    using Text = std::pair<const char*, const std::optional<std::string>*>;
    using Position = std::pair<const char*, const std::optional<int>*>;
    *os << '{';
    for (const auto& [name, v] :
         {Text{"TC", &e.TC}, Text{"Module_T", &e.Module_T}, Text{"tadjust", &e.tadjust},
          Text{"OverTimer", &e.OverTimer}, Text{"SNEDTIME", &e.SNEDTIME},
          Text{"random_ID", &e.random_ID}, Text{"btText", &e.btText}})
        if (*v) *os << ' ' << name << "=\"" << **v << '"';
    for (const auto& [name, v] :
         {Position{"work_mode", &e.work_mode}, Position{"BitLength", &e.BitLength},
          Position{"usart_stop", &e.usart_stop}, Position{"usart_PS", &e.usart_PS},
          Position{"protocol", &e.protocol}})
        if (*v) *os << ' ' << name << '=' << **v;
    if (e.autosendenColor) *os << " autosendenColor=" << *e.autosendenColor;
    *os << " ReplyValue=" << e.ReplyValue << '}';
}

namespace {

// A read reply as the device sends it: 00 03, byte count, data, CRC.
ByteArray ReadReply(std::initializer_list<int> data) {
    // Station 0x00, the read function, then the byte count taken from the data's length, so
    // ReadReply({0x00, 0xFD}) gives 00 03 02 00 FD before sealing.
    ByteArray r{0x00, kFnReadRegisters, static_cast<std::uint8_t>(data.size())};
    for (int b : data) r.push_back(static_cast<std::uint8_t>(b));
    // SealFrame adds the CRC, so these replies pass the interpreter's frame check, which Raw's
    // frames do not.
    SealFrame(r);
    return r;
}
// Bytes exactly as given, for replies cut short.
ByteArray Raw(std::initializer_list<int> bytes) {
    // No byte count fix-up and no CRC: Raw({0x00, 0x03, 0x02, 0x00}) announces two data bytes but
    // carries one.
    ByteArray r;
    for (int b : bytes) r.push_back(static_cast<std::uint8_t>(b));
    return r;
}

constexpr float kBefore = 77.0f;  // ReplyValue left by an earlier decode

// The effect expected when a reply fills no box: every optional stays empty and ReplyValue is
// still the kBefore passed in.
ReplyEffect Nothing() {
    return ReplyEffect{.ReplyValue = kBefore};
}

// One table row. The name becomes the gtest case name, kind selects the decode, and expected is
// compared whole against the result.
struct ReplyCase {
    const char* name;
    std::int32_t kind;
    ByteArray reply;
    ReplyEffect expected;
};

// Prints only the case name, so a failing parameter is reported by name rather than as a dump of
// its bytes.
void PrintTo(const ReplyCase& c, std::ostream* os) {
    *os << c.name;
}

class Replies : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(Replies, ShowsWhatTheReplyHolds) {
    const auto& c = GetParam();
    // In the signed cases, ReplyValue is the register read as a signed 16-bit word: 0xFF97 = -105,
    // and TC shows it divided by ten as "-10.5". 0xF800 = -2048 is the sensor-error word for both
    // temperatures but a plain number for the idle timeout.
    EXPECT_EQ(InterpretReplyBytes(c.kind, c.reply, kBefore), c.expected);
}

// clang-format off
const ReplyCase kTemperatures[] = {
    {"Temperature_25_3", ReplyTemperature, ReadReply({0x00, 0xFD}), {.TC = "25.3", .ReplyValue = 253}},
    {"Temperature_Whole", ReplyTemperature, ReadReply({0x00, 0xFA}), {.TC = "25", .ReplyValue = 250}},
    {"Temperature_Negative", ReplyTemperature, ReadReply({0xFF, 0x97}), {.TC = "-10.5", .ReplyValue = -105}},
    {"Temperature_BelowOneDegree", ReplyTemperature, ReadReply({0xFF, 0xFB}), {.TC = "-0.5", .ReplyValue = -5}},
    {"Temperature_Zero", ReplyTemperature, ReadReply({0x00, 0x00}), {.TC = "0", .ReplyValue = 0}},
    {"Temperature_SensorError", ReplyTemperature, ReadReply({0xF8, 0x00}), {.TC = "错误", .ReplyValue = -2048}},
    {"Temperature_Extremes", ReplyTemperature, ReadReply({0x80, 0x00}), {.TC = "-3276.8", .ReplyValue = -32768}},
    {"Temperature_TooShortShowsNothing", ReplyTemperature, Raw({0x00, 0x03, 0x02, 0x00}), Nothing()},
    {"ModuleTemperature_31", ReplyModuleTemperature, ReadReply({0x01, 0x36}), {.Module_T = "31", .ReplyValue = 310}},
    {"ModuleTemperature_SensorError", ReplyModuleTemperature, ReadReply({0xF8, 0x00}), {.Module_T = "错误", .ReplyValue = -2048}},
    {"ModuleTemperature_TooShortShowsNothing", ReplyModuleTemperature, Raw({0x00, 0x03, 0x02}), Nothing()},
    {"IdleTimeout_Minus1", ReplyIdleTimeout, ReadReply({0xFF, 0xFF}), {.tadjust = "-1", .ReplyValue = -1}},
    {"IdleTimeout_Unscaled", ReplyIdleTimeout, ReadReply({0x01, 0x2C}), {.tadjust = "300", .ReplyValue = 300}},
    {"IdleTimeout_NoErrorMeaning", ReplyIdleTimeout, ReadReply({0xF8, 0x00}), {.tadjust = "-2048", .ReplyValue = -2048}},
    {"IdleTimeout_TooShortShowsNothing", ReplyIdleTimeout, Raw({0x00, 0x03, 0x02, 0xFF}), Nothing()},
};

// Unsigned and byte-derived values leave ReplyValue at kBefore. 0x1234 is read high byte first as
// 4660. The send interval keeps only the low byte, so 0x012C shows 44. The auto-send state is the
// low byte times 255, so 1 gives 0x0000FF and 2 gives 510.
const ReplyCase kUnsignedAndText[] = {
    {"GapTime_Unsigned", ReplyChannelGapTime, ReadReply({0xFF, 0xFF}), {.OverTimer = "65535", .ReplyValue = kBefore}},
    {"GapTime_Four", ReplyChannelGapTime, ReadReply({0x00, 0x04}), {.OverTimer = "4", .ReplyValue = kBefore}},
    {"GapTime_TooShort", ReplyChannelGapTime, Raw({0x00, 0x03, 0x02, 0x00}), Nothing()},
    {"HardwareId_Unsigned", ReplyHardwareId, ReadReply({0xFF, 0xFF}), {.random_ID = "65535", .ReplyValue = kBefore}},
    {"HardwareId_HighByteFirst", ReplyHardwareId, ReadReply({0x12, 0x34}), {.random_ID = "4660", .ReplyValue = kBefore}},
    {"HardwareId_TooShort", ReplyHardwareId, Raw({0x00, 0x03, 0x02, 0x12}), Nothing()},
    {"AutoSendInterval_LowByteOnly", ReplyAutoSendInterval, ReadReply({0x01, 0x2C}), {.SNEDTIME = "44", .ReplyValue = kBefore}},
    {"AutoSendInterval_TooShort", ReplyAutoSendInterval, Raw({0x00, 0x03, 0x02, 0x00}), Nothing()},
    {"AutoSendState_OnIsRed", ReplyAutoSendState, ReadReply({0x00, 0x01}), {.autosendenColor = 0x0000FFu, .ReplyValue = kBefore}},
    {"AutoSendState_OffIsBlack", ReplyAutoSendState, ReadReply({0x00, 0x00}), {.autosendenColor = 0u, .ReplyValue = kBefore}},
    {"AutoSendState_ByteTimes255", ReplyAutoSendState, ReadReply({0x00, 0x02}), {.autosendenColor = 510u, .ReplyValue = kBefore}},
    {"AutoSendState_TooShort", ReplyAutoSendState, Raw({0x00, 0x03, 0x02, 0x00}), Nothing()},
};

// The baud is one 32-bit value over two registers, high word first: 00 01 C2 00 is 0x0001C200 =
// 115200. Any value is shown, listed or not, 57600 included. The short case announces four data
// bytes but carries three.
const ReplyCase kBaud[] = {
    {"ChannelBaud_115200", ReplyChannelBaud, ReadReply({0x00, 0x01, 0xC2, 0x00}), {.btText = "115200", .ReplyValue = kBefore}},
    {"ChannelBaud_57600LeftToTheWindowsGuard", ReplyChannelBaud, ReadReply({0x00, 0x00, 0xE1, 0x00}), {.btText = "57600", .ReplyValue = kBefore}},
    {"ChannelBaud_NotInListStillReported", ReplyChannelBaud, ReadReply({0x00, 0x00, 0x30, 0x39}), {.btText = "12345", .ReplyValue = kBefore}},
    {"ChannelBaud_Full32Bits", ReplyChannelBaud, ReadReply({0xFF, 0xFF, 0xFF, 0xFF}), {.btText = "4294967295", .ReplyValue = kBefore}},
    {"ChannelBaud_TooShort", ReplyChannelBaud, Raw({0x00, 0x03, 0x04, 0x00, 0x01, 0xC2}), Nothing()},
};

// The low byte picks a list position and the high byte is ignored, so 0x0100 selects position 0. A
// low byte past the list's end fills nothing. Work mode, byte length and protocol accept 0 and 1,
// stop bits accept 2 but not 3, and parity accepts 2 but not 0xFF.
const ReplyCase kListPositions[] = {
    {"WorkMode_Second", ReplyWorkMode, ReadReply({0x00, 0x01}), {.work_mode = 1, .ReplyValue = kBefore}},
    {"WorkMode_OutOfList", ReplyWorkMode, ReadReply({0x00, 0x02}), Nothing()},
    {"WorkMode_HighByteIgnored", ReplyWorkMode, ReadReply({0x01, 0x00}), {.work_mode = 0, .ReplyValue = kBefore}},
    {"ByteLength_9b", ReplyChannelByteLength, ReadReply({0x00, 0x01}), {.BitLength = 1, .ReplyValue = kBefore}},
    {"ByteLength_OutOfList", ReplyChannelByteLength, ReadReply({0x00, 0x02}), Nothing()},
    {"StopBits_Two", ReplyChannelStopBits, ReadReply({0x00, 0x02}), {.usart_stop = 2, .ReplyValue = kBefore}},
    {"StopBits_OutOfList", ReplyChannelStopBits, ReadReply({0x00, 0x03}), Nothing()},
    {"StopBits_TooShort", ReplyChannelStopBits, Raw({0x00, 0x03, 0x02, 0x00}), Nothing()},
    {"Parity_Even", ReplyChannelParity, ReadReply({0x00, 0x02}), {.usart_PS = 2, .ReplyValue = kBefore}},
    {"Parity_OutOfList", ReplyChannelParity, ReadReply({0x00, 0xFF}), Nothing()},
    {"Protocol_Second", ReplyAutoSendProtocol, ReadReply({0x00, 0x01}), {.protocol = 1, .ReplyValue = kBefore}},
    {"Protocol_OutOfList", ReplyAutoSendProtocol, ReadReply({0x00, 0x02}), Nothing()},
};

// Kinds with no box to fill: ReplyNone even for a well-formed read answer, the single-write echo
// of register 0, the auto-search kind, and kind 4, which matches no decode.
const ReplyCase kNothingShown[] = {
    {"None_EchoOfWrite", ReplyNone, ReadReply({0x00, 0x01}), Nothing()},
    {"None_EnterSettingsEcho", ReplyNone, Raw({0x00, 0x06, 0x00, 0x00, 0x00, 0x01, 0x49, 0xDB}), Nothing()},
    {"AutoSearch", ReplyAutoSearch, ReadReply({0x00, 0xFD}), Nothing()},
    {"UnknownKind", 4, ReadReply({0x00, 0xFD}), Nothing()},
};
// clang-format on

std::string caseName(const ::testing::TestParamInfo<ReplyCase>& info) {
    return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(SignedRegisters, Replies, ::testing::ValuesIn(kTemperatures), caseName);
INSTANTIATE_TEST_SUITE_P(UnsignedAndBytes, Replies, ::testing::ValuesIn(kUnsignedAndText),
                         caseName);
INSTANTIATE_TEST_SUITE_P(ChannelBaud, Replies, ::testing::ValuesIn(kBaud), caseName);
INSTANTIATE_TEST_SUITE_P(ListPositions, Replies, ::testing::ValuesIn(kListPositions), caseName);
INSTANTIATE_TEST_SUITE_P(NothingShown, Replies, ::testing::ValuesIn(kNothingShown), caseName);

// A read answered by a refusal (function | 80 hex, then the code) or by an
// answer of another function fills no box and leaves ReplyValue: each of the
// window's reads, with answers as long as its own so that byte position
// alone would find a value in them. The station is still never examined.
TEST(ReplyOfAnotherFunction, FillsNoBoxForAnyRead) {
    const ReplyEffect nothing = Nothing();
    int reads = 0;
    for (const WindowRequest& r : WindowRequests()) {
        if (r.op != Operation::Read) continue;
        ++reads;
        SCOPED_TRACE(std::string(r.row));
        for (const std::uint8_t code : std::initializer_list<std::uint8_t>{0x01, 0x02, 0x04}) {
            // 0x83 is the read function with its high bit set, followed by the exception code.
            // Codes 1, 2 and 4 are each tried against every read kind.
            ByteArray refusal{0x00, 0x83, code};
            SealFrame(refusal);
            EXPECT_EQ(InterpretReplyBytes(r.pendingReply, refusal, kBefore), nothing) << +code;
        }
        // A write's echo and a write-multiple answer: six data bytes after
        // the function, as many as a baud rate's read answer.
        for (ByteArray other : {ByteArray{0x00, 0x06, 0x00, 0x3C, 0x00, 0x02, 0x11},
                                ByteArray{0x00, 0x10, 0x00, 0x3E, 0x00, 0x02, 0x11}}) {
            SealFrame(other);
            EXPECT_EQ(InterpretReplyBytes(r.pendingReply, other, kBefore), nothing);
        }
        // The same shape as a real read answer, but from station 7 instead of 0x00. The
        // interpreter must still decode it, so the effect differs from nothing.
        ByteArray otherStation{0x07, 0x03, 4, 0x00, 0x01, 0x00, 0x01};
        SealFrame(otherStation);
        EXPECT_NE(InterpretReplyBytes(r.pendingReply, otherStation, kBefore), nothing);
    }
    // Thirteen reads are expected. Adding or dropping a read in WindowRequests must update this
    // count.
    EXPECT_EQ(reads, 13) << "every read button of the window";
}

// A reply cut short after a sensor error must not repeat "错误": the kept
// value is not shown at all.
TEST(ReplyValueKept, ShortReplyDoesNotReshowTheLastDecode) {
    // The sensor-error word 0xF800 sets TC to the error text and ReplyValue to -2048.
    const auto error = InterpretReplyBytes(ReplyTemperature, ReadReply({0xF8, 0x00}), 0.0f);
    ASSERT_EQ(error.TC, "错误");
    // That -2048 is passed back as the kept value with a reply missing its second data byte and
    // its CRC. TC must stay empty while ReplyValue comes back untouched.
    const auto cut =
        InterpretReplyBytes(ReplyTemperature, Raw({0x00, 0x03, 0x02, 0x01}), error.ReplyValue);
    EXPECT_FALSE(cut.TC.has_value());
    EXPECT_EQ(cut.ReplyValue, -2048.0f);
}

}  // namespace
}  // namespace qm571
