// The port object's intake: bytes arriving in any chunks at any times, the
// poll timer's ticks on schedule or out of it, the owner taking the bytes at
// each OnComm or letting them pile up, the port closed and opened again.
//
// Checks, after every poll: the byte count never passes the receive buffer
// and the buffer holds exactly the bytes read since they were last taken (the
// first ones of them when it overflowed). At every OnComm: bytes were read
// since the last one, and the line has been quiet for longer than the silence
// time-out. At the end, once the line has been quiet, the last burst has had
// its OnComm.
//
// Input: the clock's start (4 bytes), then operations of one byte each with
// their arguments.
#include <QtGlobal>
#include <algorithm>
#include <cstdint>
#include <vector>

#include "fake_sio.h"
#include "fake_time.h"
#include "fuzz_input.h"
#include "serial/ccomm.h"

using namespace qm571;

namespace {

constexpr int kPort = 1;
constexpr std::size_t kCap = cComm::kRxBufferSize;
constexpr std::size_t kMaxFed = 2 * kCap;

// The byte at position i of everything the peer ever sends: a pattern that
// shows a lost, doubled or reordered byte.
std::uint8_t streamByte(std::size_t i) {
    return static_cast<std::uint8_t>(i * 131u + (i >> 8) * 7u + (i >> 16));
}

struct Harness {
    explicit Harness(std::uint32_t start) : clock(start) {
        queuedBefore = Subscription(poll->Tick, [this] { queued = sio.rx[kPort].size(); });
        comm.InitObject(poll.get());
        // Subscribed after the port object: runs after each of its polls.
        afterPoll = Subscription(poll->Tick, [this] { checkPoll(); });
        QObject::connect(&comm, &cComm::OnComm, [this] { checkOnComm(); });
    }

    void checkPoll() {
        const std::size_t consumed = queued - sio.rx[kPort].size();
        if (consumed > 0) {
            for (std::size_t k = 0; k < consumed; ++k) {
                if (model.size() < kCap) model.push_back(streamByte(readPos));
                ++readPos;
            }
            readSinceOnComm += consumed;
            lastReadAt = clock.now();
        }
        FUZZ_CHECK(comm.DataLen() >= 0 && static_cast<std::size_t>(comm.DataLen()) <= kCap);
        FUZZ_CHECK(static_cast<std::size_t>(comm.DataLen()) == model.size());
    }

    void checkOnComm() {
        // One OnComm per burst: never without new bytes, never before the
        // silence that ends a burst.
        FUZZ_CHECK(readSinceOnComm > 0);
        FUZZ_CHECK(static_cast<std::uint32_t>(clock.now() - lastReadAt) >
                   static_cast<std::uint32_t>(comm.SilenceTimeoutMs()));
        readSinceOnComm = 0;
        ++onComms;
        if (takeOnComm) take();
    }

    void take() {
        const ByteArray got = comm.GetData();
        if (model.empty()) {
            FUZZ_CHECK(got.size() == 1);  // an empty buffer still hands out one byte
        } else {
            FUZZ_CHECK(got == model);
        }
        FUZZ_CHECK(comm.DataLen() == 0);
        model.clear();
    }

    void feed(std::size_t n) {
        // Enough for several overflowing bursts; more only makes runs slow.
        n = std::min(n, kMaxFed - std::min(kMaxFed, fedPos));
        auto& q = sio.rx[kPort];
        for (std::size_t k = 0; k < n; ++k) q.push_back(streamByte(fedPos++));
        // As the library does: an open port tells of bytes that arrived.
        if (n > 0 && sio.isOpen.count(kPort)) sio.InputArrived.raise(kPort);
    }

    FakeSio sio;
    FakeScheduler clock;
    std::unique_ptr<FakeTimer> poll = clock.makeTimer();
    cComm comm{sio, clock.tickFn()};
    Subscription queuedBefore, afterPoll;

    std::size_t queued = 0;
    std::size_t fedPos = 0;
    std::size_t readPos = 0;
    ByteArray model;  // what the receive buffer must hold
    std::size_t readSinceOnComm = 0;
    std::uint32_t lastReadAt = 0;
    int onComms = 0;
    bool takeOnComm = true;
};

}  // namespace

// The serial log (a warning for every overflowing burst) is of no use here and
// would cost more than the intake itself.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzInput in(data, size);
    Harness h(in.u32());
    if (h.comm.OpenComm(kPort, 9600, 1, 0) != cComm::OpenOk) return 0;

    for (int ops = 0; !in.empty() && ops < 2000; ++ops) {
        switch (in.byte() % 8) {
            case 0:  // a short chunk
                h.feed(in.byte());
                break;
            case 1:  // a long one, up to beyond the receive buffer
                h.feed(in.u16() % 30000);
                break;
            case 2:  // time passes
                h.clock.advance(in.byte());
                break;
            case 3:
                h.clock.advance(in.u16() % 2000);
                break;
            case 4:  // a tick out of schedule
                h.poll->fire();
                break;
            case 5:  // the owner takes the bytes now
                h.take();
                break;
            case 6:
                h.takeOnComm = !h.takeOnComm;
                break;
            case 7:  // closed and opened again, perhaps at another rate
                h.comm.CloseComm();
                if (in.flag()) {
                    static constexpr std::int32_t kRates[] = {1200, 9600, 115200, 2000000};
                    h.comm.OpenComm(kPort, kRates[in.byte() % 4], in.byte() % 3, in.byte() % 4);
                }
                break;
        }
    }

    // The line goes quiet: whatever was sent is read, and its burst ends.
    if (!h.comm.PortOpen()) h.comm.OpenComm(kPort, 9600, 1, 0);
    const std::size_t polls = kMaxFed / cComm::kReadChunkSize + 2;
    for (std::size_t k = 0; k < polls && !h.sio.rx[kPort].empty(); ++k) h.clock.advance(50);
    FUZZ_CHECK(h.sio.rx[kPort].empty());
    h.clock.advance(200);
    FUZZ_CHECK(h.readSinceOnComm == 0);
    FUZZ_CHECK(h.readPos == h.fedPos);
    return 0;
}
