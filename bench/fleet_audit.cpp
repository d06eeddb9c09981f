// Benchmark, not a test: "qm571ctl audit" of fleets of 1, 32, 256 and 1,000
// units of one simulated plant (qm571-sim --plant: every unit on a TCP port
// of its own, on loopback), at qm571ctl's default settings and a soft limit
// of 1,024 open files:
//
//     fleet-audit [--runs N] [--qm571ctl PATH] [--sim PATH] [--units N]
//
// Each fleet is audited in turn N times (default 3), so that all see the same
// load, over plain device-server ports (socket://) and over RFC 2217
// (rfc2217://), each against a plant of its own. Prints, per fleet, the
// median time, its ratio to one unit's audit and the audit's peak resident
// memory (the child's own, from wait4), beside the goals: 32 units in at most
// 1.2 x one unit's time; 1,000 units in at most 2 x, within 150 MB. Exit
// status 0 when it could measure, whether or not the goals were met.

#include <signal.h>
#include <sys/resource.h>
#include <sys/time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "bench_info.h"

namespace {

using Clock = std::chrono::steady_clock;

// The soft limit of open files every audit starts with: the common default.
constexpr rlim_t kAuditSoftLimit = 1024;

// A plant of simulated units: the simulator's process and where each unit
// listens.
struct Plant {
    pid_t pid = -1;
    std::vector<std::string> places;  // HOST:PORT, unit 1 first
    std::string error;

    Plant(const std::string& sim, std::size_t units, bool rfc2217) {
        int out[2];
        if (::pipe(out) != 0) {
            error = "no pipe";
            return;
        }
        std::vector<std::string> args{
            sim, "--plant", std::to_string(units), "--listen", "127.0.0.1:0", "--seed", "1"};
        if (rfc2217) args.emplace_back("--rfc2217");
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        const int rc = ::posix_spawn(&pid, sim.c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        if (rc != 0) {
            pid = -1;
            ::close(out[0]);
            error = "cannot start " + sim;
            return;
        }
        // "unit K HOST:PORT hardware_id ID", one line per unit.
        FILE* in = ::fdopen(out[0], "r");
        char line[512];
        while (places.size() < units && std::fgets(line, sizeof line, in)) {
            char place[256];
            unsigned k = 0;
            if (std::sscanf(line, "unit %u %255s", &k, place) == 2) places.emplace_back(place);
        }
        std::fclose(in);  // the simulator's later lines go nowhere
        if (places.size() < units)
            error = "the plant told " + std::to_string(places.size()) + " of " +
                    std::to_string(units) + " units (does " + sim + " take --plant?)";
    }
    ~Plant() {
        if (pid <= 0) return;
        ::kill(pid, SIGTERM);
        ::waitpid(pid, nullptr, 0);
    }
};

struct Fleet {
    std::size_t units;
    std::string file;
    std::vector<double> ms;
    std::vector<double> rssMb;
};

// Runs one audit quietly with the soft limit of open files at 1,024; its
// wall time and peak resident memory. False when it did not get as far as
// judging every unit (exit status 0 all ok, 1 any other result).
bool Audit(const std::string& ctl, const std::string& fleet, double& ms, double& rssMb) {
    rlimit saved{};
    ::getrlimit(RLIMIT_NOFILE, &saved);
    rlimit child = saved;
    child.rlim_cur = std::min(kAuditSoftLimit, saved.rlim_max);
    ::setrlimit(RLIMIT_NOFILE, &child);
    const auto start = Clock::now();
    const pid_t pid = SpawnQuiet({ctl, "audit", fleet});
    ::setrlimit(RLIMIT_NOFILE, &saved);
    if (pid < 0) return false;
    int status = 0;
    rusage usage{};
    if (::wait4(pid, &status, 0, &usage) != pid) return false;
    ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    rssMb = static_cast<double>(usage.ru_maxrss) / 1024.0;  // kilobytes on Linux
    return WIFEXITED(status) && WEXITSTATUS(status) <= 1;
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 3;
    std::string ctl = QM571CTL_PATH, sim = QM571SIM_PATH;
    std::size_t largest = 1000;
    std::vector<char*> rest{argv[0]};
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--sim") && i + 1 < argc)
            sim = argv[++i];
        else if (!std::strcmp(argv[i], "--units") && i + 1 < argc)
            largest = static_cast<std::size_t>(std::max(1, std::atoi(argv[++i])));
        else
            rest.push_back(argv[i]);
    }
    if (!ParseCtlBenchOptions(static_cast<int>(rest.size()), rest.data(), "fleet-audit", runs, ctl))
        return 2;
    PrintBenchContext("fleet-audit");
    // The plant holds two descriptors per unit; the audits get their own
    // limit (Audit).
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);

