// The Modbus master on a scripted line: when an answer is complete, what is
// retried, what is thrown away. Time is the fake line's; nothing sleeps.
#include <gtest/gtest.h>

#include <algorithm>

#include "fake_rtu_line.h"
#include "modbus/rtu_master.h"
#include "protocol/codec.h"

using namespace qm571;

using namespace std::chrono_literals;
using us = std::chrono::microseconds;
namespace rtu = qm571::rtu;

namespace {

// 9600 baud, 8 data bits, no parity, 2 stop bits: the device's line.
const RtuTiming k9600 = TimingOf(9600, 8, false, 2);

ByteArray sealed(ByteArray bytes) {
    SealFrame(bytes);
    return bytes;
}

// Station 0 reads registers 10..12; the answer holds 1, 2, 0.
const rtu::Request kRead = *rtu::ReadRequest(0, 10, 3);
const ByteArray kReadAnswer = sealed({0x00, 0x03, 0x06, 0x00, 0x01, 0x00, 0x02, 0x00, 0x00});

struct Fixture {
    FakeRtuLine line;
    RtuMaster master;
    explicit Fixture(RtuOptions options = {}) : master(line, k9600, options) {}
    // Each request is answered with answers[i] (the last one repeats) after
    // `turnaround`, byte by byte at the line's character time.
    void answerWith(std::vector<ByteArray> answers, us turnaround = 5ms) {
        line.onWrite = [this, answers, turnaround](std::size_t i, const ByteArray& req) {
            const ByteArray& a = answers[std::min(i, answers.size() - 1)];
            const us requestOnLine = k9600.character * static_cast<long long>(req.size());
            if (!a.empty()) line.arrive(requestOnLine + turnaround, a, k9600.character);
        };
    }
};

}  // namespace

TEST(RtuTiming, CharacterAndSilenceFollowTheLineSettings) {
    struct Case {
        int rate, dataBits;
        bool parity;
        int stopBits;
        long long character, silence;
    };
    for (const Case& c : {
             Case{9600, 8, false, 2, 1146, 4011},   // 11 bits a character
             Case{9600, 8, true, 1, 1146, 4011},    // parity takes the second stop bit's place
             Case{1200, 8, false, 1, 8334, 29167},  // 10 bits
             Case{115200, 8, false, 1, 87, 1750},   // Modbus's floor above 19200 baud
         }) {
        SCOPED_TRACE(c.rate);
        const RtuTiming t = TimingOf(c.rate, c.dataBits, c.parity, c.stopBits);
        EXPECT_EQ(t.character.count(), c.character);
        EXPECT_EQ(t.silence.count(), c.silence);
    }
}

TEST(RtuMaster, AnswerIsCompleteAsSoonAsItsLengthIsIn) {
    Fixture f;
    f.answerWith({kReadAnswer});
    const RtuResult r = f.master.transact(kRead);
    ASSERT_TRUE(r.ok()) << r.message;
    EXPECT_EQ(r.reply.registers, (std::vector<std::uint16_t>{1, 2, 0}));
    EXPECT_EQ(r.attempts, 1);
    // Done at the arrival of the last byte: no wait for silence after it.
    const us lastByte = f.line.writeTimes[0] + k9600.character * 8 + 5ms +
                        k9600.character * static_cast<long long>(kReadAnswer.size() - 1);
    EXPECT_EQ(f.line.now(), lastByte);
}

TEST(RtuMaster, AfterAWholeAnswerTheNextRequestGoesOutAtOnce) {
    // Every try answered and nothing more came: no late answer can be on its
    // way, so the next request waits for no quiet line (that wait is for a
    // try still unanswered, or bytes just drained: RequestWaitsForAQuietLine).
    Fixture f;
    f.answerWith({kReadAnswer});
    ASSERT_TRUE(f.master.transact(kRead).ok());
    const us answered = f.line.now();
    ASSERT_TRUE(f.master.transact(*rtu::ReadRequest(0, 20, 3)).ok());
    ASSERT_EQ(f.line.writeTimes.size(), 2u);
    EXPECT_EQ(f.line.writeTimes[1], answered);
}

