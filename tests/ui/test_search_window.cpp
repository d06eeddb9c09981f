// The hidden search button and the window's handlers of the search engine:
// what a search writes to the monitor log, what it does to the window's
// controls and reply handling, and how the engine is released.
#include <gtest/gtest.h>
#include <QComboBox>
#include <QCoreApplication>
#include <QPlainTextEdit>
#include <QPushButton>

#include "protocol/codec.h"
#include "serial/baud_table.h"
#include "serial/ccomm.h"
#include "serial/timer.h"
#include "ui/frmmain.h"
#include "ui_fixture.h"

using namespace qm571;

// Readable failures: log lines as text.
inline void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}

namespace {

const int kRates[] = {300, 600, 1200, 2400, 4800, 9600, 19200, 38400, 56000, 57600, 115200};

QStringList Attempt(int port, int rate, bool ok) {
    return {QStringLiteral("开始检测: COM-%1, 波特率 = %2").arg(port).arg(rate),
            QStringLiteral("完成检测: COM-%1, 波特率 = %2, %3")
                .arg(port)
                .arg(rate)
                .arg(ok ? QStringLiteral("通讯正常") : QStringLiteral("通讯超时"))};
}

// A port that opens but where nothing answers: every rate, in rising order.
QStringList SilentPort(int port) {
    QStringList lines;
    for (int rate : kRates) lines += Attempt(port, rate, false);
    return lines;
}

const QString kDone = QStringLiteral("检测完成!");

// Runs virtual time until the log ends with the end of one more search.
bool RunSearch(WindowHarness& h, std::uint32_t limitMs = 600000) {
    const auto endsSoFar = h.newLogLines().count(kDone);
    const std::uint32_t until = h.clock.now() + limitMs;
    while (h.clock.now() < until) {
        const QStringList lines = h.newLogLines();
        if (lines.count(kDone) > endsSoFar && lines.back() == kDone) return true;
        if (!h.clock.runNext(until - h.clock.now())) return false;
    }
    return false;
}

TEST(SearchWindow, StartSelects1200DisablesTheButtonAndClosesThePort) {
    WindowHarness h({1, 2});
    frmMain& w = h.load();
    const cAutoComm* idleEngine = w.searchEngine();
    ASSERT_NE(idleEngine, nullptr);
    w.ComboPort->setCurrentIndex(0);
    h.click("cmdOpenPort");
    ASSERT_TRUE(w.comm()->PortOpen());
    w.bt->setCurrentIndex(3);
    // The button is disabled while the port is open; the start closes the
    // port in any case.
    w.Command1->setEnabled(true);
    h.sio.clearCalls();

    h.click("Command1");
    EXPECT_EQ(w.bt->currentIndex(), 0);
    EXPECT_EQ(w.bt->currentText(), "1200");
    EXPECT_FALSE(w.Command1->isEnabled());
    EXPECT_EQ(w.PendingReply, -1);
    EXPECT_NE(w.searchEngine(), nullptr);
    EXPECT_NE(w.searchEngine(), idleEngine);
    EXPECT_FALSE(w.comm()->PortOpen());
    EXPECT_EQ(h.sio.calls, std::vector<std::string>{"sio_close(1)"});
    EXPECT_TRUE(w.Timer1->isEnabled());
    EXPECT_EQ(w.Timer1->interval(), 300);
    EXPECT_TRUE(h.newLogLines().isEmpty());

    h.clock.advance(299);
    EXPECT_TRUE(h.sio.callsOf("sio_open").empty());
    h.clock.advance(1);
    EXPECT_EQ(h.newLogLines(), QStringList{"开始检测: COM-1, 波特率 = 300"});
    // The probe went out at 8N1 and is not written to the log.
    EXPECT_EQ(h.sio.tx[1],
              (std::vector<std::uint8_t>{0x00, 0x03, 0x00, 0x00, 0x00, 0x05, 0x84, 0x18}));
    EXPECT_EQ(h.sio.callsOf("sio_ioctl"), std::vector<std::string>{"sio_ioctl(1,5,3)"});
}

// Timer1 is shared: the window's own handler stops it on every tick, and the
// engine re-arms it at the end of its step. Only with the window's handler
// first does every tick but the last leave the timer running.
TEST(SearchWindow, WindowTickHandlerRunsBeforeTheEngines) {
    WindowHarness h({1});
    frmMain& w = h.load();
    h.click("Command1");
    std::vector<bool> runningAfterTick;
    Subscription last(w.Timer1->Tick, [&] { runningAfterTick.push_back(w.Timer1->isEnabled()); });
    ASSERT_TRUE(RunSearch(h));
    // Port 1: ten probes, ten timeouts and the failed 56000; ports 2 to 16:
    // one step each; then the end.
    ASSERT_EQ(runningAfterTick.size(), 10u + 10u + 1u + 15u + 1u);
    EXPECT_EQ(std::count(runningAfterTick.begin(), runningAfterTick.end() - 1, false), 0);
    EXPECT_FALSE(runningAfterTick.back());
}

TEST(SearchWindow, NoDeviceLogsEveryAttemptAndEnablesTheButtonAgain) {
    WindowHarness h({1, 4});
    frmMain& w = h.load();
    w.ComboPort->setCurrentIndex(1);
    h.click("Command1");
    ASSERT_TRUE(RunSearch(h));

    QStringList expected = SilentPort(1);
    expected += Attempt(2, 300, false);  // a port that does not open: one attempt
    expected += Attempt(3, 300, false);
    expected += SilentPort(4);
    for (int port = 5; port <= 16; ++port) expected += Attempt(port, 300, false);
    expected += kDone;
    EXPECT_EQ(h.newLogLines(), expected);

    EXPECT_TRUE(w.Command1->isEnabled());
    EXPECT_EQ(w.searchEngine(), nullptr);
    EXPECT_EQ(w.PendingReply, -1);  // until a request button sets it
    EXPECT_FALSE(w.comm()->PortOpen());
    EXPECT_FALSE(w.Timer1->isEnabled());
    EXPECT_EQ(w.Timer1->interval(), 10);
    // The port controls keep the closed-port state they had.
    EXPECT_TRUE(w.ComboPort->isEnabled());
    EXPECT_EQ(w.ComboPort->currentIndex(), 1);
    EXPECT_TRUE(w.cmdOpenPort->isEnabled());
    EXPECT_FALSE(w.cmdClosePort->isEnabled());
    EXPECT_TRUE(h.messages.boxes.empty());
}

// A port lost under a search is logged, but the search owns the port: it
// goes on to its end, and the search button stays disabled until then.
TEST(SearchWindow, PortLostDuringASearchIsLoggedAndTheSearchGoesOn) {
    WindowHarness h({1, 2});
    frmMain& w = h.load();
    h.click("Command1");
    while (h.sio.tx[1].empty()) ASSERT_TRUE(h.clock.runNext());
    h.sio.lose(1, "gone");
    EXPECT_EQ(h.newLogLines().count("串口已断开: COM1: gone"), 1);
    EXPECT_FALSE(w.Command1->isEnabled());
    EXPECT_NE(w.searchEngine(), nullptr);
    ASSERT_TRUE(RunSearch(h));
    QStringList lines = h.newLogLines();
    lines.removeAll("串口已断开: COM1: gone");
    QStringList expected = SilentPort(1) + SilentPort(2);
    for (int port = 3; port <= 16; ++port) expected += Attempt(port, 300, false);
    EXPECT_EQ(lines, expected + QStringList{kDone});
    EXPECT_TRUE(w.Command1->isEnabled());
}

// A device answering on port 2 at 600 baud with a well-formed reply: the
// search stops there, and the window's own reply handling stays out of it
// (no "接收" entry although the reply's CRC is right).
TEST(SearchWindow, DeviceAnswerEndsTheSearchOnThatPortAndRate) {
    WindowHarness h({1, 2, 3});
    frmMain& w = h.load();
    ByteArray reply{0x00, 0x03, 0x0A, 0, 1, 0, 2, 0, 3, 0, 4, 0, 5};
    SealFrame(reply);
    h.sio.onWrite = [&](int port, const std::vector<std::uint8_t>&) {
        if (port == 2 && h.sio.lastLineRate(port) == 600) h.sio.feed(port, reply);
    };
    h.click("Command1");
    ASSERT_TRUE(RunSearch(h));

    QStringList expected = SilentPort(1);
    expected += Attempt(2, 300, false);
    expected += Attempt(2, 600, true);
    expected += kDone;
    EXPECT_EQ(h.newLogLines(), expected);
    EXPECT_TRUE(w.Command1->isEnabled());
    EXPECT_EQ(w.searchEngine(), nullptr);
    EXPECT_FALSE(w.comm()->PortOpen());
    EXPECT_FALSE(w.Timer1->isEnabled());
    EXPECT_EQ(w.Timer1->interval(), 300);
    EXPECT_EQ(h.sio.callsOf("sio_open").back(), "sio_open(2)");

    // The released engine no longer reacts to the port object or the timer.
    QCoreApplication::processEvents();
    h.sio.feed(2, reply);
    h.clock.advance(5000);
    EXPECT_EQ(h.newLogLines(), expected);
}

// The engine is released inside its own AllOK; the window then frees it
// from the event loop. A second search uses a new engine and logs in full
// again; closing the window in the middle of a search leaves nothing
// running. The address sanitizer build checks that nothing freed is touched.
TEST(SearchWindow, EngineReleaseInsideAllOkAndAtClose) {
    WindowHarness h(std::set<int>{});  // no port at all: one attempt per port
    frmMain& w = h.load();
    QStringList once;
    for (int port = 1; port <= 16; ++port) once += Attempt(port, 300, false);
    once += kDone;

    h.click("Command1");
    ASSERT_TRUE(RunSearch(h));
    QCoreApplication::processEvents();  // where a released engine may be deleted
    EXPECT_EQ(h.newLogLines(), once);

    h.click("Command1");
    ASSERT_TRUE(RunSearch(h));
    EXPECT_EQ(h.newLogLines(), once + once);
    QCoreApplication::processEvents();

    h.click("Command1");
    h.clock.advance(300 + 10 * 5);  // in the middle of the third search
    const QStringList beforeClose = h.newLogLines();
    w.close();
    QCoreApplication::processEvents();
    h.clock.advance(5000);
    EXPECT_EQ(w.searchEngine(), nullptr);
    EXPECT_FALSE(w.Timer1->isEnabled());
    EXPECT_EQ(h.newLogLines(), beforeClose);
    QStringList third;
    for (int port = 1; port <= 6; ++port) third += Attempt(port, 300, false);
    EXPECT_EQ(beforeClose.mid(2 * once.size()), third);
}

// The window closing while a step lets pending events run (the user closes
// it during a search): the unload frees the engine and the port object under
// the step, which must stop there without touching either.
TEST(SearchWindow, ClosingTheWindowWhileAStepLetsEventsRun) {
    WindowHarness h({1});
    frmMain* w = nullptr;
    bool closeAtPause = false;
    FormServices services;
    services.sio = &h.sio;
    services.tick = h.clock.tickFn();
    services.makeTimer = [&h]() -> std::unique_ptr<ITimer> { return h.clock.makeTimer(); };
    // The user's close comes as an event of the loop the step hands its
    // rest to, before that rest.
    services.post = [&](QObject* context, std::function<void()> rest) {
        if (closeAtPause) {
            closeAtPause = false;
            h.clock.post(nullptr, [&] { w->close(); });
        }
        h.clock.post(context, std::move(rest));
    };
    services.settingsApp = QStringLiteral("qm571-config");
    h.form = std::make_unique<frmMain>(std::move(services));
    w = h.form.get();
    h.initialLog = w->txtMonitor->toPlainText();
    w->Form_Load();

    h.click("Command1");
    closeAtPause = true;
    h.sio.clearCalls();
    h.clock.advance(300);  // the first step closes the port and pauses
    ASSERT_FALSE(closeAtPause);
    EXPECT_EQ(w->searchEngine(), nullptr);
    EXPECT_EQ(w->comm(), nullptr);
    EXPECT_TRUE(h.sio.callsOf("sio_open").empty());
    EXPECT_EQ(h.newLogLines(), QStringList{"开始检测: COM-1, 波特率 = 300"});
    h.clock.advance(5000);
    EXPECT_EQ(h.newLogLines().size(), 1);
}

}  // namespace
