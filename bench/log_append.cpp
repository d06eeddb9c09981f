// bench/log-append: what an entry of the monitor log costs once the log is
// long. The real main window is built offscreen (no ports: the start-up
// message is swallowed), shown, and 100,000 entries go into its log the way
// the window writes them, the event loop running after each as it would
// between two frames. Prints the time of the first and of the last 1,000
// appends, and every tenth block in between. The last block is timed side by
// side with the first block of a second, fresh window.
//
//     build/bin/log-append [ENTRIES]
#include <time.h>
#include <QApplication>
#include <QSettings>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "bench_info.h"
#include "serial/qt_sio.h"
#include "ui/frmmain.h"
#include "ui/message_box.h"

using namespace qm571;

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
    PrintBenchContext("log-append");

    // A settings store of its own, so the user's remembered port stays.
    QTemporaryDir settingsDir;
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settingsDir.path());
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsDir.path());
    SetMessageHook([](QWidget*, const MessageRequest&) {});

    QtSio sio{PortTable{}};
    // A shown window on no port, its store the benchmark's own.
    auto openWindow = [&sio] {
        FormServices services;
        services.sio = &sio;
        services.settingsApp = QStringLiteral("qm571-log-append");
        auto window = std::make_unique<frmMain>(std::move(services));
        window->show();
        QCoreApplication::processEvents();
        return window;
    };
    const auto logged = openWindow();
    frmMain& w = *logged;

    // The two entries of a read: the request and the device's answer.
    const QString sent = QStringLiteral("发送: \r\n00 03 00 0B 00 01 F5 C8");
    const QString received = QStringLiteral("接收: \r\n00 03 02 00 01 79 84");

    struct Cost {
        double cpuMs = 0, appendMs = 0;  // appendMs: inside LogLine alone
        void operator+=(const Cost& o) {
            cpuMs += o.cpuMs;
            appendMs += o.appendMs;
        }
    };
    // Appends entries [from, from + count) to `window`'s log.
    auto append = [&](frmMain& window, long from, long count) {
        Cost cost;
        const double cpu = ThreadCpuMs();
        for (long j = from; j < from + count; ++j) {
            const double before = ThreadCpuMs();
            window.LogLine(j % 2 == 0 ? sent : received);
            cost.appendMs += ThreadCpuMs() - before;
            QCoreApplication::processEvents();  // repaint, as between two frames
        }
        cost.cpuMs = ThreadCpuMs() - cpu;
        return cost;
    };

    // All but the last block in order, one block at a time.
    const long total = entries - entries % kBlock;
    std::vector<Cost> blocks;
    for (long i = 0; i + kBlock < total; i += kBlock) blocks.push_back(append(w, i, kBlock));

    // The last block side by side with the first block of a second, fresh
    // window, a tenth of each in turn: both see the same load of a shared
    // machine, which otherwise moves these figures by a factor of two.
    const auto fresh = openWindow();
    Cost first, last;
    for (long k = 0; k < kBlock; k += kBlock / 10) {
        first += append(*fresh, k, kBlock / 10);
        last += append(w, total - kBlock + k, kBlock / 10);
    }
    blocks.push_back(last);

    std::printf("log-append: %ld entries into the window's log, offscreen; CPU time per block\n",
                total);
    for (std::size_t b = 0; b < blocks.size(); ++b) {
        if (b == 0 || b + 1 == blocks.size() || (b + 1) % 10 == 0)
            std::printf("  appends %6zu..%6zu: %7.1f ms (%5.1f us each; in LogLine %5.1f ms)\n",
                        b * kBlock + 1, (b + 1) * kBlock, blocks[b].cpuMs,
                        blocks[b].cpuMs * 1000.0 / kBlock, blocks[b].appendMs);
    }
    std::printf("side by side: first 1000 (fresh window) %.1f ms, last 1000 %.1f ms\n", first.cpuMs,
                last.cpuMs);
    std::printf("last/first = %.2f (goal <= 2); in LogLine alone %.1f ms vs %.1f ms = %.2f\n",
                last.cpuMs / first.cpuMs, first.appendMs, last.appendMs,
                last.appendMs / first.appendMs);
    return 0;
}
