// Benchmark, not a test: how long "qm571ctl get" (every parameter) takes
// against the device simulator on a pseudo-terminal at 9600 baud, 8N2,
// beside Debian's mbpoll reading the same registers the way a technician
// would (one mbpoll run per register group), and beside the floor of the
// line under test.
//
// A pseudo-terminal hands a request to the simulator at once; only the
// simulator paces: it takes a request as ended after 3.5 characters of
// silence, answers after its turnaround and writes the answer one character
// time per byte. So the floor on a pseudo-terminal is, per request, that
// silence, the turnaround and the answer's bytes after its first. A real
// serial line also carries every byte of the request, and the answer's last
// byte is in only a character time after it started; that floor is printed
// beside it, for comparison only.
//
//     cli-vs-mbpoll [--runs N] [--qm571ctl PATH] [--mbpoll PATH]
//
// mbpoll does not take station 0 for RTU, so the simulator runs at station 1
// and both programs ask station 1. Prints the median of N runs (default 9)
// of each, their ratio and the floors. Exit status 0 when it could measure.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench_info.h"
#include "line_timing.h"
#include "protocol/parameters.h"
#include "sim_process.h"

using namespace qm571;

namespace {

using Clock = std::chrono::steady_clock;
constexpr double kTurnaroundMs = 5;  // the simulator's default

}  // namespace

int main(int argc, char** argv) {
    int runs = 9;
    std::string ctl = QM571CTL_PATH;
    std::string mbpoll = "mbpoll";
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--runs" && i + 1 < argc) {
            runs = std::max(1, std::atoi(argv[++i]));
        } else if (a == "--qm571ctl" && i + 1 < argc) {
            ctl = argv[++i];
        } else if (a == "--mbpoll" && i + 1 < argc) {
            mbpoll = argv[++i];
        } else {
            std::fprintf(
                stderr,
                "usage: %s [--runs N] [--qm571ctl PATH] [--mbpoll PATH]\n"
                "Times qm571ctl get (every parameter) beside mbpoll reading the same\n"
                "registers, against qm571-sim at station 1 on a pseudo-terminal, 9600 8N2.\n",
                argv[0]);
            return a == "--help" ? 0 : 2;
        }
    }
    PrintBenchContext("cli-vs-mbpoll");
    SimProcess sim({"--station", "1"});
    if (!sim.running()) {
        std::fprintf(stderr, "cli-vs-mbpoll: the simulator did not start: %s\n",
                     sim.error().c_str());
        return 1;
    }
    const std::string& pty = sim.ptyPath();

    // The register groups qm571ctl reads for every parameter; mbpoll reads
    // each with one run, as a technician would type them.
    std::vector<const qm571::params::Parameter*> all;
    for (const qm571::params::Parameter& p : qm571::params::AllParameters()) all.push_back(&p);
    const auto requests = qm571::params::ReadRequests(1, all);

    // The line's timing as the simulator paces it: 9600 baud, 8N2.
    const qm571sim::LineFormat line{9600, 2, qm571sim::Parity::None};
    const double byteMs = std::chrono::duration<double, std::milli>(byteTime(line)).count();
    const double gapMs = std::chrono::duration<double, std::milli>(frameGap(line)).count();
    double ptyFloorMs = 0, serialFloorMs = 0;
    for (const auto& req : requests) {
        const auto answer = static_cast<double>(req.replyLength);
        ptyFloorMs += gapMs + kTurnaroundMs + (answer - 1) * byteMs;
        serialFloorMs += static_cast<double>(req.frame.size()) * byteMs + gapMs + kTurnaroundMs +
                         answer * byteMs;
    }

    const std::vector<std::string> ctlArgs{ctl, "--port", pty, "--station", "1", "get"};
    std::vector<std::vector<std::string>> mbpollRuns;
    for (const auto& req : requests) {
        mbpollRuns.push_back({mbpoll, "-m", "rtu", "-a", "1", "-b", "9600", "-P", "none", "-s", "2",
                              "-0", "-r", std::to_string(req.address), "-c",
                              std::to_string(req.count), "-1", pty});
    }

    // One untimed round of each first: page cache, dynamic loader.
    if (RunQuiet(ctlArgs) != 0) {
        std::fprintf(stderr, "cli-vs-mbpoll: %s get failed\n", ctl.c_str());
        return 1;
    }
    for (const auto& args : mbpollRuns) {
        if (RunQuiet(args) != 0) {
            std::fprintf(stderr, "cli-vs-mbpoll: mbpoll failed (is it installed?)\n");
            return 1;
        }
    }

    std::vector<double> ctlMs, mbpollMs;
    for (int i = 0; i < runs; ++i) {
        auto t0 = Clock::now();
        if (RunQuiet(ctlArgs) != 0) std::fprintf(stderr, "cli-vs-mbpoll: a qm571ctl run failed\n");
        ctlMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        t0 = Clock::now();
        for (const auto& args : mbpollRuns)
            if (RunQuiet(args) != 0) std::fprintf(stderr, "cli-vs-mbpoll: an mbpoll run failed\n");
        mbpollMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }

    const double ctlMedian = Median(ctlMs);
    const double mbpollMedian = Median(mbpollMs);
    std::printf(
        "qm571-sim at station 1 on %s, 9600 baud 8N2, turnaround %.0f ms; %zu register "
        "groups; median of %d runs\n",
        pty.c_str(), kTurnaroundMs, requests.size(), runs);
    std::printf("  qm571ctl get (one run, %zu requests) %8.1f ms\n", requests.size(), ctlMedian);
    std::printf("  mbpoll (%zu runs, one per group)     %8.1f ms\n", mbpollRuns.size(),
                mbpollMedian);
    std::printf(
        "  floor on this pseudo-terminal       %8.1f ms (per request: %.2f ms of quiet, "
        "%.0f ms turnaround, the answer at %.3f ms a byte)\n",
        ptyFloorMs, gapMs, kTurnaroundMs, byteMs);
    std::printf(
        "  floor of a real serial line         %8.1f ms (requests on the wire too; "
        "not the line under test)\n",
        serialFloorMs);
    std::printf("  qm571ctl / mbpoll  %.2f (goal <= 0.65): %s\n", ctlMedian / mbpollMedian,
                ctlMedian <= 0.65 * mbpollMedian ? "met" : "NOT met");
    std::printf("  qm571ctl / floor   %.2f (goal <= 1.20, floor on this pseudo-terminal): %s\n",
                ctlMedian / ptyFloorMs, ctlMedian <= 1.2 * ptyFloorMs ? "met" : "NOT met");
    return 0;
}
