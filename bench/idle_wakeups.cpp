// bench/idle-wakeups: how often the programs wake while their line is
// quiet. The real main window is built offscreen in this process on the
// production serial library and timers, opens its port on qm571-sim (one
// "进入设置" first, to see the line work), keeps the keyboard focus off every
// text box (a focused box blinks its caret), and its context switches are
// counted over 10 s with the port open and quiet, and again for 10 s after
// "关闭". The simulator's own switches are counted over the same spans, and
// qm571ctl's while it waits for an answer that never comes.
//
//     build/bin/idle-wakeups [SECONDS]
//
// A context switch is counted from voluntary_ctxt_switches and
// nonvoluntary_ctxt_switches of every thread in /proc/PID/task/*/status;
// reading those files does not wake the process read. This process also
// holds the simulator helper's thread that reads the simulator's log, which
// sleeps while the simulator has nothing to say. The goal is under one a
// second for each figure. Exit status 0 when it could measure, 1 when not.
#include <dirent.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "bench_info.h"
#include "pty.h"
#include "serial/ccomm.h"
#include "serial/qt_sio.h"
#include "sim_process.h"
#include "ui/frmmain.h"
#include "ui/message_box.h"

using namespace qm571;

namespace {

constexpr double kGoalPerSecond = 1.0;

// Context switches of every thread of `pid` so far; empty once it is gone.
std::optional<long long> ContextSwitches(pid_t pid) {
    const std::string dir = "/proc/" + std::to_string(pid) + "/task";
    DIR* d = ::opendir(dir.c_str());
    if (!d) return std::nullopt;
    long long total = 0;
    while (const dirent* e = ::readdir(d)) {
        if (e->d_name[0] == '.') continue;
        std::ifstream status(dir + "/" + e->d_name + "/status");
        std::string line;
        while (std::getline(status, line)) {
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0 ||
                line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
                total += std::atoll(line.substr(line.find(':') + 1).c_str());
        }
    }
    ::closedir(d);
    return total;
}

// Runs the event loop for `ms` milliseconds: one timer, one wake-up.
void RunFor(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

std::string FocusName() {
    const QWidget* focus = QApplication::focusWidget();
    if (!focus) return "nothing";
    return std::string(focus->metaObject()->className()) + " " + focus->objectName().toStdString();
}

struct Span {
    double seconds = 0;
    std::optional<long long> window, sim;
};

// Counts the switches of this process and of the simulator over `ms`, the
// event loop running.
Span Measure(pid_t sim, int ms) {
    const auto w0 = ContextSwitches(::getpid());
    const auto s0 = ContextSwitches(sim);
    QElapsedTimer t;
    t.start();
    RunFor(ms);
    const auto w1 = ContextSwitches(::getpid());
    const auto s1 = ContextSwitches(sim);
    Span span;
    span.seconds = static_cast<double>(t.nsecsElapsed()) / 1e9;
    if (w0 && w1) span.window = *w1 - *w0;
    if (s0 && s1) span.sim = *s1 - *s0;
    return span;
}

// `text` padded with blanks to `columns` on a terminal: a Chinese character
// (three bytes in UTF-8) takes two columns.
std::string Padded(const std::string& text, std::size_t columns) {
    std::size_t width = 0;
    for (const char c : text) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x80)
            ++width;
        else if (b >= 0xE0)
            width += 2;
    }
    return text + std::string(width < columns ? columns - width : 0, ' ');
}

void PrintFigure(const char* what, std::optional<long long> switches, double seconds) {
    const std::string label = Padded(what, 44);
    if (!switches) {
        std::printf("  %s could not be read\n", label.c_str());
        return;
    }
    const double rate = static_cast<double>(*switches) / seconds;
    std::printf("  %s %6lld in %4.1f s = %6.2f/s  (goal < %.0f/s: %s)\n", label.c_str(), *switches,
                seconds, rate, kGoalPerSecond, rate < kGoalPerSecond ? "met" : "NOT met");
}

