// bench/log-append: what an entry of the monitor log costs once the log is
// long. The real main window is built offscreen (no ports: the start-up
// message is swallowed), shown, and 100,000 entries go into its log the way
// the window writes them, the event loop running after each as it would
// between two frames. Prints the time of the first and of the last 1,000
// appends, and every tenth block in between.
//
//     build/bin/log-append [ENTRIES]
#include <time.h>
#include <QApplication>
#include <QElapsedTimer>
#include <QSettings>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "frmmain.h"
#include "message_box.h"
#include "qt_sio.h"

namespace {

// CPU time of this thread: the machine may be busy with other work, and the
// log's cost is what this thread spends.
double ThreadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const long entries = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 100000;
    constexpr long kBlock = 1000;
    if (entries < 2 * kBlock) {
        std::fprintf(stderr, "log-append: ENTRIES must be at least %ld\n", 2 * kBlock);
        return 2;
    }

    // A settings store of its own, so the user's remembered port stays.
    QTemporaryDir settingsDir;
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settingsDir.path());
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsDir.path());
    SetMessageHook([](QWidget*, const MessageRequest&) {});

    QtSio sio{PortTable{}};
    FormServices services;
    services.sio = &sio;
    services.settingsApp = QStringLiteral("qm571-log-append");
    frmMain w(std::move(services));
    w.show();
    QCoreApplication::processEvents();

    // The two entries of a read: the request and the device's answer.
    const QString sent = QStringLiteral("发送: \r\n00 03 00 0B 00 01 F5 C8");
    const QString received = QStringLiteral("接收: \r\n00 03 02 00 01 79 84");

    struct Block {
        double cpuMs, wallMs;
    };
    std::vector<Block> blocks;
    QElapsedTimer wall;
    const long total = entries - entries % kBlock;
    for (long i = 0; i < total; i += kBlock) {
        wall.start();
        const double cpu = ThreadCpuMs();
        for (long j = i; j < i + kBlock; ++j) {
            w.LogLine(j % 2 == 0 ? sent : received);
            QCoreApplication::processEvents();  // repaint, as between two frames
        }
        blocks.push_back({ThreadCpuMs() - cpu, static_cast<double>(wall.nsecsElapsed()) / 1e6});
    }

    std::printf("log-append: %ld entries into the window's log, offscreen; CPU time per block\n",
                total);
    for (std::size_t b = 0; b < blocks.size(); ++b) {
        if (b == 0 || b + 1 == blocks.size() || (b + 1) % 10 == 0)
            std::printf("  appends %6zu..%6zu: %8.1f ms CPU (%6.1f us each), %8.1f ms wall\n",
                        b * kBlock + 1, (b + 1) * kBlock, blocks[b].cpuMs,
                        blocks[b].cpuMs * 1000.0 / kBlock, blocks[b].wallMs);
    }
    const double first = blocks.front().cpuMs;
    const double last = blocks.back().cpuMs;
    std::printf("first 1000: %.1f ms, last 1000: %.1f ms, last/first = %.2f (goal <= 2)\n", first,
                last, last / first);
    return 0;
}
