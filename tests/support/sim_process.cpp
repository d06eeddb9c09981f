/*
 * Runs the qm571-sim program as a child with its three standard streams on pipes and talks to it
 * in lines. One reader thread polls stdout and stderr together: stdout is cut into whole lines in
 * a queue, stderr grows as the log, and each change is announced on one condition variable under
 * one mutex. The constructor takes the first stdout line as the pseudo-terminal path and waits for
 * the matching "ready:" log line; each command notes the log's size, writes to stdin and waits for
 * a text past that point. stop() closes stdin, signals the child, waits for both pipes to close,
 * reaps it and joins the reader.
 */
#include "sim_process.h"

#include "sim_text.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

using namespace qm571;

#ifndef QM571_SIM_PATH
#error "QM571_SIM_PATH must name the qm571-sim program"
#endif

using Clock = std::chrono::steady_clock;

// Everything below `mutex` is written by the reader thread and read by callers, so each access to
// it is made under the lock.
struct SimProcess::Impl {
    pid_t pid = -1;
    int stdinFd = -1;
    int stdoutFd = -1;
    int stderrFd = -1;
    std::string path;
    std::string startError;
    bool started = false;
    int exitStatus = -1;

    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::string stdoutPartial;
    std::deque<std::string> stdoutLines;
    std::string stderrText;
    bool stdoutEof = false;
    bool stderrEof = false;
    std::thread reader;

    // The loop ends once both descriptors are set to -1 at their end of file; POLLHUP and POLLERR
    // count as readable, so the read that follows returns 0 and marks that end.
    void readLoop() {
        pollfd fds[2] = {{stdoutFd, POLLIN, 0}, {stderrFd, POLLIN, 0}};
        char buffer[4096];
        while (fds[0].fd >= 0 || fds[1].fd >= 0) {
            // A poll failure other than EINTR ends the loop, and the block after it marks both
            // streams ended so no waiter waits out its whole timeout.
            if (poll(fds, 2, -1) < 0) {
                if (errno == EINTR) continue;
                break;
            }
            for (int i = 0; i < 2; ++i) {
                if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
                const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
                if (n < 0 && errno == EINTR) continue;
                std::lock_guard lock(mutex);
                if (n <= 0) {
                    (i == 0 ? stdoutEof : stderrEof) = true;
                    fds[i].fd = -1;
                } else if (i == 0) {
                    stdoutPartial.append(buffer, static_cast<std::size_t>(n));
                    // "a\nb" queues line "a" and keeps "b" until its newline comes; a last line
                    // without a newline is never queued.
                    for (auto nl = stdoutPartial.find('\n'); nl != std::string::npos;
                         nl = stdoutPartial.find('\n')) {
                        stdoutLines.push_back(stdoutPartial.substr(0, nl));
                        stdoutPartial.erase(0, nl + 1);
                    }
                } else {
                    stderrText.append(buffer, static_cast<std::size_t>(n));
                }
                changed.notify_all();
            }
        }
        std::lock_guard lock(mutex);
        stdoutEof = stderrEof = true;
        changed.notify_all();
    }

    std::optional<std::string> nextLine(std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex);
        // Lines already queued are still handed out after stdout ended; nullopt only on timeout or
        // on an empty queue after the end.
        changed.wait_for(lock, timeout, [&] { return !stdoutLines.empty() || stdoutEof; });
        if (stdoutLines.empty()) return std::nullopt;
        std::string line = stdoutLines.front();
        stdoutLines.pop_front();
        return line;
    }
};

namespace {

bool makePipe(int fds[2]) {
    return pipe2(fds, O_CLOEXEC) == 0;
}

}  // namespace

