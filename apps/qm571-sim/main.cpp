// qm571-sim: a QM571 on a pseudo-terminal, so that the configuration tool and
// its tests can run without the device on the desk.
//
// One thread, one poll loop: bytes from the line are cut into frames by
// silence, the device model answers them, and the answer goes back after the
// turnaround time, byte by byte at the line rate. Standard input takes
// commands (power-cycle, power-off/on, new-unit, fault ..., dump); SIGHUP is a power cycle, SIGTERM
// and SIGINT end the program. With --plant it is instead many units behind
// TCP ports (plant_server.h).
#include "command_input.h"
#include "device_model.h"
#include "files/files.h"
#include "files/path_walk.h"
#include "frame_assembler.h"
#include "line_timing.h"
#include "plant_server.h"
#include "reply_plan.h"
#include "serial_line.h"
#include "sim_text.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <iostream>
#include <optional>
#include <random>
#include <string>
#include <vector>

using namespace qm571;

namespace {

using namespace qm571sim;
using std::chrono::duration_cast;
using std::chrono::microseconds;
using std::chrono::milliseconds;

constexpr int kExitHangUp = 3;

int gSignalPipe[2] = {-1, -1};

void onSignal(int sig) {
    const int saved = errno;
    const auto byte = static_cast<unsigned char>(sig);
    [[maybe_unused]] const auto n = write(gSignalPipe[1], &byte, 1);
    errno = saved;
}

bool installSignals(std::string* error) {
    if (pipe2(gSignalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        *error = std::string("pipe2: ") + std::strerror(errno);
        return false;
    }
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) sigaction(sig, &action, nullptr);
    signal(SIGPIPE, SIG_IGN);
    return true;
}

// "HH:MM:SS.mmm tag text" on standard error.
void logLine(std::string_view tag, std::string_view text) {
    const auto wall = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(wall);
    const auto ms = duration_cast<milliseconds>(wall.time_since_epoch()).count() % 1000;
    std::tm local{};
    localtime_r(&seconds, &local);
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%02d:%02d:%02d.%03d", local.tm_hour, local.tm_min,
                  local.tm_sec, static_cast<int>(ms));
    std::string line = std::string(stamp) + " " + std::string(tag) + " " + std::string(text) + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

std::string hexOf(const ByteArray& bytes) {
    return bytes.empty() ? "(none)" : GetHEXString(bytes);
}

// A state file is a few hundred bytes; anything much larger is no state
// file (a link to /dev/zero or to a log), and is not read.
constexpr qint64 kMaxStateBytes = 64 * 1024;

// Replaces `file` by `text` only once every byte is on disk, so that a full
// disk or a failing write leaves the old state whole. The state file is a
// regular file: a FIFO or a device put in its place is refused, never
// waited on (see files.h).
bool writeState(const std::string& file, const std::string& text, std::string* error) {
    const qm571::files::Result r = qm571::files::WriteFile(
        QFile::decodeName(file.c_str()),
        QByteArray(text.data(), static_cast<qsizetype>(text.size())), {.regularOnly = true});
    if (!r.ok()) *error = file + ": " + r.cause().toStdString();
    return r.ok();
}

class Simulator {
public:
    Simulator(const Options& options, SerialLine& line)
        : options_(options),
          line_(line),
          model_({options.station, options.settingsWindow}, options.hardwareId),
          assembler_(frameGap(options.line)),
          scheduler_(byteTime(options.line), options.pacing),
          fault_(options.fault),
          start_(std::chrono::steady_clock::now()) {}

    bool loadState(std::string* error) {
        if (options_.stateFile.empty()) return true;
        // Read with the bounded reader: a FIFO or a device is refused by
        // name before it is opened (no wait at start, no endless read), and
        // a link another user planted in a shared folder is not followed.
        QByteArray text;
        const qm571::files::Result read = qm571::files::ReadSmallFile(
            QFile::decodeName(options_.stateFile.c_str()), kMaxStateBytes, &text);
        if (read.error == ENOENT) {
            logLine("state:", "no file at " + options_.stateFile + " yet, starting from defaults");
            return true;
        }
        if (!read.ok()) {
            *error = options_.stateFile + ": " + read.cause().toStdString();
            return false;
        }
        const auto saved = parseState(text.toStdString(), error);
        if (!saved) {
            *error = options_.stateFile + ": " + *error;
            return false;
        }
        model_.restore(*saved);
        logLine("state:", "loaded " + options_.stateFile + " (" +
                              std::to_string(saved->pending.size()) + " pending)");
        return true;
    }

