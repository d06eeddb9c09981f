// bench/reply-latency: how long after a device's answer has left the line
// the window shows it in the monitor log. The real main window runs
// offscreen on the production serial library, its COM1 a pseudo-terminal;
// on the other side the simulator's device (its frame cutter and register
// model) runs in a thread of this process, answering after its 5 ms
// turnaround byte by byte at 9600 baud 8N2 as qm571-sim does. Both ends take
// their timestamps from one monotonic clock. "读取" of channel 1's baud rate
// is clicked N times, each after a random pause, so the answers end at random
// phases of the window's 50 ms poll; the figure is the time from the answer's
// last byte leaving the peer to the reply's log line appearing, split at the
// poll that took that byte (the serial library is wrapped to note when a read
// takes bytes).
//
// By design that is 450-500 ms: the bytes are taken at the next 50 ms poll,
// the line counts as quiet after more than 100 ms without bytes (the third
// poll after it), and the reply is taken 300 ms later. The quiet is measured
// in whole milliseconds, so a poll that runs a little late declares it one
// poll early: on real timers 400-500 ms.
//
//     build/bin/reply-latency [--clicks N] [--seed S]
//
// Exit status 0 when it could measure, 1 when it could not, 2 bad usage.
#include <poll.h>
#include <unistd.h>
#include <QApplication>
#include <QComboBox>
#include <QEventLoop>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextDocument>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench_info.h"
#include "device_model.h"
#include "frame_assembler.h"
#include "line_timing.h"
#include "pty.h"
#include "serial/ccomm.h"
#include "serial/qt_sio.h"
#include "ui/frmmain.h"
#include "ui/message_box.h"

using namespace qm571;

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::microseconds;

double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// The simulator's device on the master side of a pseudo-terminal, in a
// thread: requests are cut from the byte stream by the line's frame gap and
// answered after the turnaround, one byte per character time. Notes when the
// last byte of each answer was written.
class DevicePeer {
public:
    DevicePeer(int fd, qm571sim::LineFormat line, microseconds turnaround)
        : fd_(fd), line_(line), turnaround_(turnaround), thread_([this] { run(); }) {}
    ~DevicePeer() {
        stop_ = true;
        thread_.join();
    }
    DevicePeer(const DevicePeer&) = delete;
    DevicePeer& operator=(const DevicePeer&) = delete;

    std::size_t answers() const {
        std::lock_guard lock(mutex_);
        return answerEnds_.size();
    }
    // When the last byte of answer `n` (counted from 0) left, if it has.
    std::optional<Clock::time_point> answerEnd(std::size_t n) const {
        std::lock_guard lock(mutex_);
        if (n >= answerEnds_.size()) return std::nullopt;
        return answerEnds_[n];
    }

private:
    microseconds now() const {
        return std::chrono::duration_cast<microseconds>(Clock::now() - epoch_);
    }

    void run() {
        qm571sim::FrameAssembler frames(qm571sim::frameGap(line_));
        // Station 0, as the window asks; settings stay open all run long.
        qm571sim::DeviceModel device({0, std::chrono::hours(24)});
        device.powerUp(now());
        const microseconds byteTime = qm571sim::byteTime(line_);
        std::uint8_t buf[256];
        while (!stop_) {
            int waitMs = 20;
            if (const auto due = frames.deadline()) {
                const auto left = (*due - now()).count();
                waitMs = static_cast<int>(std::clamp<long long>((left + 999) / 1000, 0, 20));
            }
            pollfd pfd{fd_, POLLIN, 0};
            if (::poll(&pfd, 1, waitMs) > 0) {
                for (ssize_t n; (n = ::read(fd_, buf, sizeof buf)) > 0;)
                    frames.feed({buf, static_cast<std::size_t>(n)}, now(), false);
            }
            while (auto frame = frames.takeFrame(now())) {
                const auto outcome = device.handleFrame(frame->bytes, now());
                if (!outcome.reply) continue;
                const Clock::time_point start = Clock::now() + turnaround_;
                const ByteArray& reply = *outcome.reply;
                for (std::size_t i = 0; i < reply.size(); ++i) {
                    std::this_thread::sleep_until(start + i * byteTime);
                    while (::write(fd_, &reply[i], 1) != 1 && !stop_)
                        std::this_thread::sleep_for(microseconds(100));
                }
                const Clock::time_point end = Clock::now();
                std::lock_guard lock(mutex_);
                answerEnds_.push_back(end);
            }
        }
    }

    const int fd_;
    const qm571sim::LineFormat line_;
    const microseconds turnaround_;
    const Clock::time_point epoch_ = Clock::now();
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    std::vector<Clock::time_point> answerEnds_;
    std::thread thread_;  // last: starts once everything above exists
};