// qm571ctl asks a pseudo-terminal on which nothing answers and waits
// `waitMs` for the answer; its switches are counted from 1 s after its start
// for `ms`, well inside the wait.
std::optional<long long> CtlWaiting(const std::string& ctl, const QString& path, int ms,
                                    double* seconds) {
    const std::string timeout = std::to_string(ms + 2000);
    std::vector<std::string> args{
        ctl, "--port", path.toStdString(), "--timeout", timeout, "--retries", "0", "get"};
    const pid_t pid = SpawnQuiet(args);
    if (pid < 0) return std::nullopt;
    ::usleep(1000 * 1000);
    const auto c0 = ContextSwitches(pid);
    QElapsedTimer t;
    t.start();
    ::usleep(static_cast<useconds_t>(ms) * 1000);
    const auto c1 = ContextSwitches(pid);
    *seconds = static_cast<double>(t.nsecsElapsed()) / 1e9;
    // Still waiting at the second count, or the count says nothing.
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) != 0) {
        std::fprintf(stderr, "idle-wakeups: qm571ctl ended before its wait was counted\n");
        return std::nullopt;
    }
    ::kill(pid, SIGTERM);
    ::waitpid(pid, &status, 0);
    if (!c0 || !c1) return std::nullopt;
    return *c1 - *c0;
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 10;
    if (seconds < 1) {
        std::fprintf(stderr, "idle-wakeups: SECONDS must be a whole number from 1\n");
        return 2;
    }
    const int ms = seconds * 1000;

    PrintBenchContext("idle-wakeups");

    QTemporaryDir settingsDir;
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settingsDir.path());
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsDir.path());
    SetMessageHook([](QWidget*, const MessageRequest&) {});

    SimProcess sim;
    if (!sim.running()) {
        std::fprintf(stderr, "idle-wakeups: the simulator did not start: %s\n",
                     sim.error().c_str());
        return 1;
    }
    QtSio sio{PortTable{{1, QString::fromStdString(sim.ptyPath())}}};
    FormServices services;
    services.sio = &sio;
    services.settingsApp = QStringLiteral("qm571-idle-wakeups");
    frmMain w(std::move(services));
    w.show();
    QCoreApplication::processEvents();
    w.ComboPort->setCurrentIndex(0);
    w.cmdOpenPort->click();
    if (!w.comm() || !w.comm()->PortOpen()) {
        std::fprintf(stderr, "idle-wakeups: the window did not open %s\n", sim.ptyPath().c_str());
        return 1;
    }
    // One exchange, to see the line work before it goes quiet.
    w.Command12->click();
    QElapsedTimer waited;
    waited.start();
    while (!w.txtMonitor->toPlainText().contains(QStringLiteral("接收")) && waited.elapsed() < 5000)
        RunFor(50);
    if (!w.txtMonitor->toPlainText().contains(QStringLiteral("接收"))) {
        std::fprintf(stderr, "idle-wakeups: no answer from the simulator\n");
        return 1;
    }
    w.cmdClosePort->setFocus();  // no text box has the focus: no caret blinks
    std::printf("window on %s, keyboard focus on %s\n", sim.ptyPath().c_str(), FocusName().c_str());

    RunFor(1000);  // the reply timer of the exchange runs out
    const Span open = Measure(sim.pid(), ms);
    w.cmdClosePort->click();
    if (w.comm()->PortOpen()) {
        std::fprintf(stderr, "idle-wakeups: \"关闭\" did not close the port\n");
        return 1;
    }
    // "关闭" disables itself and the focus moves on, perhaps to a text box.
    w.cmdOpenPort->setFocus();
    std::printf("port closed, keyboard focus on %s\n", FocusName().c_str());
    RunFor(1000);
    const Span closed = Measure(sim.pid(), ms);

    Pty quiet;
    double ctlSeconds = 0;
    const auto ctl =
        quiet.ok() ? CtlWaiting(QM571CTL_PATH, quiet.slavePath, ms, &ctlSeconds) : std::nullopt;

    std::printf("context switches per second, every thread:\n");
    PrintFigure("window, port open and quiet", open.window, open.seconds);
    PrintFigure("window, after \"关闭\"", closed.window, closed.seconds);
    PrintFigure("qm571-sim, while the window's port is open", open.sim, open.seconds);
    PrintFigure("qm571-sim, after \"关闭\"", closed.sim, closed.seconds);
    PrintFigure("qm571ctl, waiting for an answer", ctl, ctlSeconds);
    std::printf("load average at end %s\n", BenchLoadAverage().c_str());
    return open.window && closed.window ? 0 : 1;
}