    // 0 when stopped by a signal, kExitHangUp when the line hung up.
    int run() {
        powerUp();
        if (fault_.kind != FaultKind::None) applyFault(fault_);
        // The log line comes first: whoever reads the path can count on the
        // start-up lines already being in the log.
        logLine("ready:", line_.path);
        std::cout << line_.path << std::endl;  // flushed: the first line tells clients where to go
        while (!stopping_) {
            pollOnce();
            const microseconds now = clock();
            while (auto frame = assembler_.takeFrame(now)) handleFrame(*frame, now);
            transmit(now);
            saveStateIfChanged();
        }
        if (exitCode_ == 0) logLine("stop:", "signal received, shutting down");
        return exitCode_;
    }

private:
    microseconds clock() const {
        return duration_cast<microseconds>(std::chrono::steady_clock::now() - start_);
    }

    void pollOnce() {
        std::vector<pollfd> fds{{gSignalPipe[0], POLLIN, 0}, {line_.fd, POLLIN, 0}};
        if (stdinOpen_) fds.push_back({STDIN_FILENO, POLLIN, 0});

        int timeoutMs = -1;
        const microseconds now = clock();
        for (const auto& due : {assembler_.deadline(), scheduler_.nextDue()}) {
            if (!due) continue;
            const auto wait = std::max<long long>(0, (*due - now).count());
            const int ms = static_cast<int>((wait + 999) / 1000);  // round up: never wake early
            timeoutMs = timeoutMs < 0 ? ms : std::min(timeoutMs, ms);
        }
        if (poll(fds.data(), fds.size(), timeoutMs) < 0) {
            if (errno != EINTR) logLine("error:", std::string("poll: ") + std::strerror(errno));
            return;
        }
        if (fds[0].revents & POLLIN) readSignals();
        if (fds[1].revents & (POLLIN | POLLERR | POLLHUP)) readLine();
        if (stdinOpen_ && fds[2].revents & (POLLIN | POLLERR | POLLHUP | POLLNVAL)) readStdin();
    }

    void readSignals() {
        unsigned char sigs[16];
        const ssize_t n = read(gSignalPipe[0], sigs, sizeof sigs);
        for (ssize_t i = 0; i < n; ++i) {
            if (sigs[i] == SIGHUP) {
                logLine("power:", "SIGHUP: power cycle");
                powerUp();
            } else {
                stopping_ = true;
            }
        }
    }

    void readLine() {
        std::uint8_t buffer[512];
        const ssize_t n = read(line_.fd, buffer, sizeof buffer);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
        if (n <= 0) {
            // Ready but nothing to read, or an error: the adapter was pulled
            // or the other end of the terminal closed. The line stays ready
            // for good, so waiting on it would only spin.
            logLine("hang-up:", line_.path + ": " +
                                    (n == 0 ? std::string("end of file") : std::strerror(errno)) +
                                    "; exiting with status " + std::to_string(kExitHangUp));
            exitCode_ = kExitHangUp;
            stopping_ = true;
            return;
        }
        // On a pty the client's line rate is visible. Bytes sent at another
        // rate than the device's would be garbage on a real line.
        bool offRate = false;
        if (line_.pty && !options_.anyBaud) {
            const auto rate = peerLineRate(line_.fd);
            if (rate && *rate != options_.line.baud) {
                offRate = true;
                lastOffRate_ = *rate;
            }
        }
        assembler_.feed({buffer, static_cast<std::size_t>(n)}, clock(), offRate);
    }

