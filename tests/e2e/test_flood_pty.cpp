// A peer that writes as fast as the port takes bytes (a USB adapter that
// ignores the line rate, a babbling converter), against the real window on a
// pseudo-terminal: the window's memory stays put, it answers clicks while the
// flood lasts, and once the flood stops the next request's answer is logged.
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>
#include <QComboBox>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTimer>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "log_capture.h"
#include "real_line.h"
#include "serial/ccomm.h"
#include "ui/frmmain.h"
#include "ui_fixture.h"

using namespace qm571;

#ifdef __SANITIZE_ADDRESS__
// Freed blocks wait in the address sanitizer's quarantine (256 MB by
// default) before they are reused, and would show as growth of the resident
// set though nothing is alive. Keep it small in this test only.
extern "C" const char* __asan_default_options() {
    return "quarantine_size_mb=1";
}
#endif

namespace {

// Resident set of this process, in KiB.
long ResidentKiB() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    }
    return -1;
}

struct MemoryWatch {
    long baseline = ResidentKiB();
    long peak = baseline;
    void sample() { peak = std::max(peak, ResidentKiB()); }
    long growthKiB() const { return peak - baseline; }
};

// Writes `total` zero bytes into the master side as fast as it takes them.
// Zeros never pass the frame check (the CRC register cannot reach 0 from its
// start value on zero bytes), so nothing of the flood can be logged.
class Flood {
public:
    Flood(int fd, std::size_t total)
        : thread_([this, fd, total] {
              const std::vector<char> block(65536, 0);
              while (offered_ < total && !stop_) {
                  pollfd pfd{fd, POLLOUT, 0};
                  if (::poll(&pfd, 1, 100) <= 0) continue;
                  const ssize_t n =
                      ::write(fd, block.data(), std::min(block.size(), total - offered_));
                  if (n > 0) offered_ += static_cast<std::size_t>(n);
              }
              done_ = true;
          }) {}
    ~Flood() {
        stop_ = true;
        thread_.join();
    }
    std::size_t offered() const { return offered_; }
    bool done() const { return done_; }

private:
    std::atomic<std::size_t> offered_{0};
    std::atomic<bool> stop_{false};
    std::atomic<bool> done_{false};
    std::thread thread_;
};

// Runs the event loop as the program does (QTest::qWaitFor would sleep
// between rounds and take the flood in sips) until `done` holds or
// `timeoutMs` pass, sampling memory every few milliseconds.
bool RunUntil(const std::function<bool()>& done, int timeoutMs, MemoryWatch& memory) {
    QEventLoop loop;
    QTimer check;
    QElapsedTimer clock;
    clock.start();
    bool ok = false;
    QObject::connect(&check, &QTimer::timeout, [&] {
        memory.sample();
        ok = done();
        if (ok || clock.elapsed() > timeoutMs) loop.quit();
    });
    check.start(5);
    loop.exec();
    return ok;
}

const std::vector<std::uint8_t> kEnterSettings{0x00, 0x06, 0x00, 0x00, 0x00, 0x01, 0x49, 0xDB};

