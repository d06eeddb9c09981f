// Benchmark, not a test: "qm571ctl audit" of N units, each a device
// simulator behind one Debian ser2net on loopback (rfc2217://), at 9600 baud
// 8N2, beside the audit of one unit, in one run:
//
//     fleet-audit [--runs N] [--qm571ctl PATH]
//
// Fleets of 1, 8 and 32 units, audited with --jobs equal to the fleet's size
// (each unit on its own line, all at once), and the 32 with --jobs 1 (one
// after another) for scale. Every fleet is audited in turn N times (default
// 5), so that all see the same load; prints each one's median, minimum and
// maximum and its ratio to the one-unit audit (goal for 32 units: at most
// 1.5). Exit status 0 when it could measure.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench_info.h"
#include "ser2net_process.h"
#include "sim_process.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Series {
    std::string name;
    std::string fleet;
    int jobs = 1;
    std::vector<double> ms;
};

}  // namespace

int main(int argc, char** argv) {
    int runs = 5;
    std::string ctl = QM571CTL_PATH;
    if (!ParseCtlBenchOptions(argc, argv, "fleet-audit", runs, ctl)) return 2;
    PrintBenchContext("fleet-audit");
    if (!Ser2netProcess::installed()) {
        std::fprintf(stderr, "fleet-audit: ser2net is not installed (Debian package ser2net)\n");
        return 1;
    }
    constexpr std::size_t kUnits = 32;
    std::vector<std::unique_ptr<SimProcess>> sims;
    std::vector<std::string> ptys;
    for (std::size_t i = 0; i < kUnits; ++i) {
        sims.push_back(std::make_unique<SimProcess>());
        if (!sims.back()->running()) {
            std::fprintf(stderr, "fleet-audit: %s\n", sims.back()->error().c_str());
            return 1;
        }
        ptys.push_back(sims.back()->ptyPath());
    }
    Ser2netProcess server(ptys);
    if (!server.running()) {
        std::fprintf(stderr, "fleet-audit: %s\n", server.error().c_str());
        return 1;
    }
    // A settings store and the files of its own.
    char dir[] = "/tmp/qm571-fleet-bench.XXXXXX";
    if (!::mkdtemp(dir)) return 1;
    ::setenv("XDG_CONFIG_HOME", dir, 1);
    const std::string folder = dir;
    std::ofstream(folder + "/golden.profile")
        << "[slave]\nbaud = 9600\nparity = none\n[master1]\nbaud = 9600\n[device]\n"
           "idle_timeout = 10\n";
    const auto fleetOf = [&](std::size_t n) {
        const std::string file = folder + "/units-" + std::to_string(n) + ".fleet";
        std::ofstream out(file);
        out << "[defaults]\nprofile = golden.profile\n";
        for (std::size_t i = 0; i < n; ++i)
            out << "[unit u" << i << "]\nport = " << server.rfc2217Url(i) << "\n";
        return file;
    };
    std::vector<Series> series{{"1 unit, --jobs 1", fleetOf(1), 1, {}},
                               {"8 units, --jobs 8", fleetOf(8), 8, {}},
                               {"32 units, --jobs 32", fleetOf(32), 32, {}},
                               {"32 units, --jobs 1 (for scale)", fleetOf(32), 1, {}}};
    const auto audit = [&](const Series& s) {
        return RunQuiet({ctl, "audit", s.fleet, "--jobs", std::to_string(s.jobs)});
    };
    for (const Series& s : series)  // one unmeasured run each: caches, first connections
        if (audit(s) != 0) {
            std::fprintf(stderr, "fleet-audit: qm571ctl audit of %s failed\n", s.name.c_str());
            return 1;
        }
    for (int run = 0; run < runs; ++run) {
        for (Series& s : series) {
            const auto start = Clock::now();
            if (audit(s) != 0) {
                std::fprintf(stderr, "fleet-audit: qm571ctl audit of %s failed\n", s.name.c_str());
                return 1;
            }
            s.ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        }
    }
    const double one = Median(series.front().ms);
    std::printf(
        "qm571ctl audit through ser2net (rfc2217://), 9600 8N2, a profile of 5 "
        "parameters; median of %d runs\n",
        runs);
    for (const Series& s : series) {
        std::printf("  %-32s %8.1f ms (min %.1f, max %.1f)  %.2f x one unit\n", s.name.c_str(),
                    Median(s.ms), *std::min_element(s.ms.begin(), s.ms.end()),
                    *std::max_element(s.ms.begin(), s.ms.end()), Median(s.ms) / one);
    }
    const double ratio = Median(series[2].ms) / one;
    std::printf("goal: 32 units at most 1.5 x one unit's time: %.2f x, %s\n", ratio,
                ratio <= 1.5 ? "met" : "NOT met");
    for (const char* f : {"/golden.profile", "/units-1.fleet", "/units-8.fleet", "/units-32.fleet"})
        ::unlink((folder + f).c_str());
    ::rmdir(dir);
    return 0;
}