TEST(RtuMaster, PauseShorterThanSilenceKeepsTheAnswerWhole) {
    Fixture f(RtuOptions{1000ms, 0});
    f.line.onWrite = [&](std::size_t, const ByteArray&) {
        const ByteArray head(kReadAnswer.begin(), kReadAnswer.begin() + 4);
        const ByteArray tail(kReadAnswer.begin() + 4, kReadAnswer.end());
        f.line.arrive(20ms, head);
        f.line.arrive(20ms + k9600.silence - 100us, tail);
    };
    EXPECT_TRUE(f.master.transact(kRead).ok());
}

TEST(RtuMaster, SilenceEndsAShortAnswerWhichIsRetried) {
    Fixture f;
    const ByteArray cut(kReadAnswer.begin(), kReadAnswer.end() - 2);
    f.answerWith({cut, kReadAnswer});
    const RtuResult r = f.master.transact(kRead);
    ASSERT_TRUE(r.ok()) << r.message;
    EXPECT_EQ(r.attempts, 2);
    ASSERT_EQ(f.line.writes.size(), 2u);
    // The first attempt gave up one silence after the short answer's last byte.
    const us cutLastByte = f.line.writeTimes[0] + k9600.character * 8 + 5ms +
                           k9600.character * static_cast<long long>(cut.size() - 1);
    EXPECT_EQ(f.line.writeTimes[1], cutLastByte + k9600.silence);
}

TEST(RtuMaster, NoAnswerIsRetriedThenReported) {
    for (int retries : {0, 2}) {
        SCOPED_TRACE(retries);
        Fixture f(RtuOptions{300ms, retries});
        const RtuResult r = f.master.transact(kRead);
        EXPECT_EQ(r.outcome, RtuOutcome::NoAnswer);
        EXPECT_EQ(r.attempts, retries + 1);
        ASSERT_EQ(f.line.writes.size(), static_cast<std::size_t>(retries + 1));
        // Each attempt waits the time-out after the request has left the line.
        for (std::size_t i = 1; i < f.line.writeTimes.size(); ++i)
            EXPECT_EQ(f.line.writeTimes[i] - f.line.writeTimes[i - 1], k9600.character * 8 + 300ms);
        EXPECT_NE(r.message.find("no answer"), std::string::npos) << r.message;
    }
}

TEST(RtuMaster, LateAnswerIsDroppedBeforeTheNextRequest) {
    // The first request's answer comes after its time ran out; it must not
    // be taken as the answer to the next request, which gets the fresh one.
    Fixture f(RtuOptions{100ms, 0});
    const ByteArray late = sealed({0x00, 0x03, 0x06, 0x00, 0x09, 0x00, 0x09, 0x00, 0x09});
    f.line.onWrite = [&](std::size_t i, const ByteArray&) {
        if (i == 0) f.line.arrive(150ms, late);
        if (i == 1) f.line.arrive(30ms, kReadAnswer);
    };
    EXPECT_EQ(f.master.transact(kRead).outcome, RtuOutcome::NoAnswer);
    f.line.advance(100ms);  // the late answer is in by now
    const RtuResult r = f.master.transact(kRead);
    ASSERT_TRUE(r.ok()) << r.message;
    EXPECT_EQ(r.reply.registers, (std::vector<std::uint16_t>{1, 2, 0}));
}

TEST(RtuMaster, BadAnswersAreRetried) {
    ByteArray badCrc = kReadAnswer;
    badCrc.back() ^= 0xFF;
    const ByteArray otherStation = sealed({0x07, 0x03, 0x06, 0x00, 0x01, 0x00, 0x02, 0x00, 0x00});
    const ByteArray wrongCount = sealed({0x00, 0x03, 0x04, 0x00, 0x01, 0x00, 0x02});
    struct Case {
        const char* what;
        ByteArray bad;
        const char* message;
    };
    for (const Case& c : {Case{"bad CRC", badCrc, "CRC"}, Case{"other station", otherStation, ""},
                          Case{"wrong byte count", wrongCount, ""}}) {
        SCOPED_TRACE(c.what);
        Fixture good;
        good.answerWith({c.bad, kReadAnswer});
        const RtuResult r = good.master.transact(kRead);
        EXPECT_TRUE(r.ok()) << r.message;
        EXPECT_EQ(r.attempts, 2);

        Fixture bad;
        bad.answerWith({c.bad});
        const RtuResult b = bad.master.transact(kRead);
        EXPECT_EQ(b.outcome, RtuOutcome::BadAnswer);
        EXPECT_EQ(b.attempts, 3);
        EXPECT_NE(b.message.find(c.message), std::string::npos) << b.message;
        // Every byte of a bad answer was read before the next attempt, so
        // nothing of it was left over for the next request.
        EXPECT_EQ(bad.line.scheduled(), 0u);
    }
}

