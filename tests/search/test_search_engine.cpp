// The search engine driven by the fake serial library and ticks of virtual
// time: every decision of the step is observed through the events it raises,
// the library calls it causes and the moments at which it acts.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "fake_sio.h"
#include "fake_time.h"
#include "protocol/codec.h"
#include "search/cautocomm.h"
#include "serial/baud_table.h"
#include "serial/ccomm.h"

using namespace qm571;

namespace {

// 00 03 00 00 00 05 with its CRC: read five registers from 0 at station 0.
const ByteArray kProbe{0x00, 0x03, 0x00, 0x00, 0x00, 0x05, 0x84, 0x18};
// Any bytes count as a reply; these are not even a valid frame.
const ByteArray kAnswer{0x00, 0x03, 0x02, 0x12, 0x34, 0xAB};

const std::vector<int> kRates{300, 600, 1200, 2400, 4800, 9600, 19200, 38400, 56000, 57600, 115200};

std::string End(int port, int rate, bool ok) {
    return "end " + std::to_string(port) + " " + std::to_string(rate) + (ok ? " ok" : " timeout");
}
std::string Start(int port, int rate) {
    return "start " + std::to_string(port) + " " + std::to_string(rate);
}

// The window's side of a search, without the window: the port object on its
// poll timer, the lent timer, and a record of every event with its moment
// (milliseconds after StartAutoDetect).
struct Rig {
    explicit Rig(std::set<int> openable, ByteArray probe = kProbe) : probe_(std::move(probe)) {
        sio.openable = std::move(openable);
        comm.InitObject(pollTimer.get());
        QObject::connect(&comm, &cComm::OnComm, [this] { note("oncomm"); });
    }

    FakeSio sio;
    FakeScheduler clock{5000};
    // Added to the port object's clock only: lets a pause for events take time
    // for the poll without moving the timers.
    std::uint32_t skew = 0;
    std::unique_ptr<FakeTimer> pollTimer = clock.makeTimer();
    std::unique_ptr<FakeTimer> timer = clock.makeTimer();
    cComm comm{sio, [this] { return clock.now() + skew; }};
    // Runs at each of the engine's pauses for user-interface events.
    std::function<void()> onPause;
    // Runs inside every event the engine raises, with the event's name.
    std::function<void(const std::string&)> onEvent;
    std::vector<std::string> events;  // without moments
    std::vector<std::string> timed;   // "@300 start 1 300"
    // How long each attempt on port 1 waited, from its start to its end.
    std::vector<std::uint32_t> waitsOnPort1() const {
        std::vector<std::uint32_t> starts, waits;
        for (const auto& t : timed) {
            const auto space = t.find(' ');
            const auto at = static_cast<std::uint32_t>(std::stoul(t.substr(1, space)));
            const std::string what = t.substr(space + 1);
            if (what.rfind("start 1 ", 0) == 0) starts.push_back(at);
            if (what.rfind("end 1 ", 0) == 0) waits.push_back(at - starts.back());
        }
        return waits;
    }
    std::vector<ByteArray> replies;
    bool over = false;
    std::uint32_t t0 = 0;
    std::unique_ptr<cAutoComm> engine;

    void note(const std::string& what) {
        if (what != "oncomm") events.push_back(what);
        timed.push_back("@" + std::to_string(clock.now() - t0) + " " + what);
    }

