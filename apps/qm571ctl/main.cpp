// qm571ctl: the QM571 configuration tool for the command line.
#include <QCoreApplication>
#include <QLoggingCategory>
#include <QSettings>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#ifdef Q_OS_WIN
#include <io.h>
#define isatty _isatty
#define STDERR_FILENO 2
#else
#include <unistd.h>
#endif

#include "cli/cli.h"

using namespace qm571;

namespace {

volatile std::sig_atomic_t gSignal = 0;
int gOutErrno = 0;

// The first SIGINT or SIGTERM asks the run to end between frames; both go
// back to their default action at once, so a second one ends it there and
// then.
void OnSignal(int sig) {
    if (gSignal == 0) gSignal = sig;
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
}

void CatchSignals() {
    for (int sig : {SIGINT, SIGTERM}) {
#ifdef Q_OS_UNIX
        // A signal the shell set to be ignored (a background job) stays so.
        struct sigaction old {};
        if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
        struct sigaction action {};
        action.sa_handler = OnSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        sigaction(sig, &action, nullptr);
#else
        std::signal(sig, OnSignal);
#endif
    }
}

void NoteOutError() {
    if (gOutErrno == 0) gOutErrno = errno != 0 ? errno : EIO;
}

}  // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("qm571ctl"));
    // The serial layer's own notes (a port that did not open, a port
    // opened) would repeat the program's messages; QT_LOGGING_RULES turns
    // them on again.
    QLoggingCategory::setFilterRules(
        QStringLiteral("qm571.serial.debug=false\nqm571.serial.info=false"));
    CliIo io;
    io.out = [](const QString& s) {
        const QByteArray bytes = s.toUtf8();
        errno = 0;
        if (std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stdout) !=
                static_cast<std::size_t>(bytes.size()) ||
            std::fflush(stdout) != 0)
            NoteOutError();
    };
    io.outError = []() -> QString {
        errno = 0;
        if (std::fflush(stdout) != 0 || std::ferror(stdout)) NoteOutError();
        return gOutErrno != 0 ? QString::fromLocal8Bit(std::strerror(gOutErrno)) : QString();
    };
    io.interrupted = [] { return static_cast<int>(gSignal); };
    CatchSignals();
    io.err = [](const QString& s) {
        std::fputs(s.toUtf8().constData(), stderr);
        std::fflush(stderr);
    };
    io.stderrTerminal = ::isatty(STDERR_FILENO) == 1;
    // The window's store: the window is named qm571-config, and so is its store.
    io.store = [] {
        return std::make_unique<QSettings>(QStringLiteral("qm571-config"),
                                           QStringLiteral("qm571-config"));
    };
    int code = RunCli(QCoreApplication::arguments().mid(1), io);
    // Output that never arrived (a full disk, a closed pipe) is a failure
    // like any other, also when the run itself went well.
    if (const QString why = io.outError(); !why.isEmpty() && code == 0) {
        io.err("qm571ctl: cannot write to standard output: " + why + "\n");
        code = ExitFile;
    }
    if (const int sig = gSignal; sig != 0) {
        // Ends as the signal would have ended it, so that the shell (and a
        // loop around the program) sees it.
        std::signal(sig, SIG_DFL);
        std::raise(sig);
    }
    return code;
}
