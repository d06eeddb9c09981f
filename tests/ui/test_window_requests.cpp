/*
 * Checks how each window button's inputs become a request plan, and how a sent write is later
 * settled. BuildRequest turns a Button and RequestInputs into a RequestPlan holding either a
 * refusal or a sealed Modbus frame to send, along with the control to clear and the reply kind to
 * wait for. The tables compare that plan's outline with plans built by Reads, Writes, Refuses and
 * RejectsValue. A shared check then reparses the frame to confirm its shape, its request fields
 * and the rows it writes. Further tests tie every register a button touches to the parameter
 * table, name the written rows, and drive WindowWriteWait through sent, replied and ended.
 */
#include "ui/window_requests.h"
#include "ui/window_write.h"

#include <gtest/gtest.h>

#include <ostream>
#include <utility>
#include <vector>

#include "protocol/codec.h"
#include "protocol/parameters.h"
#include "protocol/registers.h"

using namespace qm571;

namespace qm571 {

// Readable failure output for whole plans.
void PrintTo(Control c, std::ostream* os) {
    *os << "Control#" << static_cast<int>(c);
}
// Always prints the early clear, then whichever of early pending reply, refusal and send is
// present. The frame is shown as hex so a wrong register or value is readable in a failure.
void PrintTo(const RequestPlan& p, std::ostream* os) {
    *os << "{earlyClear=Control#" << static_cast<int>(p.earlyClear);
    if (p.earlyPendingReply) *os << " earlyPending=" << *p.earlyPendingReply;
    if (p.refusal) {
        *os << (p.refusal->kind == RefusalKind::BadValue ? " BAD VALUE \"" : " MISSING \"")
            << p.refusal->message << '"';
    }
    if (p.send) {
        *os << " pending=" << p.send->pendingReply << " clear=Control#"
            << static_cast<int>(p.send->clear) << " frame=\"" << GetHEXString(p.send->request.frame)
            << '"';
    }
    *os << '}';
}

namespace {

// ---- expected plans ---------------------------------------------------------

// The frame of a frame text without its CRC (either case), sealed.
ByteArray Sealed(std::string_view text) {
    // Space-separated hex text, upper or lower case. Text that fails to parse becomes an empty
    // frame before sealing.
    ByteArray frame = GetByteArrForHexString(text, " ").value_or(ByteArray{});
    SealFrame(frame);
    return frame;
}
// The frame without its CRC, once the CRC is checked.
ByteArray Unsealed(const ByteArray& frame) {
    // Records a failure but carries on when the last two bytes are not the frame's CRC; the two
    // bytes are stripped either way.
    EXPECT_TRUE(CheckCRC(frame, static_cast<std::int16_t>(frame.size()))) << GetHEXString(frame);
    // A frame under two bytes has no CRC to strip and yields an empty frame, which the callers'
    // size assertions then catch.
    return frame.size() < 2 ? ByteArray{} : ByteArray(frame.begin(), frame.end() - 2);
}

// The expected plan for a read: the reply kind to wait for, the control to clear when sending, and
// a request holding only its sealed frame with no written rows, matching what Outline keeps.
RequestPlan Reads(std::int32_t pending, Control clear, std::string_view frame) {
    RequestPlan p;
    p.send = Send{pending, clear, rtu::Request{.frame = Sealed(frame)}, {}};
    return p;
}
// A write waits for no decoded reply and clears nothing; for example, "00 06 00 32 01 2C" writes
// 300 to register 0x32.
RequestPlan Writes(std::string_view frame) {
    return Reads(ReplyNone, Control::None, frame);
}
// A plan that sends nothing, refused with the given message as missing input.
RequestPlan Refuses(std::string_view message) {
    RequestPlan p;
    p.refusal = Refusal{RefusalKind::MissingInput, std::string(message)};
    return p;
}
// A plan that sends nothing because the input is present but unusable as a value.
RequestPlan RejectsValue(std::string_view message) {
    RequestPlan p;
    p.refusal = Refusal{RefusalKind::BadValue, std::string(message)};
    return p;
}
// Adds a control cleared as soon as the button is pressed. The tables expect this even when the
// plan is refused, as in Command7_NoChannelStillClearsBt.
RequestPlan EarlyClear(Control c, RequestPlan p) {
    p.earlyClear = c;
    return p;
}
// Expects earlyPendingReply to be ReplyNone, set for the button whether the plan then sends or is
// refused.
RequestPlan EarlyNone(RequestPlan p) {
    p.earlyPendingReply = ReplyNone;
    return p;
}

// One table row: the button pressed, the window's inputs with unset fields left at their defaults,
// and the plan expected.
struct RequestCase {
    const char* name;
    Button button;
    RequestInputs in;
    RequestPlan expected;
};

void PrintTo(const RequestCase& c, std::ostream* os) {
    *os << c.name;
}

class Requests : public ::testing::TestWithParam<RequestCase> {};

// A plan as the tables give it: the request's frame alone, no rows.
RequestPlan Outline(RequestPlan p) {
    // Keeps the frame and drops every other request field and the written rows, because the table
    // builders set only the frame. BuildsPlan checks those other fields against the frame's own
    // bytes.
    if (p.send) {
        p.send->request = rtu::Request{.frame = p.send->request.frame};
        p.send->written.clear();
    }
    return p;
}

TEST_P(Requests, BuildsPlan) {
    const auto& c = GetParam();
    // In kDeviceWide, the idle timeout takes signed 16-bit text: "-5" is written as FFFB and "
    // 32767 " is accepted despite its spaces. "2.5" and "-3.5" round half to even, to 2 and -4
    // (FFFC). "32767.5" rounds to 32768 and is rejected.
    const RequestPlan plan = BuildRequest(c.button, c.in);
    EXPECT_EQ(Outline(plan), c.expected);
    // Sending and refusing exclude each other, and a plan with neither fails here too.
    EXPECT_NE(plan.refusal.has_value(), plan.send.has_value()) << "exactly one outcome";
    if (!plan.send) return;

    // Whatever the template, the frame must be a well-formed Modbus request,
    // sealed with its own CRC.
    const rtu::Request& request = plan.send->request;
    const ByteArray bytes = Unsealed(request.frame);
    // Station, function and two words (the register, then a value or a count) take six bytes in
    // every request shape.
    ASSERT_GE(bytes.size(), 6u);
    switch (bytes[1]) {
        case kFnReadRegisters:
        case kFnWriteRegister:
            EXPECT_EQ(bytes.size(), 6u);
            break;
        case kFnWriteRegisters: {
            // Write-multiple puts the count at bytes 4..5 and the byte count at byte 6, twice the
            // count, then the words. "00 10 00 3C 00 02 04 ..." has count 2, byte count 4 and
            // eleven bytes in all.
            const unsigned count = bytes[4] * 256u + bytes[5];
            EXPECT_EQ(bytes[6], 2 * count);
            EXPECT_EQ(bytes.size(), 7u + bytes[6]);
            break;
        }
        default:
            ADD_FAILURE() << "unexpected function " << int{bytes[1]};
    }
    // The request knows what its answer must be: the frame's own station,
    // function and first register, and for a write the value or count the
    // echo repeats.
    EXPECT_EQ(request.station, bytes[0]);
    EXPECT_EQ(request.function, bytes[1]);
    EXPECT_EQ(request.address, WordAt(bytes, 2));
    // Function 06's echo repeats the written value, while 03 and 10 deal in a register count, so
    // only the matching field is compared.
    if (bytes[1] == kFnWriteRegister) {
        EXPECT_EQ(request.value, WordAt(bytes, 4));
    } else {
        EXPECT_EQ(request.count, WordAt(bytes, 4));
    }

    // A write's rows cover exactly the registers its frame writes, in order,
    // with exactly the words it writes; a read has none.
    if (bytes[1] == kFnReadRegisters) {
        EXPECT_TRUE(plan.send->written.empty());
        return;
    }
    ASSERT_FALSE(plan.send->written.empty());
    params::Words frameWords;
    // Collects the words the frame carries: the one value of a single write, or every word after
    // the byte count of a write-multiple.
    if (bytes[1] == kFnWriteRegister) frameWords.push_back(WordAt(bytes, 4));
    for (std::size_t at = 7; bytes[1] == kFnWriteRegisters && at + 1 < bytes.size(); at += 2)
        frameWords.push_back(WordAt(bytes, at));
    params::Words rowWords;
    // Rows must be contiguous and start at the frame's first register. For Command13 the baud rows
    // sit at 0x3C, 0x3E and 0x40, two registers each.
    unsigned next = WordAt(bytes, 2);
    for (const WrittenValue& w : plan.send->written) {
        ASSERT_NE(w.row, nullptr);
        EXPECT_EQ(w.row->address, next) << w.row->name;
        // Each row supplies as many words as it spans registers, so a baud row carries two.
        EXPECT_EQ(w.words.size(), w.row->registerCount) << w.row->name;
        next += w.row->registerCount;
        rowWords.insert(rowWords.end(), w.words.begin(), w.words.end());
    }
    // The rows' words, joined in order, must equal the frame's words, so rows and frame cannot
    // disagree on a value.
    EXPECT_EQ(rowWords, frameWords);
}

using B = Button;
using C = Control;

// clang-format off
const RequestCase kDeviceWide[] = {
    {"Command25_ReadsWorkMode", B::Command25, {}, Reads(ReplyWorkMode, C::work_mode, "00 03 00 33 00 01")},
    {"Command28_WritesWorkMode", B::Command28, {.work_mode = 1}, Writes("00 06 00 33 00 01")},
    {"Command28_NeedsWorkMode", B::Command28, {}, Refuses("请先选择")},
    {"Command10_ReadsIdleTimeout", B::Command10, {}, Reads(ReplyIdleTimeout, C::tadjust, "00 03 00 32 00 01")},
    {"Command9_Writes300", B::Command9, {.tadjust = "300"}, Writes("00 06 00 32 01 2C")},
    {"Command9_NegativeInTwosComplement", B::Command9, {.tadjust = "-5"}, Writes("00 06 00 32 FF FB")},
    {"Command9_LowestSigned16", B::Command9, {.tadjust = "-32768"}, Writes("00 06 00 32 80 00")},
    {"Command9_HighestSigned16", B::Command9, {.tadjust = " 32767 "}, Writes("00 06 00 32 7F FF")},
    {"Command9_HalfRoundsToEvenDown", B::Command9, {.tadjust = "2.5"}, Writes("00 06 00 32 00 02")},
    {"Command9_HalfRoundsToEvenUp", B::Command9, {.tadjust = "-3.5"}, Writes("00 06 00 32 FF FC")},
    {"Command9_EmptyAsksForInput", B::Command9, {}, Refuses("请先输入参数")},
    {"Command9_SpacesAreNoNumber", B::Command9, {.tadjust = "  "}, RejectsValue(kMsgBadIdleTimeout)},
    {"Command9_TextIsNoNumber", B::Command9, {.tadjust = "abc"}, RejectsValue(kMsgBadIdleTimeout)},
    {"Command9_AboveSigned16", B::Command9, {.tadjust = "32768"}, RejectsValue(kMsgBadIdleTimeout)},
    {"Command9_RoundsAboveSigned16", B::Command9, {.tadjust = "32767.5"}, RejectsValue(kMsgBadIdleTimeout)},
    {"Command9_BelowSigned16", B::Command9, {.tadjust = "-32769"}, RejectsValue(kMsgBadIdleTimeout)},
};

// Per-channel registers are a base plus the channel: stop bits 0x0A, parity 0x14, byte length 0x1E
// and gap time 0x28. The two-register baud at 0x3C adds twice the channel, so channel 2's baud
// starts at 0x40. The channel is checked before any value. Baud text is written as 32 bits,
// 2000000 as 00 1E 84 80, but 57600 is rejected. Gap-time text rounds half to even, takes "3e2" as
// 300 and "-0.5" as 0, and must land in 0..65535.
const RequestCase kPerChannel[] = {
    {"Command7_Channel2", B::Command7, {.ch = 2}, EarlyClear(C::bt, Reads(ReplyChannelBaud, C::None, "00 03 00 40 00 02"))},
    {"Command7_NoChannelStillClearsBt", B::Command7, {.bt = 3}, EarlyClear(C::bt, Refuses("请先选择通道"))},
    {"Command6_Channel2_115200", B::Command6, {.ch = 2, .bt = 9, .btText = "115200"}, Writes("00 10 00 40 00 02 04 00 01 C2 00")},
    {"Command6_Channel0_2000000", B::Command6, {.ch = 0, .bt = 21, .btText = "2000000"}, Writes("00 10 00 3C 00 02 04 00 1E 84 80")},
    {"Command6_ChannelCheckedFirst", B::Command6, {}, Refuses("请先选择通道")},
    {"Command6_NeedsBaud", B::Command6, {.ch = 1}, Refuses("请先选择参数")},
    {"Command6_BaudTextNoNumber", B::Command6, {.ch = 1, .bt = 0, .btText = "fast"}, RejectsValue(kMsgBadBaud)},
    {"Command6_57600FromAReplyIsNotWritten", B::Command6, {.ch = 1, .bt = 8, .btText = "57600"}, RejectsValue(kMsgCannotWrite57600)},
    {"Command6_56000IsWritten", B::Command6, {.ch = 1, .bt = 7, .btText = "56000"}, Writes("00 10 00 3E 00 02 04 00 00 DA C0")},
    {"Command65_Channel1", B::Command65, {.ch = 1}, Reads(ReplyChannelStopBits, C::usart_stop, "00 03 00 0B 00 01")},
    {"Command65_StationByteLeads", B::Command65, {.station = 0x01, .ch = 0}, Reads(ReplyChannelStopBits, C::usart_stop, "01 03 00 0A 00 01")},
    {"Command65_NoChannel", B::Command65, {}, Refuses("请先选择通道")},
    {"Command64_Channel2", B::Command64, {.ch = 2, .usart_stop = 2}, Writes("00 06 00 0C 00 02")},
    {"Command64_NoChannel", B::Command64, {.usart_stop = 2}, Refuses("请先选择通道")},
    {"Command64_NeedsStopBits", B::Command64, {.ch = 0}, Refuses("请先选择参数")},
    {"Command55_Channel0", B::Command55, {.ch = 0}, Reads(ReplyChannelParity, C::usart_PS, "00 03 00 14 00 01")},
    {"Command55_NoChannel", B::Command55, {}, Refuses("请先选择通道")},
    {"Command60_Channel1", B::Command60, {.ch = 1, .usart_PS = 2}, Writes("00 06 00 15 00 02")},
    {"Command60_NoChannel", B::Command60, {.usart_PS = 2}, Refuses("请先选择通道")},
    {"Command60_NeedsParity", B::Command60, {.ch = 1}, Refuses("请先选择参数")},
    {"Command35_Channel2", B::Command35, {.ch = 2}, Reads(ReplyChannelByteLength, C::BitLength, "00 03 00 20 00 01")},
    {"Command35_NoChannel", B::Command35, {}, Refuses("请先选择通道")},
    {"Command34_Channel0", B::Command34, {.ch = 0, .BitLength = 1}, Writes("00 06 00 1E 00 01")},
    {"Command34_ChannelCheckedFirst", B::Command34, {}, Refuses("请先选择通道")},
    {"Command34_NeedsByteLength", B::Command34, {.ch = 1}, Refuses("请先选择")},
    {"Command20_Channel1", B::Command20, {.ch = 1, .OverTimer = "7"}, EarlyClear(C::OverTimer, Reads(ReplyChannelGapTime, C::None, "00 03 00 29 00 01"))},
    {"Command20_NoChannelStillClears", B::Command20, {.OverTimer = "7"}, EarlyClear(C::OverTimer, Refuses("请先选择通道"))},
    {"Command21_Channel0_300", B::Command21, {.ch = 0, .OverTimer = "300"}, Writes("00 06 00 28 01 2C")},
    {"Command21_Channel2_65535", B::Command21, {.ch = 2, .OverTimer = "65535"}, Writes("00 06 00 2A FF FF")},
    {"Command21_Zero", B::Command21, {.ch = 1, .OverTimer = "0"}, Writes("00 06 00 29 00 00")},
    {"Command21_HalfRoundsToEven", B::Command21, {.ch = 0, .OverTimer = "4.5"}, Writes("00 06 00 28 00 04")},
    {"Command21_MinusHalfRoundsToZero", B::Command21, {.ch = 0, .OverTimer = "-0.5"}, Writes("00 06 00 28 00 00")},
    {"Command21_Exponent", B::Command21, {.ch = 0, .OverTimer = "3e2"}, Writes("00 06 00 28 01 2C")},
    {"Command21_ChannelCheckedFirst", B::Command21, {}, Refuses("请先选择通道")},
    {"Command21_EmptyAsksForInput", B::Command21, {.ch = 0}, Refuses("请先输入参数")},
    {"Command21_Above16Bits", B::Command21, {.ch = 0, .OverTimer = "70000"}, RejectsValue("有数据溢出时间必须是 0 到 65535 之间的整数")},
    {"Command21_Negative", B::Command21, {.ch = 0, .OverTimer = "-1"}, RejectsValue(kMsgBadGapTime)},
    {"Command21_BeyondInt64", B::Command21, {.ch = 0, .OverTimer = "99999999999999999999"}, RejectsValue(kMsgBadGapTime)},
    {"Command21_TextIsNoNumber", B::Command21, {.ch = 0, .OverTimer = "4ms"}, RejectsValue(kMsgBadGapTime)},
};

// Whole-device writes cover all three channels in one write-multiple. The baud repeats 9600 = 00
// 00 25 80 three times over six registers from 0x3C, and the other settings write three registers
// from their per-channel base. Command13 sets its pending reply to ReplyNone even when refused.
const RequestCase kAllChannels[] = {
    {"Command13_9600", B::Command13, {.bt = 3, .btText = "9600"}, EarlyNone(Writes("00 10 00 3C 00 06 0C 00 00 25 80 00 00 25 80 00 00 25 80"))},
    {"Command13_RefusedStillArmsNone", B::Command13, {.ch = 1}, EarlyNone(Refuses("请先选择"))},
    {"Command13_57600IsNotWritten", B::Command13, {.bt = 8, .btText = "57600"}, EarlyNone(RejectsValue(kMsgCannotWrite57600))},
    {"Command14_TwoStopBits", B::Command14, {.usart_stop = 2}, Writes("00 10 00 0A 00 03 06 00 02 00 02 00 02")},
    {"Command14_NeedsStopBits", B::Command14, {.ch = 0}, Refuses("请先选择")},
    {"Command15_Odd", B::Command15, {.usart_PS = 1}, Writes("00 10 00 14 00 03 06 00 01 00 01 00 01")},
    {"Command15_NeedsParity", B::Command15, {}, Refuses("请先选择")},
    {"Command16_LowerCase1eIsRegister1E", B::Command16, {.BitLength = 1}, Writes("00 10 00 1e 00 03 06 00 01 00 01 00 01")},
    {"Command16_NeedsByteLength", B::Command16, {}, Refuses("请先选择")},
    {"Command17_Four", B::Command17, {.OverTimer = "4"}, Writes("00 10 00 28 00 03 06 00 04 00 04 00 04")},
    {"Command17_Large", B::Command17, {.OverTimer = "1000"}, Writes("00 10 00 28 00 03 06 03 E8 03 E8 03 E8")},
    {"Command17_HalfRoundsToEven", B::Command17, {.OverTimer = "2.5"}, Writes("00 10 00 28 00 03 06 00 02 00 02 00 02")},
    {"Command17_EmptyAsksForInput", B::Command17, {}, Refuses("请先输入")},
    {"Command17_Above16Bits", B::Command17, {.OverTimer = "65536"}, RejectsValue(kMsgBadGapTime)},
    {"Command17_Negative", B::Command17, {.OverTimer = "-4"}, RejectsValue(kMsgBadGapTime)},
};

// Device settings: temperatures at registers 0 and 5, and the auto-send state, interval and
// protocol at 0x0A, 0x0B and 0x0C, the same registers as the channels' stop bits. The ID is at
// 0x21. Unlike the gap time, an empty send interval is a bad value rather than missing input, and
// no protocol selected writes 0xFF.
const RequestCase kHidden[] = {
    {"Command8_ReadsTemperature", B::Command8, {}, Reads(ReplyTemperature, C::TC, "00 03 00 00 00 01")},
    {"Command11_ReadsModuleTemperature", B::Command11, {}, Reads(ReplyModuleTemperature, C::Module_T, "00 03 00 05 00 01")},
    {"Command2_ReadsAutoSendState", B::Command2, {}, Reads(ReplyAutoSendState, C::None, "00 03 00 0A 00 01")},
    {"Command19_AutoSendOn", B::Command19, {}, Writes("00 06 00 0A 00 01")},
    {"Command22_AutoSendOff", B::Command22, {}, Writes("00 06 00 0A 00 00")},
    {"Command26_ReadsInterval", B::Command26, {}, Reads(ReplyAutoSendInterval, C::None, "00 03 00 0B 00 01")},
    {"Command27_Ten", B::Command27, {.SNEDTIME = "10"}, Writes("00 06 00 0B 00 0A")},
    {"Command27_300", B::Command27, {.SNEDTIME = "300"}, Writes("00 06 00 0B 01 2C")},
    {"Command27_Empty", B::Command27, {}, RejectsValue("自动发送时间间隔必须是 0 到 65535 之间的整数")},
    {"Command27_Above16Bits", B::Command27, {.SNEDTIME = "65536"}, RejectsValue(kMsgBadSendInterval)},
    {"Command27_Negative", B::Command27, {.SNEDTIME = "-1"}, RejectsValue(kMsgBadSendInterval)},
    {"Command24_ReadsProtocol", B::Command24, {}, Reads(ReplyAutoSendProtocol, C::None, "00 03 00 0C 00 01")},
    {"Command3_Protocol2", B::Command3, {.protocol = 1}, Writes("00 06 00 0C 00 01")},
    {"Command3_NothingSelectedSendsFF", B::Command3, {}, Writes("00 06 00 0C 00 FF")},
    {"Command36_ReadsIdLeavingASpace", B::Command36, {}, Reads(ReplyHardwareId, C::random_ID, "00 03 00 21 00 01")},
};
// clang-format on

std::string caseName(const ::testing::TestParamInfo<RequestCase>& info) {
    return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(DeviceWide, Requests, ::testing::ValuesIn(kDeviceWide), caseName);
INSTANTIATE_TEST_SUITE_P(PerChannel, Requests, ::testing::ValuesIn(kPerChannel), caseName);
INSTANTIATE_TEST_SUITE_P(AllChannels, Requests, ::testing::ValuesIn(kAllChannels), caseName);
INSTANTIATE_TEST_SUITE_P(HiddenGroups, Requests, ::testing::ValuesIn(kHidden), caseName);

TEST(RequestFrames, EnterSettingsWritesOneToRegisterZero) {
    // Compared with a sealed frame, so the CRC on EnterSettingsFrame's result must match as well.
    EXPECT_EQ(EnterSettingsFrame(0), Sealed("00 06 00 00 00 01"));
}

TEST(RequestFrames, LowerCase1eStillSendsRegister30) {
    // BitLength 0 is a chosen first position, so the button still sends.
    const auto plan = BuildRequest(Button::Command16, {.BitLength = 0});
    ASSERT_TRUE(plan.send.has_value());
    const auto& bytes = plan.send->request.frame;
    ASSERT_GE(bytes.size(), 4u);
    // The register's low byte must equal kRegByteLengthBase, and the hex text must show it upper
    // case, whatever case the frame template used.
    EXPECT_EQ(bytes[3], kRegByteLengthBase);
    EXPECT_EQ(GetHEXString(bytes).substr(0, 12), "00 10 00 1E ");
}

// Every register a button's frame reads or writes, on every channel, is a
// row of the register table, so the window cannot address a register the
// table (and with it qm571ctl) does not know. Reads cover the replies too:
// a reply is decoded through the row its read addressed.
TEST(WindowRequests, EveryRegisterTouchedIsARowOfTheTable) {
    // True when the register falls inside some row's span, from its address up to but not
    // including address + registerCount.
    const auto isRow = [](unsigned reg) {
        for (const params::Parameter& p : params::AllRows()) {
            if (reg >= p.address && reg < p.address + p.registerCount) return true;
        }
        return false;
    };
    // Twenty-nine requests are expected; adding or dropping a button must update this count.
    ASSERT_EQ(WindowRequests().size(), 29u);
    for (const WindowRequest& r : WindowRequests()) {
        for (int ch = 0; ch < kChannelCount; ++ch) {
            // Every input is filled, so no button refuses and each sends a frame on every channel.
            const RequestInputs in{.ch = ch,
                                   .bt = 3,
                                   .btText = "9600",
                                   .usart_stop = 1,
                                   .usart_PS = 1,
                                   .BitLength = 1,
                                   .work_mode = 1,
                                   .protocol = 1,
                                   .OverTimer = "1",
                                   .tadjust = "1",
                                   .SNEDTIME = "1"};
            const RequestPlan plan = BuildRequest(r.button, in);
            ASSERT_TRUE(plan.send.has_value()) << "button #" << static_cast<int>(r.button);
            const ByteArray bytes = Unsealed(plan.send->request.frame);
            const std::string frameText = GetHEXString(plan.send->request.frame);
            ASSERT_GE(bytes.size(), 6u) << frameText;
            const unsigned first = WordAt(bytes, 2);
            // A single write touches one register; reads and write-multiples give their count in
            // bytes 4..5.
            const unsigned count = bytes[1] == kFnWriteRegister ? 1 : WordAt(bytes, 4);
            for (unsigned reg = first; reg < first + count; ++reg) {
                EXPECT_TRUE(isRow(reg)) << frameText << ": register " << reg;
            }
            // A read's plan must wait for the reply kind its request entry declares, and the entry
            // must name a control to show the answer in.
            if (r.op == Operation::Read) {
                EXPECT_EQ(plan.send->pendingReply, r.pendingReply);
                EXPECT_NE(r.shows, Control::None) << frameText;
            }
        }
    }
    EXPECT_FALSE(isRow(29));  // the register the byte-length pair never addresses
}

// A write names the rows it sets, so the same registers written for two
// meanings (10..12: a channel's stop bits, or an auto-send setting) are told
// apart, and "ALL SET" names every channel's row.
TEST(WrittenRows, NameTheMeaningNotJustTheRegister) {
    // Each case lists the expected row names and their words, in the order the write sets them.
    struct Case {
        Button button;
        RequestInputs in;
        std::vector<std::pair<std::string_view, params::Words>> rows;
    };
    // clang-format off
    const Case cases[] = {
        {B::Command64, {.ch = 0, .usart_stop = 2}, {{"slave.stop_bits", {2}}}},
        {B::Command19, {}, {{"device.auto_send", {1}}}},
        {B::Command27, {.SNEDTIME = "300"}, {{"device.auto_send_interval", {300}}}},
        {B::Command3, {.protocol = 1}, {{"device.auto_send_protocol", {1}}}},
        {B::Command60, {.ch = 1, .usart_PS = 1}, {{"master1.parity", {1}}}},
        {B::Command9, {.tadjust = "-5"}, {{"device.idle_timeout", {0xFFFB}}}},
        {B::Command6, {.ch = 2, .bt = 9, .btText = "115200"}, {{"master2.baud", {1, 0xC200}}}},
        {B::Command14, {.usart_stop = 1}, {{"slave.stop_bits", {1}}, {"master1.stop_bits", {1}}, {"master2.stop_bits", {1}}}},
        {B::Command13, {.bt = 3, .btText = "9600"}, {{"slave.baud", {0, 9600}}, {"master1.baud", {0, 9600}}, {"master2.baud", {0, 9600}}}},
    };
    // clang-format on
    for (const Case& c : cases) {
        // Command9's "-5" shows up as the word 0xFFFB, and Command6's 115200 as {1, 0xC200}, its
        // high and low halves.
        const RequestPlan plan = BuildRequest(c.button, c.in);
        ASSERT_TRUE(plan.send.has_value()) << static_cast<int>(c.button);
        std::vector<std::pair<std::string_view, params::Words>> rows;
        // Row names alone tell registers 10..12 apart: Command64 names slave.stop_bits, while
        // Command19 names device.auto_send.
        for (const WrittenValue& w : plan.send->written) rows.emplace_back(w.row->name, w.words);
        EXPECT_EQ(rows, c.rows) << static_cast<int>(c.button);
    }
}

TEST(ClearedControls, IdBoxWaitsWithASpaceOthersEmpty) {
    EXPECT_EQ(ClearedText(Control::random_ID), " ");
    EXPECT_EQ(ClearedText(Control::OverTimer), "");
    EXPECT_EQ(ClearedText(Control::TC), "");
    // Baud and stop bits are selection lists; the idle timeout and the ID are not.
    EXPECT_TRUE(IsSelectionList(Control::bt));
    EXPECT_TRUE(IsSelectionList(Control::usart_stop));
    EXPECT_FALSE(IsSelectionList(Control::tadjust));
    EXPECT_FALSE(IsSelectionList(Control::random_ID));
}

// ---- a write's fate ---------------------------------------------------------

// The answer a write waits for is the device's echo, judged by the master's
// own check (station, function, register and value or count, CRC): it
// settles the write as echoed, the write's exception as refused; any other
// reply (another value, another station, a read's answer, a stray exception
// of another function) settles nothing and the write waits on.
TEST(WindowWriteWait, SettlesOnItsEchoOrItsException) {
    // fate is empty when the reply must settle nothing. code is the exception code expected with a
    // refusal, and 0 otherwise.
    struct Case {
        const char* name;
        Button button;
        RequestInputs in;
        std::string_view reply;  // without its CRC
        std::optional<WriteFate> fate;
        std::uint8_t code = 0;
    };
    // clang-format off
    const Case cases[] = {
        {"SingleEcho", B::Command60, {.ch = 1, .usart_PS = 2}, "00 06 00 15 00 02", WriteFate::Echoed},
        {"SingleRefused", B::Command60, {.ch = 1, .usart_PS = 2}, "00 86 04", WriteFate::Refused, 4},
        {"SingleOtherValue", B::Command60, {.ch = 1, .usart_PS = 2}, "00 06 00 15 00 01", std::nullopt},
        {"SingleOtherRegister", B::Command60, {.ch = 1, .usart_PS = 2}, "00 06 00 16 00 02", std::nullopt},
        {"SingleOtherStation", B::Command60, {.ch = 1, .usart_PS = 2}, "07 06 00 15 00 02", std::nullopt},
        {"SingleReadAnswer", B::Command60, {.ch = 1, .usart_PS = 2}, "00 03 02 00 02", std::nullopt},
        {"SingleExceptionOfAnotherFunction", B::Command60, {.ch = 1, .usart_PS = 2}, "00 83 02", std::nullopt},
        {"MultipleEcho", B::Command14, {.usart_stop = 1}, "00 10 00 0A 00 03", WriteFate::Echoed},
        {"MultipleWrongCount", B::Command14, {.usart_stop = 1}, "00 10 00 0A 00 02", std::nullopt},
        {"MultipleRefused", B::Command14, {.usart_stop = 1}, "00 90 02", WriteFate::Refused, 2},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RequestPlan plan = BuildRequest(c.button, c.in);
        ASSERT_TRUE(plan.send.has_value());
        WindowWriteWait wait;
        // Nothing was waiting, so sending settles no earlier write and returns nullopt. Port 3 is
        // carried into the settled result.
        EXPECT_EQ(wait.sent(3, plan.send->request, plan.send->written), std::nullopt);
        // Replies are written without their CRC and sealed here. 0x86 is function 06 with the high
        // bit set, so "00 86 04" refuses the single write with code 4. "00 83 02" answers a read
        // and settles nothing.
        const auto settled = wait.replied(Sealed(c.reply));
        if (!c.fate) {
            EXPECT_EQ(settled, std::nullopt);
            // An unmatched reply leaves the write pending for a later reply.
            EXPECT_TRUE(wait.waiting());
            continue;
        }
        ASSERT_TRUE(settled.has_value());
        EXPECT_EQ(*settled, (SettledWrite{3, plan.send->written, *c.fate, c.code}));
        EXPECT_FALSE(wait.waiting());
        // Once settled, the wait is cleared, so the same echo a second time returns nothing.
        EXPECT_EQ(wait.replied(Sealed(c.reply)), std::nullopt) << "settled once";
    }
}

// Unanswered: the next request goes out (a read too), or the port goes.
// A read never waits.
TEST(WindowWriteWait, NextRequestOrEndLeavesItUnanswered) {
    const RequestPlan write = BuildRequest(B::Command64, {.ch = 2, .usart_stop = 1});
    const RequestPlan read = BuildRequest(B::Command65, {.ch = 2});
    ASSERT_TRUE(write.send && read.send);
    WindowWriteWait wait;
    // Port 1's write is now pending.
    wait.sent(1, write.send->request, write.send->written);
    // Sending the read settles the pending write as Unanswered, with no exception code, before the
    // read goes out.
    EXPECT_EQ(wait.sent(1, read.send->request, read.send->written),
              (SettledWrite{1, write.send->written, WriteFate::Unanswered}));
    EXPECT_FALSE(wait.waiting());
    // The read left nothing pending, so ending now settles nothing.
    EXPECT_EQ(wait.ended(), std::nullopt);
    wait.sent(2, write.send->request, write.send->written);
    // A write still pending when the port ends is settled as Unanswered on its own port, 2.
    EXPECT_EQ(wait.ended(), (SettledWrite{2, write.send->written, WriteFate::Unanswered}));
}

// What an observer hears: one record per row, with the profile's name and
// the value in the profile's words.
TEST(WindowWriteWait, RecordsNameEachRowAndItsValue) {
    // Command15 writes parity to all three channel rows, so one settled write yields three
    // records.
    const RequestPlan all = BuildRequest(B::Command15, {.usart_PS = 1});
    ASSERT_TRUE(all.send.has_value());
    const SettledWrite settled{4, all.send->written, WriteFate::Refused, 4};
    std::vector<std::string> seen;
    // Each record carries the settled write's port, fate and exception code along with one row.
    for (const WindowWrite& w : settled.records()) {
        EXPECT_EQ(w.port, 4);
        EXPECT_EQ(w.fate, WriteFate::Refused);
        EXPECT_EQ(w.exceptionCode, 4);
        // value() renders a row's words in that row's terms, so parity word 1 reads as odd.
        seen.push_back(std::string(w.row->name) + "=" + w.value());
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"slave.parity=odd", "master1.parity=odd",
                                              "master2.parity=odd"}));
    const RequestPlan idle = BuildRequest(B::Command9, {.tadjust = "-5"});
    ASSERT_TRUE(idle.send.has_value());
    // The idle timeout's word 0xFFFB is rendered as signed, "-5".
    EXPECT_EQ((SettledWrite{1, idle.send->written, WriteFate::Echoed}).records().at(0).value(),
              "-5");
}

}  // namespace
}  // namespace qm571
