// Frames cut from the byte stream by silence, line timing, line faults and
// the pacing of outgoing bytes, all with time passed in.
#include "frame_assembler.h"
#include "line_timing.h"
#include "reply_plan.h"

#include <gtest/gtest.h>

#include <string>

using namespace qm571;

namespace {

using namespace qm571sim;
using namespace std::chrono_literals;
using std::chrono::microseconds;

ByteArray hex(const std::string& text) {
    return GetByteArrForHexString(text, " ").value();
}

ByteArray sealed(const std::string& text) {
    ByteArray bytes = hex(text);
    SealFrame(bytes);
    return bytes;
}

struct TimingCase {
    LineFormat format;
    microseconds byte;
    microseconds gap;
};

TEST(LineTiming, ByteTimeAndFrameGap) {
    const TimingCase cases[] = {
        {{9600, 2, Parity::None}, 1146us, 4011us},  // the tool's 8N2
        {{9600, 1, Parity::None}, 1042us, 4000us},  // 8N1: 3.5 chars = 3.6 ms, floor wins
        {{9600, 1, Parity::Even}, 1146us, 4011us},  // parity adds a bit
        {{300, 1, Parity::None}, 33334us, 116669us}, {{115200, 2, Parity::None}, 96us, 4000us},
    };
    for (const TimingCase& c : cases) {
        EXPECT_EQ(byteTime(c.format), c.byte) << c.format.baud;
        EXPECT_EQ(frameGap(c.format), c.gap) << c.format.baud;
    }
}

class Assembler : public ::testing::Test {
protected:
    // A 4 ms silence ends a frame in every test of this fixture.
    FrameAssembler assembler{4ms};
    void feed(const ByteArray& bytes, microseconds at, bool offRate = false) {
        assembler.feed(bytes, at, offRate);
    }
};

// Each piece arrives within 4 ms of the one before, so they join into one frame. The deadline runs
// from the last piece: 7000 + 4000 = 11000 us.
TEST_F(Assembler, RequestInPiecesIsOneFrame) {
    const ByteArray request = sealed("00 03 00 0B 00 01");
    feed(ByteArray(request.begin(), request.begin() + 3), 0us);
    feed(ByteArray(request.begin() + 3, request.begin() + 5), 3999us);  // just inside the gap
    feed(ByteArray(request.begin() + 5, request.end()), 7000us);
    EXPECT_FALSE(assembler.takeFrame(10999us));  // quiet for 3.999 ms: not yet
    ASSERT_EQ(assembler.deadline(), 11000us);
    const auto frame = assembler.takeFrame(11000us);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->bytes, request);
    // Once the frame is taken, nothing is pending, so there is no frame and no deadline.
    EXPECT_FALSE(assembler.takeFrame(50ms));
    EXPECT_FALSE(assembler.deadline());
}

// A pause exactly equal to the gap already closes the frame. Frame boundaries are fixed when bytes
// are fed, so taking both frames late at 9000 us still yields two.
TEST_F(Assembler, PauseSeparatesFramesEvenWhenTakenLate) {
    const ByteArray first = sealed("00 06 00 00 00 01");
    const ByteArray second = sealed("00 03 00 00 00 05");
    feed(first, 0us);
    feed(second, 4000us);  // the gap had passed: the first frame is closed
    const auto a = assembler.takeFrame(9000us);
    const auto b = assembler.takeFrame(9000us);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->bytes, first);
    EXPECT_EQ(b->bytes, second);
}

// The flag follows the bytes fed with it. The chunk at 20 ms starts a new frame, which arrives
// clean.
TEST_F(Assembler, OffRateMarksOnlyItsOwnFrame) {
    feed(hex("00 03"), 0us, false);
    feed(hex("00 00"), 1000us, true);  // the peer changed rate mid-frame
    feed(hex("00 05"), 20ms, false);
    const auto noisy = assembler.takeFrame(30ms);
    const auto clean = assembler.takeFrame(30ms);
    ASSERT_TRUE(noisy && clean);
    EXPECT_TRUE(noisy->offRate);
    EXPECT_FALSE(clean->offRate);
}

// Five 100-byte chunks 1 ms apart never leave a gap. The frame stops at kMaxFrame bytes and
// records that more arrived.
TEST_F(Assembler, EndlessStreamIsCappedAndFlagged) {
    const ByteArray chunk(100, 0x55);
    for (int i = 0; i < 5; ++i) feed(chunk, microseconds(i * 1000));
    const auto frame = assembler.takeFrame(1s);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->bytes.size(), FrameAssembler::kMaxFrame);
    EXPECT_TRUE(frame->overflow);
}

