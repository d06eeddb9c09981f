// qm571ctl: the QM571 configuration tool for the command line.
#include <QCoreApplication>
#include <QSettings>
#include <cstdio>
#ifdef Q_OS_WIN
#include <io.h>
#define isatty _isatty
#define STDERR_FILENO 2
#else
#include <unistd.h>
#endif

#include "cli.h"

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("qm571ctl"));
    CliIo io;
    io.out = [](const QString& s) {
        std::fputs(s.toUtf8().constData(), stdout);
        std::fflush(stdout);
    };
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
    return RunCli(QCoreApplication::arguments().mid(1), io);
}
