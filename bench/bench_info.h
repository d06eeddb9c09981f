// What every benchmark prints before its figures: how it was built and how
// busy the machine was when it started, so that a figure can be weighed. And
// what several of them do besides: start another program quietly.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

#ifndef QM571_BUILD_TYPE
#define QM571_BUILD_TYPE ""
#endif

// The median of a series of timings (the mean of the middle two for an even
// count); 0 for none.
inline double Median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

inline const char* BenchSanitizers() {
#if defined(__SANITIZE_ADDRESS__)
    return ", address and UB sanitizers";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    return ", address and UB sanitizers";
#else
    return "";
#endif
#else
    return "";
#endif
}

// The three load averages, "0.52 0.61 0.70"; "unknown" when they cannot be read.
inline std::string BenchLoadAverage() {
    double load[3] = {-1, -1, -1};
    if (::getloadavg(load, 3) != 3) return "unknown";
    char text[64];
    std::snprintf(text, sizeof text, "%.2f %.2f %.2f", load[0], load[1], load[2]);
    return text;
}

// Starts args[0] (looked up on PATH unless it holds a '/') with the rest as
// its arguments, standard output and standard error on /dev/null, so that
// its chatter neither mixes with the figures nor costs terminal time. The
// child's process id, or -1 when it could not be started.
inline pid_t SpawnQuiet(const std::vector<std::string>& args) {
    if (args.empty()) return -1;
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int rc = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

// Runs args as SpawnQuiet starts them and waits for the end: the exit
// status, or -1 when the program could not run or did not exit by itself.
inline int RunQuiet(const std::vector<std::string>& args) {
    const pid_t pid = SpawnQuiet(args);
    if (pid < 0) return -1;
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// One line: "<name>: RelWithDebInfo build; load average 0.52 0.61 0.70 on 2
// processors". Call it before measuring.
inline void PrintBenchContext(const char* name) {
    double load[3] = {-1, -1, -1};
    const bool haveLoad = ::getloadavg(load, 3) == 3;
    const char* type = std::strlen(QM571_BUILD_TYPE) > 0 ? QM571_BUILD_TYPE : "unnamed";
    if (haveLoad) {
        std::printf("%s: %s build%s; load average at start %.2f %.2f %.2f on %ld processors\n",
                    name, type, BenchSanitizers(), load[0], load[1], load[2],
                    ::sysconf(_SC_NPROCESSORS_ONLN));
    } else {
        std::printf("%s: %s build%s; load average unknown, %ld processors\n", name, type,
                    BenchSanitizers(), ::sysconf(_SC_NPROCESSORS_ONLN));
    }
    std::fflush(stdout);
}

// The options of the benchmarks that time qm571ctl: --runs N and --qm571ctl
// PATH. False, with the usage on standard error, for anything else.
inline bool ParseCtlBenchOptions(int argc, char** argv, const char* name, int& runs,
                                 std::string& ctl) {
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--runs") && i + 1 < argc)
            runs = std::max(1, std::atoi(argv[++i]));
        else if (!std::strcmp(argv[i], "--qm571ctl") && i + 1 < argc)
            ctl = argv[++i];
        else {
            std::fprintf(stderr, "usage: %s [--runs N] [--qm571ctl PATH]\n", name);
            return false;
        }
    }
    return true;
}