// The partial frame is discarded, so the frame taken later holds only the bytes fed after clear.
TEST_F(Assembler, ClearDropsPartialFrame) {
    feed(hex("00 03 00"), 0us);
    assembler.clear();
    feed(hex("01 02"), 1000us);
    const auto frame = assembler.takeFrame(1s);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->bytes, hex("01 02"));
}

// Every fault printed by faultText must parse back to the same fault.
TEST(FaultText, ParsesWhatItPrints) {
    const Fault faults[] = {{FaultKind::None},       {FaultKind::NoReply},     {FaultKind::BadCrc},
                            {FaultKind::Split, 150}, {FaultKind::Noise, 0, 5}, {FaultKind::Flood}};
    for (const Fault& fault : faults) {
        std::string error;
        EXPECT_EQ(parseFault(faultText(fault), &error), fault) << faultText(fault) << error;
    }
    // Surrounding whitespace is ignored, and noise with no count is taken as 3.
    EXPECT_EQ(parseFault("  noise\t", nullptr), (Fault{FaultKind::Noise, 0, 3}));
    // Each rejected line must also leave a message in error, including zero, non-numeric and
    // oversized arguments, missing arguments, extra words and unknown names.
    for (const char* bad : {"", "split", "split 0", "split x", "split 60001", "noise 0", "noise 65",
                            "none now", "flood 3", "crc"}) {
        std::string error;
        EXPECT_FALSE(parseFault(bad, &error)) << bad;
        EXPECT_FALSE(error.empty()) << bad;
    }
}

TEST(ReplyPlan, EachFaultShapesTheReply) {
    const ByteArray reply = sealed("00 03 0A 00 FD 00 00 00 00 00 00 00 00");
    NoiseSource noise;

    const auto normal = planReply(reply, {FaultKind::None}, noise);
    ASSERT_EQ(normal.size(), 1u);
    EXPECT_EQ(normal[0].bytes, reply);

    EXPECT_TRUE(planReply(reply, {FaultKind::NoReply}, noise).empty());
    EXPECT_TRUE(planReply(reply, {FaultKind::Flood}, noise).empty());

    // Bad-crc keeps the length and every byte but the two CRC bytes, so only the check fails.
    const auto damaged = planReply(reply, {FaultKind::BadCrc}, noise);
    ASSERT_EQ(damaged.size(), 1u);
    ASSERT_EQ(damaged[0].bytes.size(), reply.size());
    EXPECT_TRUE(std::equal(reply.begin(), reply.end() - 2, damaged[0].bytes.begin()));
    EXPECT_FALSE(CheckCRC(damaged[0].bytes, static_cast<std::int16_t>(reply.size())));

    // The two halves are both non-empty and rebuild the reply exactly. Only the second half
    // carries the pause.
    const auto split = planReply(reply, {FaultKind::Split, 150}, noise);
    ASSERT_EQ(split.size(), 2u);
    EXPECT_FALSE(split[0].bytes.empty());
    EXPECT_FALSE(split[1].bytes.empty());
    EXPECT_EQ(split[1].pauseBefore, 150ms);
    ByteArray joined = split[0].bytes;
    joined.insert(joined.end(), split[1].bytes.begin(), split[1].bytes.end());
    EXPECT_EQ(joined, reply);
}

// Noise puts count bytes in front of the reply and leaves the reply intact at the end. The whole
// burst must still fail the CRC over 2000 reply values × 2 counts.
TEST(ReplyPlan, NoiseNeverLetsTheBurstPassTheCrc) {
    NoiseSource noise;
    // Many different replies and noise draws: the prefix must always break
    // the burst for a receiver that checks the CRC over everything it got.
    for (int value = 0; value < 2000; ++value) {
        ByteArray reply{0x00, 0x03, 0x02, static_cast<std::uint8_t>(value >> 8),
                        static_cast<std::uint8_t>(value)};
        SealFrame(reply);
        for (int count : {1, 3}) {
            const auto pieces = planReply(reply, {FaultKind::Noise, 0, count}, noise);
            ASSERT_EQ(pieces.size(), 1u);
            const ByteArray& burst = pieces[0].bytes;
            ASSERT_EQ(burst.size(), reply.size() + static_cast<std::size_t>(count));
            EXPECT_TRUE(std::equal(reply.begin(), reply.end(),
                                   burst.end() - static_cast<std::ptrdiff_t>(reply.size())));
            EXPECT_FALSE(CheckCRC(burst, static_cast<std::int16_t>(burst.size())));
        }
    }
}