    void readStdin() {
        char buffer[512];
        const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
        if (n <= 0) {
            stdinOpen_ = false;
            logLine("stdin:", "closed; still running until SIGTERM or SIGINT");
            return;
        }
        for (const auto& item : stdinLines_.feed({buffer, static_cast<std::size_t>(n)})) {
            if (item.kind == CommandInput::Item::Kind::TooLong) {
                logLine("error:", "standard input: line longer than " +
                                      std::to_string(CommandInput::kMaxLine) +
                                      " bytes, dropped up to its end");
            } else {
                runCommand(item.text);
            }
        }
    }

    void runCommand(const std::string& text) {
        const Command command = parseCommand(text);
        switch (command.kind) {
            case Command::Kind::Empty:
                break;
            case Command::Kind::PowerCycle:
                logLine("power:", "power-cycle command");
                powerUp();
                break;
            case Command::Kind::PowerOff:
                if (!model_.poweredOn()) {
                    logLine("power:", "power-off: already off");
                    break;
                }
                model_.powerOff();
                // Whatever was on its way out dies with the unit.
                assembler_.clear();
                scheduler_.clear();
                txLog_.clear();
                logLine("power:", "power-off: switched off, frames go unanswered");
                break;
            case Command::Kind::PowerOn:
                if (model_.poweredOn()) {
                    logLine("power:", "power-on: already on");
                    break;
                }
                logLine("power:", "power-on command");
                powerUp();
                break;
            case Command::Kind::NewUnit:
                newUnit();
                break;
            case Command::Kind::SetFault:
                applyFault(command.fault);
                break;
            case Command::Kind::SetUnitFault:
                model_.setUnitFault(command.unitFault);
                logLine("fault:", "unit " + unitFaultText(command.unitFault));
                break;
            case Command::Kind::Dump:
                std::cout << formatDump(model_.snapshot()) << std::endl;
                logLine("dump:", "registers written to standard output");
                break;
            case Command::Kind::Help:
                std::cerr << usageText();
                break;
            case Command::Kind::Invalid:
                logLine("error:", command.error);
                break;
        }
    }

    void applyFault(const Fault& fault) {
        fault_ = fault;
        scheduler_.setFlood(fault.kind == FaultKind::Flood, clock());
        logLine("fault:", "set " + faultText(fault) +
                              (fault.kind == FaultKind::Flood
                                   ? " (garbage without end, requests go unanswered)"
                                   : ""));
    }

    void newUnit() {
        std::random_device entropy;
        const auto id = static_cast<std::uint16_t>(entropy() & 0xFFFF);
        model_.newUnit(id);
        assembler_.clear();
        scheduler_.clear();
        txLog_.clear();
        logLine("unit:",
                "new unit, factory defaults, hardware id " + std::to_string(id) + ", switched off");
    }

    static std::string unitFaultText(const UnitFault& fault) {
        switch (fault.kind) {
            case UnitFault::Kind::None:
                return "fault none";
            case UnitFault::Kind::RefuseWrites:
                return "fault refuse-writes: enter-settings taken, writes refused";
            case UnitFault::Kind::LoseWrite:
                return "fault lose-write " + std::to_string(fault.address) +
                       ": written, kept old at power-up";
        }
        return "?";
    }

    void powerUp() {
        const auto before = model_.snapshot().pending.size();
        model_.powerUp(clock());
        assembler_.clear();
        scheduler_.clear();
        txLog_.clear();
        logLine("power-up:", std::to_string(before) +
                                 " pending writes applied; enter-settings "
                                 "accepted for " +
                                 std::to_string(options_.settingsWindow.count()) + " ms");
    }

    void handleFrame(const RxFrame& frame, microseconds now) {
        logLine("rx", hexOf(frame.bytes));
        if (frame.offRate) {
            logLine("noise:", "peer line rate " + std::to_string(lastOffRate_) +
                                  " is not the device's " + std::to_string(options_.line.baud) +
                                  ", frame ignored");
            return;
        }
        if (frame.overflow) {
            logLine("noise:", "more than " + std::to_string(FrameAssembler::kMaxFrame) +
                                  " bytes without a pause, ignored");
            return;
        }
        if (scheduler_.flooding()) {
            logLine("fault:", "flooding the line, request not answered");
            return;
        }
        const Outcome outcome = model_.handleFrame(frame.bytes, now);
        logLine(verdictTag(outcome.verdict), outcome.note);
        if (!outcome.reply) return;
        const auto pieces = planReply(*outcome.reply, fault_, noise_);
        if (pieces.empty()) {
            logLine("fault:", faultText(fault_) + ": reply " + hexOf(*outcome.reply) + " dropped");
            return;
        }
        if (fault_.kind != FaultKind::None) {
            logLine("fault:", faultText(fault_) + " applied to reply " + hexOf(*outcome.reply));
        }
        scheduler_.enqueue(pieces, now + options_.turnaround);
        for (const TxPiece& piece : pieces) txLog_.push_back(piece.bytes);
    }