TEST(RtuMaster, FloodAfterABadAnswerIsCountedNotKept) {
    Fixture f(RtuOptions{100ms, 0});
    // An answer from another station is no answer to follow; then a
    // babbling line: 200,000 bytes, one every microsecond, right behind it.
    f.answerWith({sealed({0x07, 0x03, 0x06, 0x00, 0x01, 0x00, 0x02, 0x00, 0x00})});
    f.line.arrive(20ms, ByteArray(200'000, 0x55), 1us);
    std::vector<std::pair<ByteArray, std::string>> dropped;
    f.master.setObserver([&](FrameDirection d, const ByteArray& b, us, std::string_view note) {
        if (d == FrameDirection::Dropped) dropped.emplace_back(b, std::string(note));
    });
    EXPECT_EQ(f.master.transact(kRead).outcome, RtuOutcome::BadAnswer);
    ASSERT_EQ(dropped.size(), 1u);
    EXPECT_EQ(dropped[0].first.size(), 256u);
    EXPECT_NE(dropped[0].second.find("of 2"), std::string::npos) << dropped[0].second;
}

TEST(RtuMaster, ExceptionIsTheDevicesAnswerAndNotRetried) {
    Fixture f;
    const rtu::Request write = rtu::WriteSingleRequest(0, 20, 2);
    f.answerWith({sealed({0x00, 0x86, 0x04})});
    const RtuResult r = f.master.transact(write);
    EXPECT_EQ(r.outcome, RtuOutcome::Exception);
    EXPECT_EQ(r.reply.exceptionCode, 4);
    EXPECT_EQ(r.attempts, 1);
    EXPECT_EQ(f.line.writes.size(), 1u);
}

TEST(RtuMaster, WriteEchoIsCheckedAndNoiseAfterItIgnored) {
    Fixture f;
    const rtu::Request write = rtu::WriteSingleRequest(0, 0, 1);
    ByteArray echoAndNoise = write.frame;
    echoAndNoise.push_back(0xFF);
    f.answerWith({echoAndNoise});
    const RtuResult r = f.master.transact(write);
    EXPECT_TRUE(r.ok()) << r.message;
    EXPECT_EQ(r.attempts, 1);
}

TEST(RtuMaster, FailedWriteIsReportedAtOnce) {
    Fixture f;
    f.line.writable = false;
    const RtuResult r = f.master.transact(kRead);
    EXPECT_EQ(r.outcome, RtuOutcome::WriteFailed);
    EXPECT_EQ(r.attempts, 1);
}

TEST(RtuMaster, ObserverSeesEveryFrameInOrder) {
    Fixture f(RtuOptions{100ms, 0});
    std::vector<std::pair<FrameDirection, ByteArray>> seen;
    f.master.setObserver([&](FrameDirection d, const ByteArray& b, us, std::string_view) {
        seen.emplace_back(d, b);
    });
    f.line.arrive(0us, {0xAA});  // stale
    f.answerWith({kReadAnswer});
    ASSERT_TRUE(f.master.transact(kRead).ok());
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0], std::make_pair(FrameDirection::Dropped, ByteArray{0xAA}));
    EXPECT_EQ(seen[1], std::make_pair(FrameDirection::Sent, kRead.frame));
    EXPECT_EQ(seen[2], std::make_pair(FrameDirection::Received, kReadAnswer));
}