    void init() {
        // Each time the step hands its rest to the event loop: mark the pause
        // in the library's call record, run the test's pause hook as an
        // event of that loop, then the rest (dropped if the engine is gone).
        engine = std::make_unique<cAutoComm>([this](QObject* context, std::function<void()> rest) {
            sio.calls.push_back("<pause>");
            clock.post(nullptr, [this] {
                if (onPause) onPause();
            });
            clock.post(context, std::move(rest));
        });
        QObject::connect(engine.get(), &cAutoComm::StartDetect,
                         [this](std::int32_t p, std::int32_t r) {
                             note(Start(p, r));
                             if (onEvent) onEvent("StartDetect");
                         });
        QObject::connect(engine.get(), &cAutoComm::EndDetect,
                         [this](std::int32_t p, std::int32_t r, bool ok) {
                             note(End(p, r, ok));
                             if (onEvent) onEvent("EndDetect");
                         });
        QObject::connect(engine.get(), &cAutoComm::RecvData,
                         [this](const ByteArray& data, bool& more) {
                             EXPECT_FALSE(more);  // False on entry
                             replies.push_back(data);
                             note("recv " + GetHEXString(data));
                             if (onEvent) onEvent("RecvData");
                         });
        QObject::connect(engine.get(), &cAutoComm::AllOK, [this] {
            note("allok");
            over = true;
            if (onEvent) onEvent("AllOK");
        });
        engine->InitComm(&comm, timer.get(), probe_);
    }

    void start() {
        if (!engine) init();
        t0 = clock.now();
        engine->StartAutoDetect();
    }

    // A device on `port` that answers the probe only at `rate`.
    void deviceAt(int port, int rate, ByteArray answer = kAnswer) {
        sio.onWrite = [this, port, rate, answer](int p, const std::vector<std::uint8_t>& bytes) {
            if (p == port && sio.lastLineRate(p) == rate && bytes == probe_) sio.feed(p, answer);
        };
    }

    void runToEnd(std::uint32_t limitMs = 600000) {
        const std::uint32_t until = clock.now() + limitMs;
        while (!over && clock.now() < until)
            if (!clock.runNext(until - clock.now())) break;
    }

