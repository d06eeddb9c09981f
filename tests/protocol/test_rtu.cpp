/*
 * Tests the Modbus RTU helpers in `qm571::rtu` at each stage. Request building is checked for the
 * exact frame and the expected reply length. `ReplyProgress` judges bytes received so far, and
 * `CheckReply` judges a whole reply, naming the error for each kind of fault. `ExceptionOf` maps
 * exception codes to their meanings, and `AnswerAtEnd` finds an answer that ends a run of noise.
 * The same constant requests run through the build, progress, check and noise suites, so each
 * frame is followed from construction to answer. `hex()` turns spaced hex text into bytes, and
 * `sealed()` adds a CRC, so malformed frames fail on their intended fault rather than on the
 * checksum.
 */
#include "protocol/rtu.h"

#include <gtest/gtest.h>

#include <array>

using namespace qm571;

namespace {

using namespace qm571::rtu;

// Parses single-space-separated hex pairs. On bad text it records a non-fatal failure that names
// the text and returns an empty array, so the case still runs and fails on its own check.
ByteArray hex(const char* text) {
    auto b = GetByteArrForHexString(text, " ");
    EXPECT_TRUE(b.has_value()) << text;
    return b.value_or(ByteArray{});
}

// GoogleTest parameter names may hold only letters, digits and underscores, so "00 03 00 0B"
// becomes "00_03_00_0B".
std::string nameOf(std::string text) {
    for (char& c : text) c = c == ' ' ? '_' : c;
    return text;
}

// Station 0 reads one register at 0x0B, which is 11. These counts are within limits, so
// dereferencing the optional is sound.
const Request kReadStop1 = *ReadRequest(0, 11, 1);             // 00 03 00 0B 00 01
const Request kReadBauds = *ReadRequest(0, 60, 6);             // 00 03 00 3C 00 06
const Request kWriteIdle = WriteSingleRequest(0, 50, 0xFFFB);  // 00 06 00 32 FF FB
// Two registers, high word first: 0x0001 * 65536 + 0xC200 (49664) = 115200.
const std::array<std::uint16_t, 2> kBaud115200{0x0001, 0xC200};
const Request kWriteBaud2 = *WriteMultipleRequest(0, 64, kBaud115200);  // 00 10 00 40 ...

// Requests built from values, named by the frame the device must see.
struct BuildCase {
    Request request;
    const char* frame;
    // Bytes in a complete normal reply. A one-register read is station, function, byte count, 2
    // data and 2 CRC bytes, which is 7. A six-register read is 3 + 12 + 2 = 17. Both write kinds
    // echo 6 bytes plus the CRC, which is 8.
    std::size_t replyLength;
};

class BuiltRequests : public ::testing::TestWithParam<BuildCase> {};

TEST_P(BuiltRequests, FrameAndReplyLength) {
    // Comparing hex text checks the whole frame, including its two trailing CRC bytes in wire
    // order.
    EXPECT_EQ(GetHEXString(GetParam().request.frame), GetParam().frame);
    EXPECT_EQ(GetParam().request.replyLength, GetParam().replyLength);
}

INSTANTIATE_TEST_SUITE_P(
    Rtu, BuiltRequests,
    ::testing::Values(BuildCase{kReadStop1, "00 03 00 0B 00 01 F4 19", 7},
                      BuildCase{kReadBauds, "00 03 00 3C 00 06 04 15", 17},
                      BuildCase{*ReadRequest(1, 0, 1), "01 03 00 00 00 01 84 0A", 7},
                      BuildCase{kWriteIdle, "00 06 00 32 FF FB 29 A7", 8},
                      BuildCase{WriteSingleRequest(0, 0, 1), "00 06 00 00 00 01 49 DB", 8},
                      BuildCase{kWriteBaud2, "00 10 00 40 00 02 04 00 01 C2 00 F3 C3", 8}),
    [](const auto& row) { return nameOf(row.param.frame); });

// The limits shown are 1..125 registers per read, 1..123 values per multiple write, and no range
// may run past register 0xFFFF.
TEST(RtuBuild, RefusesCountsModbusCannotCarry) {
    EXPECT_FALSE(ReadRequest(0, 0, 0));
    EXPECT_FALSE(ReadRequest(0, 0, 126));
    EXPECT_TRUE(ReadRequest(0, 0, 125));
    EXPECT_FALSE(ReadRequest(0, 0xFFFF, 2));  // would run past the last register
    EXPECT_TRUE(ReadRequest(0, 0xFFFF, 1));

    // 124 values are one over the write limit; the first 123 of them are accepted.
    const std::vector<std::uint16_t> many(124, 0);
    EXPECT_FALSE(WriteMultipleRequest(0, 0, {}));
    EXPECT_FALSE(WriteMultipleRequest(0, 0, many));
    EXPECT_TRUE(WriteMultipleRequest(0, 0, std::span(many).first(123)));
    // Two values from 0xFFFF would need register 0x10000.
    EXPECT_FALSE(WriteMultipleRequest(0, 0xFFFF, kBaud115200));
}

// What ReplyProgress says about bytes received so far.
struct ProgressCase {
    const char* name;
    Request request;
    const char* received;  // "" for nothing yet
    // Complete cases give the number of bytes the reply takes; the other cases use 0.
    FrameStatus status;
};

class ReplyProgressCases : public ::testing::TestWithParam<ProgressCase> {};

TEST_P(ReplyProgressCases, Status) {
    // Empty text is mapped straight to an empty array instead of going through hex().
    const ByteArray received = *GetParam().received ? hex(GetParam().received) : ByteArray{};
    EXPECT_EQ(ReplyProgress(GetParam().request, received), GetParam().status);
}

constexpr FrameStatus kMore{Progress::Incomplete, 0};
constexpr FrameStatus kInvalid{Progress::Invalid, 0};

// "NoiseAfterWhole" shows that extra bytes leave the status Complete with length 7, which marks
// where the reply ends. 0x83 is function 3 with the high bit set, a 5-byte exception reply. An
// exception for function 6 answering a read is Invalid. A byte count of 4 is Invalid for a
// one-register read.
INSTANTIATE_TEST_SUITE_P(
    Rtu, ReplyProgressCases,
    ::testing::Values(
        ProgressCase{"Nothing", kReadStop1, "", kMore},
        ProgressCase{"ReadHalfway", kReadStop1, "00 03 02 00", kMore},
        ProgressCase{"ReadOneShort", kReadStop1, "00 03 02 00 02 04", kMore},
        ProgressCase{"ReadWhole", kReadStop1, "00 03 02 00 02 04 45", {Progress::Complete, 7}},
        ProgressCase{
            "NoiseAfterWhole", kReadStop1, "00 03 02 00 02 04 45 FF", {Progress::Complete, 7}},
        ProgressCase{"ExceptionShort", kReadStop1, "00 83 02 91", kMore},
        ProgressCase{"ExceptionWhole", kReadStop1, "00 83 02 91 31", {Progress::Complete, 5}},
        ProgressCase{
            "WriteSingleWhole", kWriteIdle, "00 06 00 32 FF FB 29 A7", {Progress::Complete, 8}},
        ProgressCase{"WriteMultipleShort", kWriteBaud2, "00 10 00 40 00 02 41", kMore},
        ProgressCase{
            "WriteMultipleException", kWriteBaud2, "00 90 04 1C 03", {Progress::Complete, 5}},
        ProgressCase{"WrongStation", kReadStop1, "01", kInvalid},
        ProgressCase{"WrongFunction", kReadStop1, "00 06", kInvalid},
        ProgressCase{"OtherFunctionsException", kReadStop1, "00 86", kInvalid},
        ProgressCase{"WrongByteCount", kReadStop1, "00 03 04", kInvalid}),
    [](const auto& row) { return std::string(row.param.name); });

// Good answers and what they carry.
TEST(RtuCheck, AcceptsGoodAnswers) {
    // Register data is big-endian: bytes 00 02 give 2.
    const Reply stop = CheckReply(kReadStop1, hex("00 03 02 00 02 04 45"));
    EXPECT_TRUE(stop.ok()) << stop.message;
    EXPECT_EQ(stop.registers, (std::vector<std::uint16_t>{2}));

    // Byte count 0x0C is 12, which gives six registers.
    const Reply bauds =
        CheckReply(kReadBauds, hex("00 03 0C 00 00 25 80 00 01 C2 00 00 00 E1 00 6A BE"));
    EXPECT_TRUE(bauds.ok()) << bauds.message;
    EXPECT_EQ(bauds.registers,
              (std::vector<std::uint16_t>{0x0000, 0x2580, 0x0001, 0xC200, 0x0000, 0xE100}));

    EXPECT_TRUE(CheckReply(kWriteIdle, hex("00 06 00 32 FF FB 29 A7")).ok());
    // A multiple-write reply echoes the start and count. On success it carries no registers and no
    // message.
    const Reply baud = CheckReply(kWriteBaud2, hex("00 10 00 40 00 02 41 CD"));
    EXPECT_TRUE(baud.ok()) << baud.message;
    EXPECT_TRUE(baud.registers.empty());
    EXPECT_TRUE(baud.message.empty());
}

// Malformed answers: each is refused with the error that names its fault. The
// frames carry a correct CRC unless the fault is the CRC itself.
struct BadCase {
    const char* name;
    Request request;
    ByteArray reply;
    ReplyError error;
};

// Appends the CRC, so the frame passes the checksum and the fault under test is what gets
// reported.
ByteArray sealed(const char* payload) {
    ByteArray b = hex(payload);
    SealFrame(b);
    return b;
}

class MalformedReplies : public ::testing::TestWithParam<BadCase> {};

// Every refusal must carry a message and no registers.
TEST_P(MalformedReplies, Refused) {
    const Reply r = CheckReply(GetParam().request, GetParam().reply);
    EXPECT_EQ(r.error, GetParam().error) << r.message;
    EXPECT_FALSE(r.message.empty());
    EXPECT_TRUE(r.registers.empty());
}

// Noise after an answer is BadCrc, not TooLong, because the last two bytes are then read as the
// CRC. A sealed but short read is TooShort against its expected 17 bytes. An exception reply
// longer than 5 bytes is TooLong.
INSTANTIATE_TEST_SUITE_P(
    Rtu, MalformedReplies,
    ::testing::Values(
        BadCase{"Empty", kReadStop1, {}, ReplyError::TooShort},
        BadCase{"FourBytes", kReadStop1, hex("00 03 02 00"), ReplyError::TooShort},
        BadCase{"BadCrc", kReadStop1, hex("00 03 02 00 02 45 04"), ReplyError::BadCrc},
        BadCase{"NoiseAfterAnswer", kReadStop1, hex("00 03 02 00 02 04 45 FF"), ReplyError::BadCrc},
        BadCase{"WrongStation", kReadStop1, sealed("01 03 02 00 02"), ReplyError::WrongStation},
        BadCase{"WrongFunction", kReadStop1, sealed("00 04 02 00 02"), ReplyError::WrongFunction},
        BadCase{"ByteCountTooBig", kReadStop1, sealed("00 03 04 00 02 00 00"),
                ReplyError::BadByteCount},
        BadCase{"ByteCountOdd", kReadBauds, sealed("00 03 0B 00 00 25 80 00 01 C2 00 00 00 E1"),
                ReplyError::BadByteCount},
        BadCase{"ReadCutShort", kReadBauds, sealed("00 03 0C 00 00 25 80"), ReplyError::TooShort},
        BadCase{"WriteAnswerCutShort", kWriteIdle, sealed("00 06 00 32 FF"), ReplyError::TooShort},
        BadCase{"WriteAnswerTooLong", kWriteIdle, sealed("00 06 00 32 FF FB 00"),
                ReplyError::TooLong},
        BadCase{"EchoOtherRegister", kWriteIdle, sealed("00 06 00 33 FF FB"),
                ReplyError::WrongEcho},
        BadCase{"EchoOtherValue", kWriteIdle, sealed("00 06 00 32 00 05"), ReplyError::WrongEcho},
        BadCase{"EchoOtherCount", kWriteBaud2, sealed("00 10 00 40 00 01"), ReplyError::WrongEcho},
        BadCase{"EchoOtherStart", kWriteBaud2, sealed("00 10 00 3C 00 02"), ReplyError::WrongEcho},
        BadCase{"LongExceptionAnswer", kWriteIdle, sealed("00 86 04 00"), ReplyError::TooLong},
        BadCase{"HugeNoise", kReadStop1, ByteArray(4096, 0xFF), ReplyError::TooLong}),
    [](const auto& row) { return std::string(row.param.name); });

// Half an answer (the first 9 of 17 bytes, as a stalled server leaves it)
// is said to be cut off, not to have a bad CRC: its last bytes are no CRC.
TEST(RtuCheck, AnswerThatStopsHalfWayIsCutOff) {
    // 9 bytes against the 17 expected; the message gives both lengths.
    const Reply r = CheckReply(kReadBauds, hex("00 03 0C 00 00 25 80 00 01"));
    EXPECT_EQ(r.error, ReplyError::TooShort);
    EXPECT_EQ(r.message, "reply of 9 bytes was cut off (expected 17)");
}

// Flips each of the 17 * 8 = 136 bits in turn: i / 8 picks the byte and i % 8 picks the bit. No
// damaged frame may pass.
TEST(RtuCheck, EverySingleBitErrorIsCaught) {
    const ByteArray good = hex("00 03 0C 00 00 25 80 00 01 C2 00 00 00 E1 00 6A BE");
    for (std::size_t i = 0; i < good.size() * 8; ++i) {
        ByteArray bad = good;
        bad[i / 8] ^= static_cast<std::uint8_t>(1u << (i % 8));
        EXPECT_FALSE(CheckReply(kReadBauds, bad).ok()) << "bit " << i;
    }
}

TEST(RtuCheck, ExceptionAnswerGivesCodeAndPlainMessage) {
    // 0x86 is function 6 with the exception bit, and the code is 04.
    const Reply refused = CheckReply(kWriteIdle, hex("00 86 04 12 63"));
    EXPECT_EQ(refused.error, ReplyError::Exception);
    EXPECT_EQ(refused.exceptionCode, 4);
    EXPECT_EQ(refused.message,
              "the device answered exception 04 (server device failure): "
              "the device could not carry out the request");

    const Reply noRegister = CheckReply(kReadStop1, hex("00 83 02 91 31"));
    EXPECT_EQ(noRegister.exceptionCode, 2);
    EXPECT_EQ(noRegister.message,
              "the device answered exception 02 (illegal data address): "
              "the device has no such register");

    // An unassigned code such as 0x7F gets a message without a description.
    const Reply odd = CheckReply(kReadStop1, sealed("00 83 7F"));
    EXPECT_EQ(odd.exceptionCode, 0x7F);
    EXPECT_EQ(odd.message, "the device answered exception 7F (unknown exception)");

    // An exception for another station is not ours, even with a good CRC.
    EXPECT_EQ(CheckReply(kReadStop1, sealed("01 83 02")).error, ReplyError::WrongStation);
}

// Every front end takes an exception's number and meaning from one table:
// the number always two upper-case hex digits, a code without a standard
// meaning unknown, never a neighbour's.
TEST(RtuException, TableGivesNumberNameAndKind) {
    struct Row {
        std::uint8_t code;
        const char* number;
        ExceptionKind kind;
        const char* name;
        const char* description;
    };
    // 07 sits between the known 06 and 0A and must still come out Unknown. 00 and FF test both
    // ends of the byte.
    const Row rows[] = {
        {0x01, "01", ExceptionKind::IllegalFunction, "illegal function",
         "the device does not support this request"},
        {0x04, "04", ExceptionKind::ServerFailure, "server device failure",
         "the device could not carry out the request"},
        {0x06, "06", ExceptionKind::Busy, "server device busy",
         "the device is busy, try again later"},
        {0x07, "07", ExceptionKind::Unknown, "unknown exception", ""},
        {0x0A, "0A", ExceptionKind::GatewayPath, "gateway path unavailable",
         "the gateway has no path to the device"},
        {0x0B, "0B", ExceptionKind::GatewayTarget, "gateway target device failed to respond",
         "the device behind the gateway did not answer"},
        {0x00, "00", ExceptionKind::Unknown, "unknown exception", ""},
        {0xFF, "FF", ExceptionKind::Unknown, "unknown exception", ""},
    };
    for (const Row& r : rows) {
        const ExceptionMeaning m = ExceptionOf(r.code);
        EXPECT_EQ(m.number, r.number) << int(r.code);
        EXPECT_EQ(m.kind, r.kind) << int(r.code);
        EXPECT_EQ(m.name, r.name) << int(r.code);
        EXPECT_EQ(m.description, r.description) << int(r.code);
    }
    // The named constant must share the server-failure kind.
    EXPECT_EQ(ExceptionOf(kExceptionNotInSettingsMode).kind, ExceptionKind::ServerFailure);
}

}  // namespace