TEST(RtuMaster, NoiseBeforeAnIntactAnswerIsSkippedAndLogged) {
    // Three bytes of garbage right in front of the answer, in one burst or
    // with the answer a moment later; and a station byte that starts like
    // the answer but is not. Taken in the first attempt, as soon as the
    // answer's last byte is in.
    struct Case {
        const char* what;
        ByteArray noise;
        us gap;
    };
    for (const Case& c : {Case{"one burst", {0xA5, 0x5A, 0xC3}, 0us},
                          Case{"noise, then the answer", {0xA5, 0x5A, 0xC3}, 2ms},
                          Case{"noise that begins like the answer", {0x00, 0x03, 0x06}, 0us}}) {
        SCOPED_TRACE(c.what);
        Fixture f(RtuOptions{1000ms, 0});
        std::vector<std::pair<FrameDirection, ByteArray>> seen;
        std::string note;
        f.master.setObserver([&](FrameDirection d, const ByteArray& b, us, std::string_view n) {
            seen.emplace_back(d, b);
            if (d == FrameDirection::Dropped) note = n;
        });
        us answerEnd{};
        f.line.onWrite = [&](std::size_t, const ByteArray& req) {
            const us at = k9600.character * static_cast<long long>(req.size()) + 5ms;
            f.line.arrive(at, c.noise, k9600.character);
            const us answerAt = at + k9600.character * 3 + c.gap;
            f.line.arrive(answerAt, kReadAnswer, k9600.character);
            answerEnd = f.line.now() + answerAt +
                        k9600.character * static_cast<long long>(kReadAnswer.size() - 1);
        };
        const RtuResult r = f.master.transact(kRead);
        ASSERT_TRUE(r.ok()) << r.message;
        EXPECT_EQ(r.reply.registers, (std::vector<std::uint16_t>{1, 2, 0}));
        EXPECT_EQ(f.line.now(), answerEnd);
        ASSERT_EQ(seen.size(), 3u);
        EXPECT_EQ(seen[1], std::make_pair(FrameDirection::Dropped, c.noise));
        EXPECT_EQ(note, "before the answer");
        EXPECT_EQ(seen[2], std::make_pair(FrameDirection::Received, kReadAnswer));
    }
}

TEST(RtuMaster, StopAsksForNoFurtherAttemptAndSentTellsWhetherTheRequestWentOut) {
    // Asked to stop during the first attempt: that attempt runs to its
    // time-out, no second one is made, and the request counts as sent.
    bool stop = false;
    Fixture f(RtuOptions{300ms, 2});
    f.master.setStop([&] { return stop; });
    f.line.onWrite = [&](std::size_t, const ByteArray&) { stop = true; };
    const RtuResult r = f.master.transact(kRead);
    EXPECT_EQ(r.outcome, RtuOutcome::NoAnswer);
    EXPECT_EQ(f.line.writes.size(), 1u);
    EXPECT_TRUE(r.sent);
    EXPECT_EQ(f.line.now() - f.line.writeTimes[0], k9600.character * 8 + 300ms);

    Fixture gone;
    gone.line.writable = false;
    EXPECT_FALSE(gone.master.transact(kRead).sent);
}