// The production serial library, noting when a read last took bytes: the
// poll that took an answer's last byte is the last such read before the
// reply's log line. Every call goes through to QtSio.
class StampedSio final : public ISio {
public:
    explicit StampedSio(PortTable table) : sio_(std::move(table)) {
        // The window sleeps on a quiet line and wakes when the library says
        // bytes arrived: pass that on from the wrapped library.
        sio_.InputArrived.subscribe([this](int port) { InputArrived.raise(port); });
    }
    QString DevicePath(int port) const { return sio_.DevicePath(port); }
    Clock::time_point lastTake() const { return lastTake_; }

    int sio_open(int port) override { return sio_.sio_open(port); }
    int sio_close(int port) override { return sio_.sio_close(port); }
    int sio_ioctl(int port, int baud, int mode) override {
        return sio_.sio_ioctl(port, baud, mode);
    }
    int sio_flowctrl(int port, int mode) override { return sio_.sio_flowctrl(port, mode); }
    int sio_DTR(int port, int mode) override { return sio_.sio_DTR(port, mode); }
    int sio_RTS(int port, int mode) override { return sio_.sio_RTS(port, mode); }
    long sio_getbaud(int port) override { return sio_.sio_getbaud(port); }
    int sio_read(int port, std::uint8_t* buf, int len) override {
        const int n = sio_.sio_read(port, buf, len);
        if (n > 0) lastTake_ = Clock::now();
        return n;
    }
    int sio_write(int port, const std::uint8_t* buf, int len) override {
        return sio_.sio_write(port, buf, len);
    }
    int sio_GetWriteTimeouts(int port, std::uint32_t* timeout) override {
        return sio_.sio_GetWriteTimeouts(port, timeout);
    }
    int sio_SetWriteTimeouts(int port, std::uint32_t timeout) override {
        return sio_.sio_SetWriteTimeouts(port, timeout);
    }

private:
    QtSio sio_;
    Clock::time_point lastTake_{};
};

struct Stats {
    double median = 0, min = 0, max = 0;
};

Stats Summary(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return {n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2, v.front(), v.back()};
}

