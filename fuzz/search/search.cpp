// The port search driven by whatever the ports do: which ports open, which
// line settings they refuse, what and when they answer, whether the owner
// wants to go on after a reply, and what happens while the engine lets
// user-interface events run.
//
// Checks: each probe comes after the one before in port-then-rate order, with
// a port of 1..16 and a rate of the search's list; the search always ends
// within the time the whole walk can take, with AllOK once and no port left
// open, and is silent after it.
//
// Input: the clock's start (4 bytes), the ports that open (2 bytes), then
// operations of one byte each with their arguments; the answer to a probe and
// the owner's choices are operations too and hold until changed.
#include <QtGlobal>
#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "fake_sio.h"
#include "fake_time.h"
#include "fuzz_input.h"
#include "search/cautocomm.h"
#include "serial/ccomm.h"

using namespace qm571;

namespace {

// What the window sends: 00 03 00 00 00 05 and its CRC.
const ByteArray kProbe{0x00, 0x03, 0x00, 0x00, 0x00, 0x05, 0x84, 0x18};
constexpr std::array<const char*, 5> kCalls{"sio_open", "sio_ioctl", "sio_flowctrl", "sio_DTR",
                                            "sio_RTS"};

struct Harness {
    explicit Harness(std::uint32_t start) : clock(start) {
        comm.InitObject(pollTimer.get());
        sio.onWrite = [this](int port, const std::vector<std::uint8_t>&) { feed(port, answerLen); };
        // The rest of a step waits in the event loop behind the loop's own
        // events (pause()).
        engine = std::make_unique<cAutoComm>([this](QObject* context, std::function<void()> rest) {
            clock.post(nullptr, [this] { pause(); });
            clock.post(context, std::move(rest));
        });
        cAutoComm& e = *engine;
        QObject::connect(&e, &cAutoComm::StartDetect, [this](std::int32_t port, std::int32_t rate) {
            FUZZ_CHECK(!over);
            FUZZ_CHECK(port >= 1 && port <= 16);
            const auto& list = engine->BaudList();
            const auto it = std::find(list.begin(), list.end(), rate);
            FUZZ_CHECK(it != list.end());
            // Strictly onwards: nothing is probed twice, so the walk ends.
            const std::pair<int, int> at{port, static_cast<int>(it - list.begin())};
            FUZZ_CHECK(at > lastProbe);
            lastProbe = at;
        });
        QObject::connect(&e, &cAutoComm::EndDetect,
                         [this](std::int32_t, std::int32_t, bool) { FUZZ_CHECK(!over); });
        QObject::connect(&e, &cAutoComm::RecvData, [this](const ByteArray&, bool& goOn) {
            FUZZ_CHECK(!over);
            goOn = goOnAfterReply;
        });
        QObject::connect(&e, &cAutoComm::AllOK, [this] {
            FUZZ_CHECK(!over);
            FUZZ_CHECK(sio.isOpen.empty());
            release();  // as the window does
        });
        e.InitComm(&comm, timer.get(), kProbe);
    }

    void feed(int port, std::size_t n) {
        std::vector<std::uint8_t> bytes(n);
        for (auto& b : bytes) b = static_cast<std::uint8_t>(++counter);
        sio.feed(port, bytes);
    }

    // The window's event loop running during one of the engine's pauses.
    void pause() {
        switch (pauseAction) {
            case 1:
                feed(comm.PortSettings().Port, 5);
                break;
            case 2:
                if (!over) release();  // the window closed, or a new search started
                break;
            default:
                break;
        }
    }

    void release() {
        over = true;
        engine->Detach();
    }

    FakeSio sio;
    FakeScheduler clock;
    std::unique_ptr<FakeTimer> pollTimer = clock.makeTimer();
    std::unique_ptr<FakeTimer> timer = clock.makeTimer();
    cComm comm{sio, clock.tickFn()};
    std::unique_ptr<cAutoComm> engine;

    std::size_t answerLen = 0;
    bool goOnAfterReply = false;
    int pauseAction = 0;
    bool over = false;
    std::pair<int, int> lastProbe{0, 0};
    unsigned counter = 0;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzInput in(data, size);
    Harness h(in.u32());
    const std::uint16_t ports = in.u16();
    h.sio.openable.clear();
    for (int p = 1; p <= 16; ++p)
        if (ports >> (p - 1) & 1u) h.sio.openable.insert(p);
    h.engine->StartAutoDetect();

    for (int ops = 0; !in.empty() && ops < 1000 && !h.over; ++ops) {
        switch (in.byte() % 8) {
            case 0:
                h.clock.advance(in.byte());
                break;
            case 1:
                h.clock.advance(in.u16() % 3000);
                break;
            case 2:  // bytes nobody asked for, on the port in use
                h.feed(h.comm.PortSettings().Port, in.byte() % 64);
                break;
            case 3: {  // a port comes or goes
                const int port = in.byte() % 17;
                if (!h.sio.openable.erase(port)) h.sio.openable.insert(port);
                break;
            }
            case 4: {  // a library call starts or stops failing
                const char* call = kCalls[in.byte() % kCalls.size()];
                h.sio.results[call] = in.flag() ? SIO_BADPARM : SIO_OK;
                break;
            }
            case 5:  // how many bytes answer each probe from now on
                h.answerLen = in.byte() % 40;
                break;
            case 6:
                h.goOnAfterReply = in.flag();
                break;
            case 7:
                h.pauseAction = in.byte() % 3;
                break;
        }
    }

    // Whatever the ports do from now on, the walk ends: 16 ports of 11 rates,
    // each at most a step, an open, the longest reply wait and a reply.
    constexpr std::uint32_t kBoundMs = 16 * 11 * (300 + 1400 + 450 + 300);
    for (std::uint32_t waited = 0; waited < kBoundMs && !h.over; waited += 50) h.clock.advance(50);
    FUZZ_CHECK(h.over);
    // And stays over.
    h.feed(h.comm.PortSettings().Port, 8);
    h.clock.advance(5000);
    return 0;
}