// With a 1000 us character and pacing on, bytes fall due at 5000, 6000 and 7000 us. A take at 5999
// us releases only the first byte.
TEST(TxPacing, BytesLeaveOneCharacterApart) {
    TxScheduler tx(1000us, true);
    tx.enqueue({TxPiece{hex("01 02 03")}}, 5000us);
    EXPECT_TRUE(tx.takeDue(4999us).empty());
    EXPECT_EQ(tx.nextDue(), 5000us);
    EXPECT_EQ(tx.takeDue(5999us), hex("01"));
    EXPECT_EQ(tx.nextDue(), 6000us);
    EXPECT_EQ(tx.takeDue(7000us), hex("02 03"));
    EXPECT_FALSE(tx.nextDue());
}

// The pause counts from the end of the first half's last character, at 2000 us, not from when that
// half is taken.
TEST(TxPacing, SplitPauseCountsFromTheEndOfTheFirstHalf) {
    TxScheduler tx(1000us, true);
    tx.enqueue({TxPiece{hex("01 02")}, TxPiece{hex("03 04"), 150ms}}, 0us);
    EXPECT_EQ(tx.takeDue(1000us), hex("01 02"));
    // The second byte ends its character at 2 ms; the pause runs from there.
    EXPECT_EQ(tx.nextDue(), 152000us);
    EXPECT_TRUE(tx.takeDue(151999us).empty());
    EXPECT_EQ(tx.takeDue(153000us), hex("03 04"));
}

// The second reply cannot start until the first reply's third character ends at 3000 us.
TEST(TxPacing, NewReplyWaitsForTheLineAndNoPacingSendsAtOnce) {
    TxScheduler paced(1000us, true);
    paced.enqueue({TxPiece{hex("01 02 03")}}, 0us);
    paced.enqueue({TxPiece{hex("04")}}, 1000us);  // would overlap the first reply
    EXPECT_EQ(paced.takeDue(2999us), hex("01 02 03"));
    EXPECT_EQ(paced.nextDue(), 3000us);

    // Without pacing, a piece leaves whole at its due time, and fromQueue reports how many queued
    // bytes went out. The piece's own pause still holds: 5 ms + 20 ms = 25 ms.
    TxScheduler burst(1000us, false);
    burst.enqueue({TxPiece{hex("01 02 03")}, TxPiece{hex("04"), 20ms}}, 5ms);
    std::size_t fromQueue = 0;
    EXPECT_EQ(burst.takeDue(5ms, &fromQueue), hex("01 02 03"));
    EXPECT_EQ(fromQueue, 3u);
    EXPECT_EQ(burst.takeDue(25ms), hex("04"));  // the fault's pause still holds
}

// Flood bytes come one per character time, with the queued reply placed ahead of them. At 9500 us
// that is 2 reply bytes plus flood bytes due at 0 through 9 ms.
TEST(TxPacing, FloodRunsAtLineRateUntilSwitchedOff) {
    TxScheduler tx(1000us, false);  // a flood is paced even without reply pacing
    tx.setFlood(true, 0us);
    tx.enqueue({TxPiece{hex("AA BB")}}, 0us);
    std::size_t fromQueue = 0;
    const ByteArray first = tx.takeDue(9500us, &fromQueue);
    EXPECT_EQ(fromQueue, 2u);
    EXPECT_EQ(first.size(), 2u + 10u);  // the reply, then flood bytes at 0..9 ms
    EXPECT_EQ(first[0], 0xAA);
    EXPECT_EQ(tx.nextDue(), 10000us);

    // After a long stall only a short burst is caught up.
    EXPECT_LE(tx.takeDue(10s).size(), 65u);

    // Clearing empties the queue but keeps the flood running. Flood bytes keep coming after the
    // clear.
    tx.clear();  // a power cycle does not end the flood
    EXPECT_TRUE(tx.flooding());
    EXPECT_FALSE(tx.takeDue(10s + 5ms).empty());

    // Switching the flood off stops further bytes, and nothing is due afterwards.
    tx.setFlood(false, 11s);
    EXPECT_TRUE(tx.takeDue(20s).empty());
    EXPECT_FALSE(tx.nextDue());
}

}  // namespace
