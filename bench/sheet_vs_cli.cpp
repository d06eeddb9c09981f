// Benchmark, not a test: how long the unit sheet's "读取全部" takes in the
// real window, offscreen, against the device simulator on a pseudo-terminal
// at 9600 baud 8N2, beside "qm571ctl get" (every parameter) on the same line.
// The sheet is timed from the click to the end of its run, inside the
// running event loop; qm571ctl from its start to its exit. The two take the
// line in turn: the window closes its port while qm571ctl runs.
//
//     sheet-vs-cli [--runs N] [--qm571ctl PATH]
//
// The sheet reads the 17 settable parameters and the hardware ID (6
// requests), qm571ctl get every parameter, temperatures included (7), so the
// time per request is printed too. Prints the build type, the load average
// at the start, the median of N runs (default 9) of each and their ratios
// beside the goal (the sheet at most 1.3 times qm571ctl get). Exit status 0
// when it could measure.
#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "bench_info.h"
#include "modbus/unit_ops.h"
#include "protocol/parameters.h"
#include "real_line.h"
#include "serial/ccomm.h"
#include "sim_process.h"
#include "ui/frmmain.h"
#include "ui/unit_sheet.h"

using namespace qm571;

int main(int argc, char** argv) {
    int runs = 9;
    std::string ctl = QM571CTL_PATH;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--runs" && i + 1 < argc) {
            runs = std::max(1, std::atoi(argv[++i]));
        } else if (a == "--qm571ctl" && i + 1 < argc) {
            ctl = argv[++i];
        } else {
            std::fprintf(stderr,
                         "usage: %s [--runs N] [--qm571ctl PATH]\n"
                         "Times the unit sheet's read-all in the window beside qm571ctl get,\n"
                         "against qm571-sim on a pseudo-terminal, 9600 8N2.\n",
                         argv[0]);
            return a == "--help" ? 0 : 2;
        }
    }
    PrintBenchContext("sheet-vs-cli");
    SimProcess sim;
    if (!sim.running()) {
        std::fprintf(stderr, "sheet-vs-cli: the simulator did not start: %s\n",
                     sim.error().c_str());
        return 1;
    }
    const std::string& pty = sim.ptyPath();
    RealLineWindow line(PortTable{{1, QString::fromStdString(pty)}});
    frmMain& w = line.load();
    w.ComboPort->setCurrentIndex(0);
    w.OpenUnitSheet();
    UnitSheet& sheet = *w.unitSheet();

    const auto readAll = [&]() -> double {
        if (!w.comm()->PortOpen()) w.cmdOpenPort->click();
        QElapsedTimer t;
        t.start();
        sheet.readButton->click();
        if (!QTest::qWaitFor([&] { return sheet.engine().running() == UnitSheetEngine::Run::None; },
                             30000))
            return -1;
        const double ms = static_cast<double>(t.nsecsElapsed()) / 1e6;
        if (!sheet.statusLabel->text().startsWith(QStringLiteral("已读取"))) return -1;
        return ms;
    };
    const std::vector<std::string> ctlArgs{ctl, "--port", pty, "get"};
    const auto ctlGet = [&]() -> double {
        if (w.comm()->PortOpen()) w.cmdClosePort->click();
        QElapsedTimer t;
        t.start();
        if (RunQuiet(ctlArgs) != 0) return -1;
        return static_cast<double>(t.nsecsElapsed()) / 1e6;
    };

    // One untimed round of each first: page cache, dynamic loader.
    if (readAll() < 0 || ctlGet() < 0) {
        std::fprintf(stderr, "sheet-vs-cli: a first read failed\n");
        return 1;
    }
    std::vector<double> sheetMs, ctlMs;
    for (int i = 0; i < runs; ++i) {
        const double s = readAll();
        const double c = ctlGet();
        if (s < 0 || c < 0) {
            std::fprintf(stderr, "sheet-vs-cli: a read failed\n");
            return 1;
        }
        sheetMs.push_back(s);
        ctlMs.push_back(c);
    }

    std::vector<const qm571::params::Parameter*> sheetSet = qm571::unit::SettableParameters();
    sheetSet.push_back(&qm571::params::HardwareIdParameter());
    std::vector<const qm571::params::Parameter*> all;
    for (const qm571::params::Parameter& p : qm571::params::AllParameters()) all.push_back(&p);
    const auto sheetRequests = qm571::params::ReadRequests(0, sheetSet);
    const auto ctlRequests = qm571::params::ReadRequests(0, all);

    const double sheetMedian = Median(sheetMs);
    const double ctlMedian = Median(ctlMs);
    std::printf("qm571-sim on %s, 9600 baud 8N2; median of %d runs\n", pty.c_str(), runs);
    const double sheetPer = sheetMedian / static_cast<double>(sheetRequests.size());
    const double ctlPer = ctlMedian / static_cast<double>(ctlRequests.size());
    std::printf("  sheet 读取全部 (%zu requests)   %8.1f ms  (%.1f ms a request)\n",
                sheetRequests.size(), sheetMedian, sheetPer);
    std::printf("  qm571ctl get (%zu requests)    %8.1f ms  (%.1f ms a request)\n",
                ctlRequests.size(), ctlMedian, ctlPer);
    std::printf("  sheet / qm571ctl get          %.2f (goal <= 1.30): %s\n",
                sheetMedian / ctlMedian, sheetMedian <= 1.3 * ctlMedian ? "met" : "NOT met");
    std::printf("  per request, sheet / qm571ctl %.2f (goal <= 1.30): %s\n", sheetPer / ctlPer,
                sheetPer <= 1.3 * ctlPer ? "met" : "NOT met");
    return 0;
}
