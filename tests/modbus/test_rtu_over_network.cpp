// The master's end-of-answer rule over a device server: TCP hands an answer
// over in segments the network may hold tens of milliseconds apart. Time is
// the fake line's; nothing sleeps.
#include <gtest/gtest.h>

#include "fake_rtu_line.h"
#include "modbus/link_rtu_line.h"
#include "modbus/rtu_master.h"
#include "protocol/codec.h"
#include "serial/link.h"

using namespace qm571;

using namespace std::chrono_literals;
using us = std::chrono::microseconds;
namespace rtu = qm571::rtu;

namespace {

ByteArray sealed(ByteArray bytes) {
    SealFrame(bytes);
    return bytes;
}

// The timing a reader of a line uses: the line's own, plus what the link may
// add between bytes that were back to back on the line.
RtuTiming timingOver(bool remote) {
    return TimingOf(LinkSettings{.stopBits = 2}, remote);
}

}  // namespace

TEST(RtuOverNetwork, AnswerInSegmentsThirtyMillisecondsApartIsOneAnswer) {
    const rtu::Request read = *rtu::ReadRequest(0, 10, 3);
    const ByteArray answer = sealed({0x00, 0x03, 0x06, 0x00, 0x01, 0x00, 0x02, 0x00, 0x00});
    // Cuts of the 11 bytes into TCP segments, every segment 30 ms after the
    // one before.
    const std::vector<std::vector<std::size_t>> segmentations = {
        {1}, {3}, {5, 6}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}};
    for (const auto& cuts : segmentations) {
        SCOPED_TRACE(cuts.size());
        for (const bool remote : {true, false}) {
            FakeRtuLine line;
            RtuMaster master(line, timingOver(remote), RtuOptions{1000ms, 0});
            line.onWrite = [&](std::size_t, const ByteArray&) {
                std::size_t from = 0;
                us at = 20ms;
                for (std::size_t i = 0; i <= cuts.size(); ++i) {
                    const std::size_t to = i < cuts.size() ? cuts[i] : answer.size();
                    line.arrive(at, ByteArray(answer.begin() + static_cast<long>(from),
                                              answer.begin() + static_cast<long>(to)));
                    from = to;
                    at += 30ms;
                }
            };
            const RtuResult r = master.transact(read);
            if (remote) {
                ASSERT_TRUE(r.ok()) << r.message;
                EXPECT_EQ(r.reply.registers, (std::vector<std::uint16_t>{1, 2, 0}));
                EXPECT_EQ(r.attempts, 1);
            } else {
                // What a local port's allowance would make of it: the
                // answer cut at the first gap.
                EXPECT_FALSE(r.ok());
            }
        }
    }
}

// The network stalls in the middle of an answer (ser2net stopped for a
// moment, a segment sent again): the head comes 20 ms after the request, the
// rest `stall` later. Retries sent meanwhile are held up in the server too and
// reach the device back to back, which takes them for one garbled frame and
// answers nothing. Until the try's answer window ends (two time-outs after
// its own) the rest still completes that try's answer; a retry would have
// read it as the start of its own answer, a bad one, with none to follow.
// A serial line's frame that falls quiet has ended: a local port retries at
// once, as before, and the retry is answered.
TEST(RtuOverNetwork, AnswerStalledHalfWayIsStillItsTrysAnswer) {
    const rtu::Request read = *rtu::ReadRequest(0, 10, 3);
    const ByteArray answer = sealed({0x00, 0x03, 0x06, 0x00, 0x01, 0x00, 0x02, 0x00, 0x00});
    const ByteArray retried = sealed({0x00, 0x03, 0x06, 0x00, 0x01, 0x00, 0x02, 0x00, 0x07});
    struct Case {
        bool remote;
        us stall;
    };
    for (const Case& c :
         {Case{true, 500ms}, Case{true, 1500ms}, Case{true, 2900ms}, Case{false, 500ms}}) {
        SCOPED_TRACE(testing::Message() << (c.remote ? "remote " : "local ") << c.stall.count());
        FakeRtuLine line;
        RtuMaster master(line, timingOver(c.remote), RtuOptions{1000ms, 2});
        line.onWrite = [&](std::size_t i, const ByteArray&) {
            if (i == 0) {
                line.arrive(20ms, ByteArray(answer.begin(), answer.begin() + 3));
                line.arrive(20ms + c.stall, ByteArray(answer.begin() + 3, answer.end()));
            } else if (!c.remote) {
                line.arrive(20ms, retried);
            }
        };
        const RtuResult r = master.transact(read);
        ASSERT_TRUE(r.ok()) << r.message;
        EXPECT_EQ(r.reply.registers,
                  (std::vector<std::uint16_t>{1, 2, std::uint16_t(c.remote ? 0 : 7)}));
        EXPECT_EQ(r.attempts, c.remote ? 1 : 2);
    }
}

// A head that never goes on is a short answer once the window has passed:
// the read is tried again and fails, and takes no longer than the tries'
// windows.
TEST(RtuOverNetwork, AnswerThatNeverGoesOnFailsAfterTheWindow) {
    const rtu::Request read = *rtu::ReadRequest(0, 10, 3);
    const ByteArray head = {0x00, 0x03, 0x06};
    FakeRtuLine line;
    RtuMaster master(line, timingOver(true), RtuOptions{1000ms, 1});
    line.onWrite = [&](std::size_t, const ByteArray&) { line.arrive(20ms, head); };
    const RtuResult r = master.transact(read);
    EXPECT_EQ(r.outcome, RtuOutcome::BadAnswer);
    EXPECT_EQ(r.attempts, 2);
    ASSERT_EQ(line.writes.size(), 2u);
    EXPECT_GE(line.writeTimes[1] - line.writeTimes[0], 3000ms);
    EXPECT_LT(line.writeTimes[1] - line.writeTimes[0], 3200ms);
}
