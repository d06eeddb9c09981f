// The master's end-of-answer rule over a device server: TCP hands an answer
// over in segments the network may hold tens of milliseconds apart. Time is
// the fake line's; nothing sleeps.
#include <gtest/gtest.h>

#include "fake_rtu_line.h"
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
    RtuTiming t = TimingOf(9600, 8, false, 2);
    t.delivery =
        std::chrono::milliseconds(remote ? Link::kNetworkDeliveryMs : Link::kLocalDeliveryMs);
    return t;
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