TEST(RtuMaster, LateAnswerIsNeverTakenForAnotherRequest) {
    // A device that answers late: every try of the first `answered` kind is
    // answered `late` after it has left the line (the device answers in
    // order). Three reads of the same shape follow each other, as a `get`
    // reads its groups; each answer holds the read's own first register, so
    // a value taken from another read's answer shows. Every read either gets
    // its own values or fails; never another's.
    constexpr auto kTimeout = 100ms;
    enum Answered { Both, FirstOnly, SecondOnly };
    struct Case {
        double late;  // in time-outs
        Answered answered;
        int okAtLeast;    // reads that must succeed
        int lateDropped;  // late answers dropped as another request's
    };
    // The first read is longer: its late answer is a bad one for the second.
    const rtu::Request reads[] = {*rtu::ReadRequest(0, 10, 6), *rtu::ReadRequest(0, 20, 3),
                                  *rtu::ReadRequest(0, 30, 3), *rtu::ReadRequest(0, 40, 3)};
    for (const Case& c : {
             Case{0.5, Both, 4, 0},
             Case{0.5, SecondOnly, 4, 0},
             Case{1.0, Both, 4, 0},
             Case{1.5, Both, 4, 3},
             Case{1.5, SecondOnly, 0, 3},
             Case{1.5, FirstOnly, 4, 0},
             Case{2.5, Both, 0, 6},
             Case{2.5, FirstOnly, 0, 3},
         }) {
        SCOPED_TRACE(testing::Message() << c.late << " time-outs late, answered " << c.answered);
        Fixture f(RtuOptions{kTimeout, 1});
        std::vector<std::string> dropped;
        f.master.setObserver([&](FrameDirection d, const ByteArray&, us, std::string_view note) {
            if (d == FrameDirection::Dropped) dropped.emplace_back(note);
        });
        ByteArray lastRequest;
        int tryOfRequest = 0;
        f.line.onWrite = [&](std::size_t, const ByteArray& req) {
            tryOfRequest = req == lastRequest ? tryOfRequest + 1 : 0;
            lastRequest = req;
            if ((c.answered == FirstOnly && tryOfRequest != 0) ||
                (c.answered == SecondOnly && tryOfRequest != 1))
                return;
            const std::uint8_t first = req[3];  // the read's first register
            const std::uint8_t count = req[5];
            ByteArray answer{0x00, 0x03, static_cast<std::uint8_t>(2 * count)};
            for (int w = 0; w < count; ++w) answer.insert(answer.end(), {0x00, first});
            answer = sealed(answer);
            const auto late =
                duration_cast<us>(std::chrono::duration<double, std::milli>(c.late * 100));
            f.line.arrive(k9600.character * static_cast<long long>(req.size()) + late, answer,
                          k9600.character);
        };
        int ok = 0;
        for (const rtu::Request& read : reads) {
            const RtuResult r = f.master.transact(read);
            if (!r.ok()) continue;
            ++ok;
            EXPECT_EQ(r.reply.registers, std::vector<std::uint16_t>(read.count, read.address))
                << "read of register " << read.address << " took another read's answer";
        }
        EXPECT_GE(ok, c.okAtLeast);
        EXPECT_EQ(std::count(dropped.begin(), dropped.end(), "a late answer to an earlier request"),
                  c.lateDropped);
    }
}

TEST(RtuMaster, RequestWaitsForAQuietLine) {
    // Bytes still coming (the tail of something the master did not ask
    // for) are drained, and the request goes out only once the line has
    // been quiet for the silence that ends a frame.
    Fixture f(RtuOptions{100ms, 0});
    const ByteArray noise(6, 0x55);
    f.line.arrive(0us, noise, k9600.character);
    f.answerWith({kReadAnswer});
    ASSERT_TRUE(f.master.transact(kRead).ok());
    const us lastNoise = 1s + k9600.character * static_cast<long long>(noise.size() - 1);
    EXPECT_GE(f.line.writeTimes[0], lastNoise + k9600.silence);
}

TEST(RtuMaster, ALineThatWentAwayEndsTheRequestWithItsCause) {
    // The server closes the connection while the answer is awaited: no
    // retry (nothing can answer), the cause in the message, and the request
    // counts as sent. Gone before the write: not sent.
    Fixture f(RtuOptions{300ms, 2});
    f.line.onWrite = [&](std::size_t, const ByteArray&) {
        f.line.lostReason = "the server closed the connection";
    };
    RtuResult r = f.master.transact(kRead);
    EXPECT_EQ(r.outcome, RtuOutcome::WriteFailed);
    EXPECT_EQ(r.message, "the connection was lost (the server closed the connection)");
    EXPECT_EQ(f.line.writes.size(), 1u);
    EXPECT_TRUE(r.sent);

    f.line.writable = false;
    r = f.master.transact(kRead);
    EXPECT_EQ(r.outcome, RtuOutcome::WriteFailed);
    EXPECT_FALSE(r.sent);
    EXPECT_EQ(r.message, "the connection was lost (the server closed the connection)");
}