SimProcess::SimProcess(std::vector<std::string> args, std::chrono::milliseconds startTimeout)
    : d_(std::make_unique<Impl>()) {
    int in[2], out[2], err[2];
    if (!makePipe(in) || !makePipe(out) || !makePipe(err)) {
        d_->startError = std::string("pipe2: ") + std::strerror(errno);
        return;
    }
    // Everything the child needs is prepared before fork: after it, only
    // async-signal-safe calls are allowed (other threads may hold locks).
    const std::string program = binaryPath();
    // argv points into `program` and `args`, both still alive when the child calls execv on its
    // copy of them.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t parent = getpid();
    static const char kExecFailed[] = "SimProcess: exec of qm571-sim failed\n";

    const pid_t pid = fork();
    if (pid == 0) {
        // The child gets SIGTERM when the parent dies; comparing with the pid taken before fork
        // covers a parent that died before prctl took effect.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent) _exit(127);
        dup2(in[0], STDIN_FILENO);
        dup2(out[1], STDOUT_FILENO);
        dup2(err[1], STDERR_FILENO);
        // Leaves the child only descriptors 0 to 2, so no copy of a pipe end keeps a pipe open
        // after the child exits.
        close_range(3, ~0u, 0);
        execv(program.c_str(), argv.data());
        // An exec failure is reported on the stderr pipe, so it shows up in log().
        [[maybe_unused]] const auto n = write(STDERR_FILENO, kExecFailed, sizeof kExecFailed - 1);
        _exit(127);
    }
    // The parent closes the child's ends; an open write end in the parent would keep the reader
    // from ever seeing end of file.
    close(in[0]);
    close(out[1]);
    close(err[1]);
    if (pid < 0) {
        d_->startError = std::string("fork: ") + std::strerror(errno);
        close(in[1]);
        close(out[0]);
        close(err[0]);
        return;
    }
    d_->pid = pid;
    d_->stdinFd = in[1];
    d_->stdoutFd = out[0];
    d_->stderrFd = err[0];
    // The thread gets the raw Impl pointer, which stays valid because stop() joins it before d_ is
    // destroyed.
    d_->reader = std::thread([impl = d_.get()] { impl->readLoop(); });

    const auto deadline = Clock::now() + startTimeout;
    // Both waits below share one deadline; left() never goes below zero.
    auto left = [&] {
        return std::max(
            std::chrono::milliseconds(0),
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
    };
    // The two pipes are read in no particular order: wait until the start-up
    // log has arrived too, so that a later waitForLog() from logSize() cannot
    // be answered by a start-up line (such as the first "power-up:").
    if (auto line = d_->nextLine(left());
        line && !line->empty() && waitForLog("ready: " + *line, 0, left())) {
        // Only a nonempty first line followed by "ready: " plus that same line in the log counts
        // as a start.
        d_->path = *line;
        d_->started = true;
        return;
    }
    // Let the child's last words arrive before quoting them.
    stop();
    // The log is quoted only after stop(), which waits for the child's pipes to close, so its last
    // output is in it.
    d_->startError = "qm571-sim gave no pseudo-terminal path; its log:\n" + log();
}

SimProcess::~SimProcess() {
    stop();
}

std::string SimProcess::binaryPath() {
    return QM571_SIM_PATH;
}

bool SimProcess::running() const {
    return d_->started && d_->pid > 0;
}

std::string SimProcess::error() const {
    // A recorded start error wins; otherwise a child that is not running, including one stopped
    // after a good start, gets this generic message.
    return d_->startError.empty() && !running() ? std::string("qm571-sim is not running")
                                                : d_->startError;
}

const std::string& SimProcess::ptyPath() const {
    return d_->path;
}

pid_t SimProcess::pid() const {
    return d_->pid;
}

bool SimProcess::sendLine(const std::string& line) {
    // Gives false after closeStdin() or stop().
    if (d_->stdinFd < 0) return false;
    const std::string text = line + "\n";
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(d_->stdinFd, text.data() + done, text.size() - done);
        // Writes interrupted by a signal are retried and short writes continue at `done`.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

void SimProcess::closeStdin() {
    // Closing stdin gives the child end of file on its input.
    if (d_->stdinFd >= 0) close(d_->stdinFd);
    d_->stdinFd = -1;
}

std::string SimProcess::log() const {
    std::lock_guard lock(d_->mutex);
    return d_->stderrText;
}

std::size_t SimProcess::logSize() const {
    std::lock_guard lock(d_->mutex);
    return d_->stderrText.size();
}

std::optional<std::size_t> SimProcess::waitForLog(const std::string& needle, std::size_t from,
                                                  std::chrono::milliseconds timeout) const {
    std::unique_lock lock(d_->mutex);
    std::size_t at = std::string::npos;
    // The predicate is rechecked on each change; a `from` past the current log matches nothing
    // until the log grows. The result is the offset just past the needle: "fault: set " found at
    // 10 gives 21, a `from` for the next wait.
    d_->changed.wait_for(lock, timeout, [&] {
        at = from <= d_->stderrText.size() ? d_->stderrText.find(needle, from) : std::string::npos;
        return at != std::string::npos || d_->stderrEof;
    });
    if (at == std::string::npos) return std::nullopt;
    return at + needle.size();
}

bool SimProcess::command(const std::string& line, const std::string& needle,
                         std::chrono::milliseconds timeout) {
    // The size is taken before sending, so a match earlier in the log cannot answer this command.
    const std::size_t from = logSize();
    return sendLine(line) && waitForLog(needle, from, timeout).has_value();
}

bool SimProcess::powerCycle(std::chrono::milliseconds timeout) {
    // The power-up follows this line within the same step of the simulator,
    // before it reads anything else.
    return command("power-cycle", "power: power-cycle command", timeout);
}

bool SimProcess::setFault(const std::string& fault, std::chrono::milliseconds timeout) {
    return command("fault " + fault, "fault: set ", timeout);
}

std::optional<std::string> SimProcess::nextStdoutLine(std::chrono::milliseconds timeout) {
    return d_->nextLine(timeout);
}

std::optional<qm571sim::RegisterSnapshot> SimProcess::dump(std::chrono::milliseconds timeout) {
    // Stdout lines before the one starting "dump " are consumed and dropped.
    if (!sendLine("dump")) return std::nullopt;
    const auto deadline = Clock::now() + timeout;
    while (true) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return std::nullopt;
        const auto line = nextStdoutLine(left);
        if (!line) return std::nullopt;
        if (line->starts_with("dump ")) return qm571sim::parseDump(*line);
    }
}

int SimProcess::stop() {
    // Gives -1 without a child, otherwise the exit code or 128 plus the signal number: SIGTERM
    // (15) gives 143.
    if (d_->pid <= 0) return -1;
    closeStdin();
    kill(d_->pid, SIGTERM);
    // The child closes its pipes when it exits: wait for that, bounded.
    {
        std::unique_lock lock(d_->mutex);
        // Both pipes closing is taken as the child having exited; after 5 s without that it gets
        // SIGKILL.
        const bool gone = d_->changed.wait_for(lock, std::chrono::seconds(5),
                                               [&] { return d_->stdoutEof && d_->stderrEof; });
        if (!gone) kill(d_->pid, SIGKILL);
    }
    int status = 0;
    // waitpid is retried while a signal interrupts it.
    while (waitpid(d_->pid, &status, 0) < 0 && errno == EINTR) {
    }
    d_->exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    d_->pid = -1;
    d_->started = false;
    // The reader ends on its own once both pipes are closed, so joining here does not hang after
    // the child has been reaped.
    if (d_->reader.joinable()) d_->reader.join();
    // The descriptors are closed only after the join, so the reader never polls a closed
    // descriptor.
    close(d_->stdoutFd);
    close(d_->stderrFd);
    d_->stdoutFd = d_->stderrFd = -1;
    return d_->exitStatus;
}
