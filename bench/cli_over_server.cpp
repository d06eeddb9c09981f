// Benchmark, not a test: "qm571ctl get" (every parameter, 7 requests)
// through a serial device server, Debian's ser2net on loopback in front of
// the device simulator's pseudo-terminal, beside the same directly on the
// pseudo-terminal: rfc2217:// (the connection, the Telnet negotiation and the
// line settings set on the remote port, then the requests) and socket://
// (raw TCP, settings fixed on the server), and rfc2217+tls:// (the same
// inside TLS, with a client certificate, certificates made by openssl).
// 9600 baud 8N2, station 0.
//
//     cli-over-server [--runs N] [--qm571ctl PATH]
//
// Runs the three in turn N times (default 15), so that all see the same
// load, and prints each one's median, minimum and maximum and the ratio of
// the medians to the direct one (goals: rfc2217:// at most 1.2 × direct,
// rfc2217+tls:// at most 1.3 × rfc2217://). Exit status 0 when it could
// measure.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bench_info.h"
#include "ser2net_process.h"
#include "sim_process.h"
#include "test_certificates.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Series {
    const char* name;
    std::string port;
    std::vector<std::string> options;
    std::vector<double> ms;
    double median() const { return Median(ms); }
};

}  // namespace

int main(int argc, char** argv) {
    int runs = 15;
    std::string ctl = QM571CTL_PATH;
    if (!ParseCtlBenchOptions(argc, argv, "cli-over-server", runs, ctl)) return 2;
    PrintBenchContext("cli-over-server");
    if (!Ser2netProcess::installed()) {
        std::fprintf(stderr,
                     "cli-over-server: ser2net is not installed (Debian package ser2net)\n");
        return 1;
    }
    SimProcess sim;
    if (!sim.running()) {
        std::fprintf(stderr, "cli-over-server: %s\n", sim.error().c_str());
        return 1;
    }
    TestCertificates certs;
    if (!certs.ok()) {
        std::fprintf(stderr, "cli-over-server: %s\n", certs.error().c_str());
        return 1;
    }
    Ser2netProcess server(sim.ptyPath(), "9600n82",
                          Ser2netTls{certs.path("server.crt"), certs.path("server.key"),
                                     certs.path("auth/tech/allowed_certs/"), certs.path("auth")});
    if (!server.running()) {
        std::fprintf(stderr, "cli-over-server: %s\n", server.error().c_str());
        return 1;
    }
    // A settings store of its own, so that the user's is never read.
    char dir[] = "/tmp/qm571-bench.XXXXXX";
    if (!::mkdtemp(dir)) return 1;
    ::setenv("XDG_CONFIG_HOME", dir, 1);

    const std::vector<std::string> tls = {
        "--tls-ca",   certs.path("ca.crt"),     "--tls-name", "cabinet-7",
        "--tls-cert", certs.path("client.crt"), "--tls-key",  certs.path("client.key")};
    std::vector<Series> series = {
        {"pseudo-terminal directly", sim.ptyPath(), {}, {}},
        {"rfc2217:// through ser2net", server.rfc2217Url(), {}, {}},
        {"socket:// through ser2net", server.rawUrl(), {}, {}},
        {"rfc2217+tls:// through ser2net", server.rfc2217TlsUrl(), tls, {}}};
    const auto command = [&ctl](const Series& s) {
        std::vector<std::string> args{ctl, "--port", s.port, "get"};
        args.insert(args.end(), s.options.begin(), s.options.end());
        return args;
    };
    for (Series& s : series) {  // one unmeasured run each: caches, first connection
        if (RunQuiet(command(s)) != 0) {
            std::fprintf(stderr, "cli-over-server: qm571ctl get on %s failed\n", s.port.c_str());
            ::rmdir(dir);
            return 1;
        }
    }
    for (int r = 0; r < runs; ++r) {
        for (Series& s : series) {
            // ser2net turns a client away while it still closes the previous
            // client's session on the same device (the port "in use", exit
            // status 4): such a run is repeated, and only the one that opened
            // is timed.
            int rc = 4;
            double ms = 0;
            for (int attempt = 0; rc == 4 && attempt < 30; ++attempt) {
                if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
                const auto t0 = Clock::now();
                rc = RunQuiet(command(s));
                ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
            }
            if (rc != 0) {
                std::fprintf(stderr, "cli-over-server: run %d on %s failed (%d)\n", r,
                             s.port.c_str(), rc);
                ::rmdir(dir);
                return 1;
            }
            s.ms.push_back(ms);
        }
    }
    ::rmdir(dir);
    const double direct = series[0].median();
    std::printf("qm571ctl get (7 requests), median of %d runs:\n", runs);
    for (const Series& s : series) {
        const auto [lo, hi] = std::minmax_element(s.ms.begin(), s.ms.end());
        std::printf("  %-32s %8.1f ms  (%.1f to %.1f)  %.2f x direct\n", s.name, s.median(), *lo,
                    *hi, direct > 0 ? s.median() / direct : 0.0);
    }
    const double plain = series[1].median(), overTls = series[3].median();
    std::printf("goal: rfc2217:// at most 1.20 x direct: %s\n",
                plain <= 1.2 * direct ? "met" : "NOT met");
    std::printf("goal: rfc2217+tls:// at most 1.30 x rfc2217:// (%.2f x): %s\n",
                plain > 0 ? overTls / plain : 0.0, overTls <= 1.3 * plain ? "met" : "NOT met");
    return 0;
}