    static const char* verdictTag(Verdict verdict) {
        switch (verdict) {
            case Verdict::Answered:
                return "ok:";
            case Verdict::Exception:
                return "exception:";
            case Verdict::Refused:
                return "refused:";
            case Verdict::BadCrc:
                return "bad-crc:";
            case Verdict::OtherStation:
                return "other-station:";
            case Verdict::TooShort:
                return "noise:";
            case Verdict::SwitchedOff:
                return "off:";
        }
        return "?";
    }

    void transmit(microseconds now) {
        std::size_t fromQueue = 0;
        const ByteArray bytes = scheduler_.takeDue(now, &fromQueue);
        if (bytes.empty()) return;
        const ssize_t n = write(line_.fd, bytes.data(), bytes.size());
        const std::size_t written = n < 0 ? 0 : static_cast<std::size_t>(n);
        if (written < bytes.size()) {
            if (!lineFull_) {
                logLine("error:", "line does not take bytes (" +
                                      std::string(n < 0 ? std::strerror(errno) : "buffer full") +
                                      "), dropping output");
            }
            lineFull_ = true;
        } else {
            lineFull_ = false;
        }
        // A piece is logged when its last byte has left.
        txSent_ += fromQueue;
        while (!txLog_.empty() && txSent_ >= txLog_.front().size()) {
            txSent_ -= txLog_.front().size();
            logLine("tx", hexOf(txLog_.front()));
            txLog_.pop_front();
        }
        if (txLog_.empty()) txSent_ = 0;
    }

    void saveStateIfChanged() {
        if (options_.stateFile.empty() || model_.revision() == savedRevision_) return;
        std::string error;
        if (writeState(options_.stateFile, formatState(model_.snapshot()), &error)) {
            logLine("state:", "saved " + options_.stateFile);
        } else {
            logLine("error:", "saving state: " + error);
        }
        savedRevision_ = model_.revision();
    }

    Options options_;
    SerialLine& line_;
    DeviceModel model_;
    FrameAssembler assembler_;
    TxScheduler scheduler_;
    Fault fault_;
    NoiseSource noise_;
    std::chrono::steady_clock::time_point start_;
    bool stopping_ = false;
    bool stdinOpen_ = true;
    bool lineFull_ = false;
    int lastOffRate_ = 0;
    CommandInput stdinLines_;
    int exitCode_ = 0;
    std::deque<ByteArray> txLog_;
    std::size_t txSent_ = 0;
    std::uint64_t savedRevision_ = 0;
};

// The symlink given with --link; removed at exit if it still points to us.
class LinkGuard {
public:
    LinkGuard() = default;
    LinkGuard(const LinkGuard&) = delete;
    LinkGuard& operator=(const LinkGuard&) = delete;
    ~LinkGuard() {
        if (link_.empty()) return;
        char target[512] = {};
        const ssize_t n = readlink(link_.c_str(), target, sizeof target - 1);
        if (n > 0 && std::string(target, static_cast<std::size_t>(n)) == target_) {
            unlink(link_.c_str());
        }
    }