    std::vector<std::string> ends() const {
        std::vector<std::string> out;
        for (const auto& e : events)
            if (e.rfind("end ", 0) == 0) out.push_back(e);
        return out;
    }

private:
    ByteArray probe_;
};

TEST(SearchStart, InitCommClosesThePortAndHoldsTheTimerUntilStart) {
    Rig rig({1});
    ASSERT_EQ(rig.comm.OpenComm(1, 9600, 1, 0), cComm::OpenOk);
    rig.timer->setInterval(50);
    rig.timer->start();

    rig.init();
    EXPECT_FALSE(rig.comm.PortOpen());
    EXPECT_FALSE(rig.timer->isEnabled());
    EXPECT_EQ(rig.timer->interval(), 300);
    EXPECT_EQ(rig.engine->SearchState(), cAutoComm::SearchIdle);

    rig.sio.clearCalls();
    rig.clock.advance(2000);  // idle: nothing happens
    EXPECT_TRUE(rig.events.empty());
    EXPECT_TRUE(rig.sio.callsOf("sio_open").empty());

    rig.start();
    rig.clock.advance(299);
    EXPECT_TRUE(rig.events.empty());
    rig.clock.advance(1);
    EXPECT_EQ(rig.timed, std::vector<std::string>{"@300 start 1 300"});
}

// No device anywhere, only port 1 opens: every rate of port 1 waits its
// ReplyWait and times out, 56000 (which the port object cannot set) costs
// just that rate, ports 2 to 16 fail at 300 once each, and the search ends
// after port 16. Each next step comes 10 ms after the one before.
TEST(SearchTimeline, NoDeviceWalksEveryPortAndRate) {
    Rig rig({1});
    rig.start();
    rig.runToEnd();

    struct Attempt {
        int port, rate;
        std::uint32_t startAt, endAt;
    };
    std::vector<Attempt> plan{
        {1, 300, 300, 1700},    {1, 600, 1710, 2510},    {1, 1200, 2520, 3020},
        {1, 2400, 3030, 3380},  {1, 4800, 3390, 3690},   {1, 9600, 3700, 4000},
        {1, 19200, 4010, 4310}, {1, 38400, 4320, 4620},  {1, 56000, 4630, 4630},
        {1, 57600, 4640, 4940}, {1, 115200, 4950, 5250},
    };
    for (int port = 2; port <= 16; ++port) {
        const auto at = static_cast<std::uint32_t>(5260 + (port - 2) * 10);
        plan.push_back({port, 300, at, at});
    }
    std::vector<std::string> expected;
    for (const Attempt& a : plan) {
        expected.push_back("@" + std::to_string(a.startAt) + " " + Start(a.port, a.rate));
        expected.push_back("@" + std::to_string(a.endAt) + " " + End(a.port, a.rate, false));
    }
    expected.push_back("@5410 allok");
    EXPECT_EQ(rig.timed, expected);

    // Every probe went out whole, at 8 data bits, one stop bit, no parity.
    ByteArray tenProbes;
    for (int i = 0; i < 10; ++i) tenProbes.insert(tenProbes.end(), kProbe.begin(), kProbe.end());
    EXPECT_EQ(rig.sio.tx[1], tenProbes);
    std::vector<std::string> settings;
    for (int rate : kRates)
        if (rate != 56000)
            settings.push_back("sio_ioctl(1," + std::to_string(LookupBaudCode(rate)) + ",3)");
    EXPECT_EQ(rig.sio.callsOf("sio_ioctl"), settings);

    // Over: port closed, timer stopped at the last re-arm's 10 ms.
    EXPECT_FALSE(rig.comm.PortOpen());
    EXPECT_FALSE(rig.timer->isEnabled());
    EXPECT_EQ(rig.timer->interval(), 10);
    rig.clock.advance(5000);
    EXPECT_EQ(rig.events.back(), "allok");
}

// The wait for a reply is 4.5 probe times at 10 bits per byte, rounded half
// to even, never under 100 ms, plus the 200 ms the port object needs to
// announce an answer. A 3-byte probe at 1200 baud gives 112.5 -> 112 + 200.
TEST(SearchTimeline, ReplyWaitFollowsRateAndProbeLength) {
    struct Case {
        ByteArray probe;
        std::vector<std::uint32_t> waits;  // for 300, 600, 1200, 2400, 4800, 9600
    };
    for (const Case& c : {Case{kProbe, {1400, 800, 500, 350, 300, 300}},
                          Case{{0x01, 0x02, 0x03}, {650, 425, 312, 300, 300, 300}}}) {
        Rig rig({1}, c.probe);
        rig.start();
        rig.runToEnd();
        std::vector<std::uint32_t> waits = rig.waitsOnPort1();
        waits.resize(c.waits.size());
        EXPECT_EQ(waits, c.waits) << GetHEXString(c.probe);
    }
}

// On a device server's port each wait adds the round trip measured on the
// connection; a local port's waits stay as they are (above).
TEST(SearchTimeline, ReplyWaitAddsADeviceServersRoundTrip) {
    Rig rig({1});
    rig.sio.roundTrip = {{1, 250}};
    rig.start();
    rig.runToEnd();
    std::vector<std::uint32_t> waits = rig.waitsOnPort1();
    waits.resize(6);
    EXPECT_EQ(waits, (std::vector<std::uint32_t>{1650, 1050, 750, 600, 550, 550}));
}

// The first reply ends the search, 300 ms after the port object announced
// it. The port object announces a reply no sooner than 200 ms after the
// probe (its first poll comes 50 ms after the open, then it needs more than
// 100 ms of quiet); the wait covers that, so at every rate the reply is
// taken with the attempt that brought it.
TEST(SearchFound, FirstReplyEndsTheSearch) {
    struct Case {
        std::set<int> openable;
        int port, rate;                       // where the device answers
        int reportedPort, reportedRate;       // the attempt the reply is taken with
        std::vector<std::string> endsBefore;  // attempts before that one
    };
    std::vector<std::string> port1Silent;
    for (int rate : kRates) port1Silent.push_back(End(1, rate, false));
    std::vector<std::string> port3Case = port1Silent;
    port3Case.push_back(End(2, 300, false));
    for (int rate : {300, 600}) port3Case.push_back(End(3, rate, false));
    const std::vector<std::string> port1To9600(port1Silent.begin(), port1Silent.begin() + 5);
    const std::vector<std::string> port1Before115200(port1Silent.begin(), port1Silent.end() - 1);

    for (const Case& c : {Case{{1}, 1, 300, 1, 300, {}}, Case{{1, 3}, 3, 1200, 3, 1200, port3Case},
                          Case{{1}, 1, 9600, 1, 9600, port1To9600},
                          // 115200 is probed at all only because 56000 no longer
                          // skips the rest of the port; found whether or not the
                          // next port opens
                          Case{{1, 2}, 1, 115200, 1, 115200, port1Before115200},
                          Case{{1}, 1, 115200, 1, 115200, port1Before115200}}) {
        Rig rig(c.openable);
        rig.deviceAt(c.port, c.rate);
        rig.start();
        rig.runToEnd();
        std::vector<std::string> expected = c.endsBefore;
        expected.push_back(End(c.reportedPort, c.reportedRate, true));
        EXPECT_EQ(rig.ends(), expected) << c.rate;
        ASSERT_GE(rig.events.size(), 3u);
        EXPECT_EQ(rig.events.back(), "allok");
        EXPECT_EQ(rig.events[rig.events.size() - 3], "recv " + GetHEXString(kAnswer));

        // The step that took the reply came 300 ms after the announcement.
        const auto lastOnComm = std::find_if(rig.timed.rbegin(), rig.timed.rend(), [](auto& t) {
            return t.find(" oncomm") != std::string::npos;
        });
        ASSERT_NE(lastOnComm, rig.timed.rend());
        const auto at = [](const std::string& t) { return std::stoul(t.substr(1, t.find(' '))); };
        EXPECT_EQ(at(rig.timed.back()), at(*lastOnComm) + 300);

        // Nothing opened after the answering port, which is left closed; the
        // timer stays stopped at the 300 ms of the reply.
        const auto opens = rig.sio.callsOf("sio_open");
        EXPECT_EQ(opens.back(), "sio_open(" + std::to_string(c.reportedPort) + ")");
        EXPECT_FALSE(rig.comm.PortOpen());
        EXPECT_FALSE(rig.timer->isEnabled());
        EXPECT_EQ(rig.timer->interval(), 300);
        const auto callsAtEnd = rig.sio.calls.size();
        rig.clock.advance(5000);
        EXPECT_EQ(rig.sio.calls.size(), callsAtEnd);
    }
}

// A subscriber that asks for more makes the search go on with the port's
// next rate 10 ms later.
TEST(SearchFound, ContinueGoesOnWithTheNextRate) {
    Rig rig({1});
    rig.deviceAt(1, 600);
    rig.init();
    QObject::connect(rig.engine.get(), &cAutoComm::RecvData,
                     [](const ByteArray&, bool& more) { more = true; });
    rig.start();
    rig.runToEnd();
    std::vector<std::string> expected{End(1, 300, false), End(1, 600, true)};
    for (std::size_t i = 2; i < kRates.size(); ++i) expected.push_back(End(1, kRates[i], false));
    for (int port = 2; port <= 16; ++port) expected.push_back(End(port, 300, false));
    EXPECT_EQ(rig.ends(), expected);
    // The 600 probe goes out at 1710; the poll announces the answer at 1910.
    const auto ok = std::find(rig.timed.begin(), rig.timed.end(), "@2210 " + End(1, 600, true));
    ASSERT_NE(ok, rig.timed.end()) << ::testing::PrintToString(rig.timed);
    EXPECT_EQ(*std::next(ok), "@2220 " + Start(1, 1200));
}

// OnComm moves the search to "reply arrived" in every state, so a late reply
// is reported with the port and rate current when it is announced.
TEST(SearchLateReply, IsTakenWithThePortAndRateOfThatMoment) {
    struct Case {
        std::uint32_t announceAt;
        std::vector<std::string> tail;
    };
    for (const Case& c : {
             // while waiting at 300: the normal case
             Case{1000, {"@300 start 1 300", "@1300 end 1 300 ok", "@1300 allok"}},
             // after 300 timed out, before the next step: still 300
             Case{1705, {"@1700 end 1 300 timeout", "@2005 end 1 300 ok", "@2005 allok"}},
             // after the 600 probe went out: 600
             Case{1720, {"@1710 start 1 600", "@2020 end 1 600 ok", "@2020 allok"}},
         }) {
        Rig rig({1});
        rig.start();
        rig.clock.advance(c.announceAt);
        emit rig.comm.OnComm();
        EXPECT_EQ(rig.engine->SearchState(), cAutoComm::SearchReplyArrived);
        rig.runToEnd();
        std::vector<std::string> timed;
        for (const auto& t : rig.timed)
            if (t.find("oncomm") == std::string::npos && t.find("recv") == std::string::npos)
                timed.push_back(t);
        ASSERT_GE(timed.size(), 3u);
        EXPECT_EQ(std::vector<std::string>(timed.end() - 3, timed.end()), c.tail) << c.announceAt;
    }
}

// An answer that comes after its wait has run out (a slow device) is still
// read by the port object, but when the next attempt is at a port that does
// not open, the port object stops its poll for that open, so the quiet that
// would end the burst is never seen and the answer is not announced.
TEST(SearchLateReply, AnswerIsLostWhenTheNextPortDoesNotOpen) {
    Rig rig({1});
    // The device answers only the 115200 probe, 210 ms after it: the poll
    // reads the answer at 250 ms, but the quiet that would end it is not
    // over when the 300 ms wait runs out.
    bool answered = false;
    rig.sio.onWrite = [&](int p, const std::vector<std::uint8_t>&) {
        if (p == 1 && rig.sio.lastLineRate(1) == 115200) answered = true;
    };
    rig.start();
    while (!answered && rig.clock.runNext()) {
    }
    ASSERT_TRUE(answered);
    rig.clock.advance(210);
    rig.sio.feed(1, kAnswer);
    rig.runToEnd();
    std::vector<std::string> expected;
    for (int rate : kRates) expected.push_back(End(1, rate, false));
    for (int port = 2; port <= 16; ++port) expected.push_back(End(port, 300, false));
    EXPECT_EQ(rig.ends(), expected);
    EXPECT_EQ(rig.events.back(), "allok");
    EXPECT_TRUE(rig.replies.empty());
    EXPECT_EQ(rig.comm.DataLen(), static_cast<std::int32_t>(kAnswer.size()));  // read, not taken
}

// The step lets pending user-interface events run after closing the port and
// after sending the probe, and nowhere else.
TEST(SearchPauses, RunAfterCloseAndAfterSend) {
    Rig rig({1});
    rig.start();
    rig.sio.clearCalls();
    rig.clock.advance(300);  // port 1 opens at 300
    const auto& c = rig.sio.calls;
    const auto at = [&](const std::string& s, std::size_t from = 0) {
        return static_cast<std::size_t>(std::find(c.begin() + static_cast<long>(from), c.end(), s) -
                                        c.begin());
    };
    ASSERT_EQ(c.front(), "sio_close(1)");
    EXPECT_EQ(c.at(1), "<pause>");
    EXPECT_EQ(c.at(2), "sio_open(1)");
    const auto write = at("sio_write(1,8)");
    ASSERT_LT(write, c.size());
    EXPECT_EQ(at("<pause>", 2), c.size() - 1) << "second pause is the step's last call";
    EXPECT_GT(c.size() - 1, write);

    // Port 3 does not open (its step comes at 5270): close, pause, failed
    // open, and no second pause.
    rig.clock.advance(5265 - 300);
    rig.sio.clearCalls();
    rig.clock.advance(10);
    EXPECT_EQ(c,
              (std::vector<std::string>{"sio_close(2)", "<pause>", "sio_open(3)", "sio_close(3)"}));
}

// A reply announced while the step lets events run after the probe is
// overridden by the rest of the step (which starts the reply wait); the
// bytes stay with the port object and come with the next reply taken.
TEST(SearchPauses, ReplyAnnouncedInsideAStepIsOverridden) {
    Rig rig({1});
    const ByteArray early{0xEE, 0x01};
    bool sent = false;
    rig.onPause = [&] {
        if (sent || !rig.comm.PortOpen()) return;  // only the pause after the first probe
        sent = true;
        rig.sio.feed(1, early);
        rig.pollTimer->fire();
        rig.skew += 150;  // the pause is long enough for the poll to end the burst
        rig.pollTimer->fire();
    };
    rig.deviceAt(1, 600);
    rig.start();
    rig.clock.advance(300);
    ASSERT_TRUE(sent);
    ASSERT_EQ(rig.timed.back(), "@300 oncomm");
    EXPECT_EQ(rig.engine->SearchState(), cAutoComm::SearchAwaitReply);
    EXPECT_EQ(rig.timer->interval(), 1400);

    rig.runToEnd();
    EXPECT_EQ(rig.ends(), (std::vector<std::string>{End(1, 300, false), End(1, 600, true)}));
    ByteArray both = early;
    both.insert(both.end(), kAnswer.begin(), kAnswer.end());
    ASSERT_EQ(rig.replies.size(), 1u);
    EXPECT_EQ(rig.replies[0], both);
}

// Releasing the engine from any of its events or pauses ends the step at
// once: no further library call, nothing touched after
// the release (the address sanitizer build checks the last part).
TEST(SearchRelease, AtAnyEventOrPauseStopsTheEngine) {
    struct Case {
        const char* at;
        int deviceRate;  // the device on port 1 answers at this rate
    };
    for (const Case& c :
         {Case{"StartDetect", 300}, Case{"pause after close", 300}, Case{"pause after send", 300},
          Case{"EndDetect", 600}, Case{"RecvData", 300}, Case{"AllOK", 300}}) {
        Rig rig({1, 2});
        rig.deviceAt(1, c.deviceRate);
        bool released = false;
        std::size_t callsThen = 0;
        const auto release = [&](const std::string& where) {
            if (released || where != c.at) return;
            released = true;
            rig.engine.reset();
            callsThen = rig.sio.calls.size();
        };
        rig.onEvent = release;
        rig.onPause = [&] {
            release(rig.comm.PortOpen() ? "pause after send" : "pause after close");
        };
        rig.start();
        rig.clock.advance(10000);
        ASSERT_TRUE(released) << c.at;
        std::vector<std::string> after(rig.sio.calls.begin() + static_cast<long>(callsThen),
                                       rig.sio.calls.end());
        std::erase_if(after, [](const std::string& s) { return s.rfind("sio_read", 0) == 0; });
        EXPECT_TRUE(after.empty()) << c.at << ": " << ::testing::PrintToString(after);
    }
}

}  // namespace

// A device server's raw port answers at the server's rate whatever rate is
// asked: the search passes over it as over a port that does not open, rather
// than log a find at the first rate tried.
TEST(SearchFixedRate, PortWithARateFixedOnItsServerIsPassedOver) {
    Rig rig({1});
    rig.sio.rateFixed = {1};
    rig.sio.onWrite = [&](int p, const std::vector<std::uint8_t>&) { rig.sio.feed(p, kAnswer); };
    rig.start();
    rig.runToEnd();
    std::vector<std::string> expected;
    for (int port = 1; port <= 16; ++port) expected.push_back(End(port, 300, false));
    EXPECT_EQ(rig.ends(), expected);
    EXPECT_TRUE(rig.replies.empty());
    EXPECT_TRUE(rig.sio.callsOf("sio_open(1)").empty());
}
