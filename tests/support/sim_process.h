// SimProcess: runs the device simulator qm571-sim as a child process for a
// test, so that a test can talk to a simulated device over its pseudo-terminal.
//
//     SimProcess sim({"--station", "1"});
//     ASSERT_TRUE(sim.running()) << sim.error();
//     open(sim.ptyPath()) ... ;
//     sim.powerCycle();
//
// Its standard output and standard error are read by a background thread,
// so the child never blocks on a full pipe however much it logs. The
// destructor stops the child (SIGTERM, then waitpid; SIGKILL if it does not
// go within a few seconds).
//
// The child is killed when the thread that created the SimProcess ends, so
// create it on the thread that lives as long as the test (the main thread).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qm571sim {
struct RegisterSnapshot;
}

class SimProcess {
public:
    // Starts qm571-sim with `args` and waits at most `startTimeout` for the
    // pseudo-terminal path on the first line of its standard output.
    explicit SimProcess(std::vector<std::string> args = {},
                        std::chrono::milliseconds startTimeout = std::chrono::seconds(10));
    ~SimProcess();
    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;

    // Path of the qm571-sim program this helper runs.
    static std::string binaryPath();

    // True once the path has been read and until stop().
    bool running() const;
    // Why the start failed (with the child's standard error, if any).
    std::string error() const;
    const std::string& ptyPath() const;
    pid_t pid() const;

    // Writes `line` and a newline to the child's standard input.
    bool sendLine(const std::string& line);
    // Closes the child's standard input (the simulator keeps running).
    void closeStdin();

    // Everything the child has written to standard error so far.
    std::string log() const;
    std::size_t logSize() const;
    // Waits until `needle` appears in the log at or after byte `from`; gives
    // the offset just past it, or nullopt after `timeout`.
    std::optional<std::size_t> waitForLog(
        const std::string& needle, std::size_t from = 0,
        std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;

    // Sends `line` and waits for `needle` in the log written after the send.
    bool command(const std::string& line, const std::string& needle,
                 std::chrono::milliseconds timeout = std::chrono::seconds(5));
    // "power-cycle", waiting until the power-up is logged.
    bool powerCycle(std::chrono::milliseconds timeout = std::chrono::seconds(5));
    // "fault FAULT", waiting until the simulator has taken it; false (after
    // the timeout) when it refuses the fault.
    bool setFault(const std::string& fault,
                  std::chrono::milliseconds timeout = std::chrono::seconds(5));

    // Next line of standard output after the path line.
    std::optional<std::string> nextStdoutLine(
        std::chrono::milliseconds timeout = std::chrono::seconds(5));
    // Sends "dump" and parses the answer.
    std::optional<qm571sim::RegisterSnapshot> dump(
        std::chrono::milliseconds timeout = std::chrono::seconds(5));

    // SIGTERM and waitpid. Returns the exit status (128 + signal number when
    // killed by a signal), or -1 if the child was not running. Idempotent.
    int stop();

private:
    struct Impl;
    std::unique_ptr<Impl> d_;
};