    bool place(const std::string& link, const std::string& target, std::string* error) {
        // The folder is reached as the file writer reaches one: through no
        // link another user planted in a shared folder (path_walk.h).
        const std::size_t slash = link.rfind('/');
        const std::string folder = slash == std::string::npos ? "."
                                   : slash == 0               ? "/"
                                                              : link.substr(0, slash);
        const std::string name = slash == std::string::npos ? link : link.substr(slash + 1);
        const qm571::files::Walk there = qm571::files::WalkPath(folder);
        if (!refusedLink(link, there, error)) return false;
        if (!there.ok() || !there.exists) {
            *error = link + ": " + std::strerror(there.error != 0 ? there.error : ENOENT);
            return false;
        }
        const std::string path = (there.path == "/" ? "" : there.path) + "/" + name;
        struct stat st {};
        if (lstat(path.c_str(), &st) == 0) {
            if (!S_ISLNK(st.st_mode)) {
                *error = link + " exists and is not a symbolic link; left alone";
                return false;
            }
            // Only a link that leads nowhere, or to a pseudo-terminal (an
            // earlier run's), is ours to replace; any other is someone's,
            // and so is one we may not even follow.
            const qm571::files::Walk ahead = qm571::files::WalkPath(path);
            if (!refusedLink(link, ahead, error)) return false;
            const bool dangles =
                ahead.error == ENOENT || ahead.error == ENOTDIR || (ahead.ok() && !ahead.exists);
            if (!dangles && !(ahead.ok() && isPseudoTerminal(ahead.path))) {
                *error = link +
                         " is a symbolic link to something other than a pseudo-terminal; "
                         "left alone (remove it or choose another --link)";
                return false;
            }
            unlink(path.c_str());
        }
        if (symlink(target.c_str(), path.c_str()) != 0) {
            *error = "symlink " + link + ": " + std::strerror(errno);
            return false;
        }
        link_ = path;
        target_ = target;
        return true;
    }

private:
    // False with `error` set when the walk met a link it may not follow.
    static bool refusedLink(const std::string& link, const qm571::files::Walk& walk,
                            std::string* error) {
        if (walk.refusedLink.empty()) return true;
        qm571::files::Result why;
        why.refusal = qm571::files::Refusal::UnsafeLink;
        why.link = QFile::decodeName(walk.refusedLink.c_str());
        *error = link + ": " + why.cause().toStdString() + "; left alone";
        return false;
    }

    std::string link_;
    std::string target_;
};

}  // namespace

int main(int argc, char** argv) {
    // Started with a standard descriptor closed, the pty would take its
    // number and be read as commands: fill the gaps with /dev/null first.
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (fcntl(fd, F_GETFD) < 0 &&
            open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY) != fd) {
            return 1;
        }
    }
    std::vector<std::string_view> args(argv + 1, argv + argc);
    const OptionsResult parsed = parseOptions(args);
    if (!parsed.options) {
        std::cerr << usageErrorText(parsed.error);
        return 2;
    }
    const Options& options = *parsed.options;
    if (options.help) {
        std::cout << usageText();
        return 0;
    }
    if (options.version) {
        std::cout << versionText();
        return 0;
    }
    if (!isStandardRate(options.line.baud)) {
        std::cerr << "qm571-sim: line rate " << options.line.baud << " is not a standard rate\n";
        return 2;
    }

    std::string error;
    if (!installSignals(&error)) {
        std::cerr << "qm571-sim: " << error << "\n";
        return 1;
    }
    if (options.plant > 0) return runPlant(options, gSignalPipe[0], logLine);
    auto line = options.device.empty() ? openPtyLine(options.line, &error)
                                       : openDeviceLine(options.device, options.line, &error);
    if (!line) {
        std::cerr << "qm571-sim: " << error << "\n";
        return 1;
    }
    LinkGuard link;
    if (!options.link.empty() && !link.place(options.link, line->path, &error)) {
        std::cerr << "qm571-sim: " << error << "\n";
        closeLine(*line);
        return 1;
    }
    Simulator simulator(options, *line);
    if (!simulator.loadState(&error)) {
        std::cerr << "qm571-sim: " << error << "\n";
        closeLine(*line);
        return 1;
    }
    logLine("start:", std::string(line->pty ? "pseudo-terminal " : "device ") + line->path +
                          ", station " + std::to_string(options.station) + ", " +
                          std::to_string(options.line.baud) + " baud" +
                          (options.anyBaud ? " (any peer rate)" : "") + ", turnaround " +
                          std::to_string(options.turnaround.count()) + " ms" +
                          (options.pacing ? "" : ", no pacing"));
    const int rc = simulator.run();
    closeLine(*line);
    return rc;
}