// "400-409: 3, 410-419: 5, ..." for the bins that hold a value.
std::string Bins(const std::vector<double>& values, double width) {
    std::vector<std::pair<long, int>> bins;
    for (double v : values) {
        const long bin = static_cast<long>(std::floor(v / width));
        auto it = std::find_if(bins.begin(), bins.end(), [bin](auto& b) { return b.first == bin; });
        if (it == bins.end()) {
            bins.push_back({bin, 1});
        } else {
            ++it->second;
        }
    }
    std::sort(bins.begin(), bins.end());
    std::string text;
    for (const auto& [bin, count] : bins) {
        if (!text.empty()) text += ", ";
        const long from = static_cast<long>(static_cast<double>(bin) * width);
        text += std::to_string(from) + "-" + std::to_string(from + static_cast<long>(width) - 1) +
                ": " + std::to_string(count);
    }
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    int clicks = 40;
    unsigned seed = std::random_device{}();
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--clicks" && i + 1 < argc) {
            clicks = std::max(1, std::atoi(argv[++i]));
        } else if (a == "--seed" && i + 1 < argc) {
            seed = static_cast<unsigned>(std::strtoul(argv[++i], nullptr, 10));
        } else {
            std::fprintf(stderr,
                         "usage: %s [--clicks N] [--seed S]\n"
                         "Times the window's monitor log line of a reply against the moment the\n"
                         "answer's last byte left a simulated device on a pseudo-terminal.\n",
                         argv[0]);
            return a == "--help" ? 0 : 2;
        }
    }

    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    PrintBenchContext("reply-latency");

    // A settings store of its own, so the user's remembered port stays.
    QTemporaryDir settingsDir;
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settingsDir.path());
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsDir.path());
    int boxes = 0;
    SetMessageHook([&boxes](QWidget*, const MessageRequest& r) {
        ++boxes;
        std::fprintf(stderr, "reply-latency: the window showed a message: %s\n",
                     r.text.toStdString().c_str());
    });

    Pty pty;
    if (!pty.ok()) {
        std::fprintf(stderr, "reply-latency: no pseudo-terminal\n");
        return 1;
    }
    const qm571sim::LineFormat line{9600, 2, qm571sim::Parity::None};
    constexpr microseconds kTurnaround{5000};  // qm571-sim's default
    DevicePeer peer(pty.master, line, kTurnaround);

    StampedSio sio{PortTable{{1, pty.slavePath}}};
    FormServices services;  // real timers, real event loop
    services.sio = &sio;
    services.settingsApp = QStringLiteral("qm571-reply-latency");
    services.devicePath = [&sio](int port) { return sio.DevicePath(port); };
    frmMain w(std::move(services));
    w.show();  // loads the window and lists the ports
    QCoreApplication::processEvents();
    w.ComboPort->setCurrentIndex(w.ComboPort->findText(QStringLiteral("COM1")));
    w.cmdOpenPort->click();
    if (!w.comm() || !w.comm()->PortOpen()) {
        std::fprintf(stderr, "reply-latency: the window could not open %s\n",
                     pty.slavePath.toStdString().c_str());
        return 1;
    }
    w.CHn->setCurrentIndex(0);

    // The moment a reply's entry ("接收: " and the frame) lands in the log.
    QEventLoop loop;
    std::optional<Clock::time_point> loggedAt;
    QObject::connect(w.txtMonitor, &QPlainTextEdit::textChanged, [&] {
        const Clock::time_point now = Clock::now();
        const QTextDocument* doc = w.txtMonitor->document();
        const int n = doc->blockCount();  // the last block is the empty one after the entry
        if (n >= 3 && doc->findBlockByNumber(n - 3).text() == QStringLiteral("接收: ") &&
            !loggedAt) {
            loggedAt = now;
            loop.quit();
        }
    });
    QTimer pause, timeout;
    for (QTimer* t : {&pause, &timeout}) {
        t->setSingleShot(true);
        t->setTimerType(Qt::PreciseTimer);
        QObject::connect(t, &QTimer::timeout, &loop, &QEventLoop::quit);
    }

    std::mt19937 random(seed);
    std::uniform_int_distribution<int> pauseMs(20, 120);
    std::vector<double> latency, toPoll, afterPoll;
    int missed = 0;
    for (int i = 0; i < clicks; ++i) {
        pause.start(pauseMs(random));
        loop.exec();
        loggedAt.reset();
        const std::size_t answer = peer.answers();
        w.Command7->click();
        timeout.start(3000);
        loop.exec();
        timeout.stop();
        const auto end = peer.answerEnd(answer);
        if (!loggedAt || !end || peer.answers() != answer + 1) {
            ++missed;
            continue;
        }
        const double ms = Ms(*loggedAt - *end);
        // The poll that took the last byte: where the answer fell on the
        // poll's period, and what followed it.
        latency.push_back(ms);
        toPoll.push_back(Ms(sio.lastTake() - *end));
        afterPoll.push_back(Ms(*loggedAt - sio.lastTake()));
    }
    w.cmdClosePort->click();

    std::printf(
        "the window offscreen, COM1 a pseudo-terminal; the simulator's device in a thread, "
        "9600 baud 8N2, turnaround %lld ms\n"
        "%d clicks of \"读取\" (channel 1's baud rate) after random pauses of 20-120 ms "
        "(seed %u)\n",
        static_cast<long long>(kTurnaround.count() / 1000), clicks, seed);
    if (latency.empty()) {
        std::fprintf(stderr, "reply-latency: no reply was logged (%d clicks, %d message boxes)\n",
                     clicks, boxes);
        return 1;
    }
    const Stats s = Summary(latency);
    const Stats t = Summary(afterPoll);
    const bool allWithin =
        std::all_of(latency.begin(), latency.end(), [](double v) { return v >= 400 && v <= 510; });
    const bool medianWithin = s.median >= 440 && s.median <= 490;
    std::printf(
        "  answer's last byte to its log line: median %.1f ms, min %.1f, max %.1f (%zu "
        "replies, %d missed)\n",
        s.median, s.min, s.max, latency.size(), missed);
    std::printf(
        "  design 450-500 ms: the next 50 ms poll, more than 100 ms of quiet, the 300 ms "
        "reply timer; a late poll declares the quiet one poll early: 400-500 ms\n");
    std::printf("  goal: every reply 400-510 ms (%s), median 440-490 ms (%s)\n",
                allWithin ? "met" : "NOT met", medianWithin ? "met" : "NOT met");
    std::printf("  in 10 ms bins: %s\n", Bins(latency, 10).c_str());
    std::printf("  last byte to the poll that took it, 10 ms bins (random phases: 0-50 ms): %s\n",
                Bins(toPoll, 10).c_str());
    std::printf(
        "  that poll to the log line: median %.1f ms, min %.1f, max %.1f (450 by design, "
        "400 when the quiet is declared a poll early)\n",
        t.median, t.min, t.max);
    return 0;
}