TEST(FloodPty, CostsNoMemoryAndTheNextEchoIsLogged) {
    Pty pty;
    ASSERT_TRUE(pty.ok());
    RealLineWindow line(PortTable{{1, pty.slavePath}});
    ASSERT_TRUE(line.loadAndOpen());
    frmMain& w = line.window();
    MessageRecorder messages;

    constexpr std::size_t kFloodBytes = 50u << 20;  // 52 MB
    LogCapture warnings("qm571.serial");
    MemoryWatch memory;
    QElapsedTimer floodClock;
    floodClock.start();
    Flood flood(pty.master, kFloodBytes);

    // The waits below add up to 183 s, under the test's time-out in
    // tests/e2e/flood.cmake: a flood that does not end fails here with what
    // was offered, rather than being killed.
    // In the middle of the flood a queued click of "CLR" gets its turn.
    ASSERT_TRUE(RunUntil([&] { return flood.offered() >= kFloodBytes / 8; }, 30000, memory));
    QMetaObject::invokeMethod(w.Command23, &QPushButton::click, Qt::QueuedConnection);
    ASSERT_TRUE(RunUntil([&] { return w.txtMonitor->toPlainText() == " "; }, 10000, memory));
    EXPECT_FALSE(flood.done()) << "the click waited for the end of the flood";

    ASSERT_TRUE(RunUntil([&] { return flood.done(); }, 120000, memory))
        << "offered " << flood.offered() << " bytes";
    const qint64 floodMs = floodClock.elapsed();
    QElapsedTimer after;
    after.start();

    // The flood's remains go as one burst that fails the frame check.
    const cComm& comm = *w.comm();
    EXPECT_TRUE(RunUntil([&] { return comm.RxIdle() && comm.DataLen() == 0; }, 10000, memory))
        << "still " << comm.DataLen() << " bytes waiting after the flood";
    const qint64 settledMs = after.elapsed();

    w.Command12->click();  // "进入设置"
    QElapsedTimer answer;
    answer.start();
    std::vector<std::uint8_t> sent;
    EXPECT_TRUE(RunUntil(
        [&] {
            std::uint8_t buf[64];
            for (ssize_t n; (n = ::read(pty.master, buf, sizeof buf)) > 0;)
                sent.insert(sent.end(), buf, buf + n);
            return sent.size() >= kEnterSettings.size();
        },
        3000, memory));
    EXPECT_EQ(sent, kEnterSettings);
    ASSERT_EQ(::write(pty.master, kEnterSettings.data(), kEnterSettings.size()), 8);  // the echo
    // The flood's end may be said between the two frames.
    const QString sentLine = "发送: \n00 06 00 00 00 01 49 DB\n";
    const QString echoLine = "接收: \n00 06 00 00 00 01 49 DB\n";
    EXPECT_TRUE(RunUntil(
        [&] {
            const QString log = w.txtMonitor->toPlainText();
            return log.indexOf(echoLine) > log.indexOf(sentLine) && log.contains(sentLine);
        },
        5000, memory))
        << w.txtMonitor->toPlainText().toStdString();
    const qint64 answerMs = answer.elapsed();
    const qint64 sinceFloodMs = after.elapsed();
    EXPECT_TRUE(messages.boxes.empty());

    // The flood is told when it starts and once it is over, with the bytes
    // dropped, not per poll (a writer stalled for over a second on a busy
    // machine makes two floods of it).
    EXPECT_TRUE(RunUntil(
        [&] {
            return !warnings.containing("flood is over").isEmpty() && !w.comm()->FloodDropped();
        },
        5000, memory));
    const QStringList starts = warnings.containing("dropping bytes");
    const QStringList ends = warnings.containing("flood is over");
    EXPECT_EQ(starts.size(), ends.size()) << warnings.lines().join('\n').toStdString();
    EXPECT_LE(ends.size(), 3) << warnings.lines().join('\n').toStdString();
    EXPECT_EQ(warnings.lines().size(), starts.size() + ends.size())
        << warnings.lines().join('\n').toStdString();
    ASSERT_FALSE(ends.isEmpty());
    EXPECT_TRUE(ends[0].contains(QRegularExpression(" [1-9][0-9]* bytes dropped")))
        << ends[0].toStdString();
    // The window's log says the same in its language (the starts before
    // "CLR" are gone with the text), and a burst of garbage once at most.
    const QString log = w.txtMonitor->toPlainText();
    const QString dropped =
        QRegularExpression(" ([0-9]+) bytes dropped").match(ends.back()).captured(1);
    EXPECT_EQ(log.count("COM1 (" + pty.slavePath + "): 数据泛滥已结束, 共丢弃 "), ends.size())
        << log.toStdString();
    EXPECT_TRUE(log.contains("数据泛滥已结束, 共丢弃 " + dropped + " 字节\n")) << log.toStdString();
    // (None after "CLR" when a writer's stall had a burst taken before it.)
    EXPECT_LE(log.count("应答校验错误, 已丢弃"), 1) << log.toStdString();

    std::printf(
        "flood: %zu bytes offered in %lld ms; resident set %ld KiB before, peak %ld KiB "
        "(+%ld KiB)\n"
        "after the flood: link quiet and taken in %lld ms; \"进入设置\" echo logged %lld ms "
        "after the click, %lld ms after the flood ended\n",
        flood.offered(), static_cast<long long>(floodMs), memory.baseline, memory.peak,
        memory.growthKiB(), static_cast<long long>(settledMs), static_cast<long long>(answerMs),
        static_cast<long long>(sinceFloodMs));
    RecordProperty("flood_bytes", std::to_string(flood.offered()));
    RecordProperty("rss_growth_kib", std::to_string(memory.growthKiB()));
    RecordProperty("echo_logged_ms", std::to_string(answerMs));
    EXPECT_LT(memory.growthKiB(), 8 * 1024) << "the flood is being stored";
}

TEST(FloodPty, ThePortClosesWhileTheFloodGoesOn) {
    Pty pty;
    ASSERT_TRUE(pty.ok());
    RealLineWindow line(PortTable{{1, pty.slavePath}});
    ASSERT_TRUE(line.loadAndOpen());
    frmMain& w = line.window();
    MemoryWatch memory;
    Flood flood(pty.master, 1u << 30);
    ASSERT_TRUE(RunUntil([&] { return flood.offered() >= (4u << 20); }, 30000, memory));

    QMetaObject::invokeMethod(w.cmdClosePort, &QPushButton::click, Qt::QueuedConnection);
    EXPECT_TRUE(RunUntil([&] { return !w.comm()->PortOpen(); }, 10000, memory));
    EXPECT_FALSE(flood.done());
    EXPECT_TRUE(w.cmdOpenPort->isEnabled());
    EXPECT_FALSE(w.cmdClosePort->isEnabled());
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    TestApp();
    return RUN_ALL_TESTS();
}