// Noise in front of an intact answer: the answer is found where it ends the
// bytes, and only when every part of it is right.
TEST(RtuAnswerAtEnd, FindsOnlyAWholeWellFormedAnswerAfterOtherBytes) {
    // AnswerAtEnd reports only an answer preceded by other bytes. An answer starting at offset 0
    // gives nullopt.
    const ByteArray answer = hex("00 03 02 00 02 04 45");
    const ByteArray refusal = sealed("00 83 04");
    // Takes the left side by value and returns it with the right side appended.
    const auto cat = [](ByteArray a, const ByteArray& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    // Flipping the low bit of the last CRC byte spoils only the checksum.
    ByteArray badCrc = answer;
    badCrc.back() ^= 0x01;
    struct Case {
        const char* what;
        ByteArray bytes;
        std::optional<std::size_t> at;
    };
    for (const Case& c : {
             // The noise "A5 00 03" imitates a station and function, yet the answer is still found
             // at offset 3.
             Case{"three bytes of noise", cat(hex("A5 00 03"), answer), 3},
             Case{"noise that looks like the station", cat(hex("00"), answer), 1},
             Case{"an exception answer", cat(hex("FF FF"), refusal), 2},
             Case{"the answer alone is the plain case", answer, std::nullopt},
             Case{"noise after the answer", cat(cat(hex("A5"), answer), hex("00")), std::nullopt},
             Case{"bad CRC", cat(hex("A5"), badCrc), std::nullopt},
             Case{"another station", cat(hex("A5"), sealed("01 03 02 00 02")), std::nullopt},
             Case{"wrong byte count", cat(hex("A5"), sealed("00 03 04 00 02 00 00")), std::nullopt},
             Case{"cut short", cat(hex("A5"), ByteArray(answer.begin(), answer.end() - 1)),
                  std::nullopt},
         }) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(AnswerAtEnd(kReadStop1, c.bytes), c.at);
    }
    // A write's echo must repeat the request; a wrong echo is no answer.
    EXPECT_EQ(AnswerAtEnd(kWriteIdle, cat(hex("12 34"), hex("00 06 00 32 FF FB 29 A7"))), 2u);
    // Sealed, but the echoed value FA differs from the request's FB, so it is no answer.
    EXPECT_EQ(AnswerAtEnd(kWriteIdle, cat(hex("12 34"), sealed("00 06 00 32 FF FA"))),
              std::nullopt);
}