    char dir[] = "/tmp/qm571-fleet-bench.XXXXXX";
    if (!::mkdtemp(dir)) return 1;
    ::setenv("XDG_CONFIG_HOME", dir, 1);
    const std::string folder = dir;
    std::ofstream(folder + "/golden.profile")
        << "[slave]\nbaud = 9600\nparity = none\n[master1]\nbaud = 9600\n[device]\n"
           "idle_timeout = 10\n";
    std::vector<std::string> files{folder + "/golden.profile"};

    std::vector<std::size_t> sizes;
    for (const std::size_t n : {std::size_t{1}, std::size_t{32}, std::size_t{256}, largest})
        if (n <= largest && (sizes.empty() || n > sizes.back())) sizes.push_back(n);

    int failed = 0;
    for (const bool rfc2217 : {false, true}) {
        const char* scheme = rfc2217 ? "rfc2217" : "socket";
        Plant plant(sim, largest, rfc2217);
        if (!plant.error.empty()) {
            std::fprintf(stderr, "fleet-audit: %s\n", plant.error.c_str());
            failed = 1;
            break;
        }
        std::vector<Fleet> fleets;
        for (const std::size_t n : sizes) {
            const std::string file = folder + "/" + scheme + "-" + std::to_string(n) + ".fleet";
            std::ofstream out(file);
            out << "[defaults]\nprofile = golden.profile\n";
            for (std::size_t i = 0; i < n; ++i)
                out << "[unit u" << i << "]\nport = " << scheme << "://" << plant.places[i] << "\n";
            files.push_back(file);
            fleets.push_back({n, file, {}, {}});
        }
        // One unmeasured run each: caches, first connections.
        double ms = 0, rss = 0;
        for (Fleet& f : fleets)
            if (!Audit(ctl, f.file, ms, rss)) {
                std::fprintf(stderr, "fleet-audit: qm571ctl audit of %zu units (%s) failed\n",
                             f.units, scheme);
                failed = 1;
            }
        if (failed) break;
        for (int run = 0; run < runs; ++run)
            for (Fleet& f : fleets) {
                if (!Audit(ctl, f.file, ms, rss)) {
                    std::fprintf(stderr, "fleet-audit: qm571ctl audit of %zu units failed\n",
                                 f.units);
                    failed = 1;
                    continue;
                }
                f.ms.push_back(ms);
                f.rssMb.push_back(rss);
            }
        const double one = Median(fleets.front().ms);
        std::printf(
            "qm571ctl audit of a simulated plant over %s://, default settings, soft limit "
            "of open files %lu; a profile of 5 parameters; median of %d runs\n",
            scheme, static_cast<unsigned long>(kAuditSoftLimit), runs);
        for (const Fleet& f : fleets) {
            const double t = Median(f.ms), ratio = t / one;
            const double peak = *std::max_element(f.rssMb.begin(), f.rssMb.end());
            std::string goal;
            if (f.units == 32)
                goal = ratio <= 1.2 ? "  goal <= 1.2 x: met" : "  goal <= 1.2 x: NOT met";
            if (f.units == 1000)
                goal = std::string(ratio <= 2.0 ? "  goal <= 2 x: met" : "  goal <= 2 x: NOT met") +
                       (peak <= 150.0 ? ", <= 150 MB: met" : ", <= 150 MB: NOT met");
            std::printf(
                "  %5zu units %9.1f ms (min %.1f, max %.1f)  %5.2f x one unit  peak RSS "
                "%.1f MB%s\n",
                f.units, t, *std::min_element(f.ms.begin(), f.ms.end()),
                *std::max_element(f.ms.begin(), f.ms.end()), ratio, peak, goal.c_str());
        }
        std::fflush(stdout);
    }
    std::printf("load average at the end %s\n", BenchLoadAverage().c_str());
    for (const std::string& f : files) ::unlink(f.c_str());
    ::rmdir(dir);
    return failed;
}
