// The plant's sockets. Every unit has a listening socket and at most one
// client; all of them, standard input and the signal pipe are in one epoll
// set, and the units' due times (a frame's end, a reply's last byte on the
// line) in one ordered set, so a thousand idle units cost nothing and a
// busy one costs a wake-up per frame.
#include "plant_server.h"

#include "command_input.h"
#include "plant.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace qm571sim {

namespace {

using std::chrono::microseconds;

// What a device server tells a second client of a busy port before it
// closes the connection (ser2net's words, which clients look for).
constexpr char kInUse[] = "Port already in use\r\n";
// A client that reads nothing while this much waits for it is dropped.
constexpr std::size_t kMaxUnsent = 64 * 1024;

// Descriptors beside the units' two each: standard input, output and error,
// the signal pipe's two ends, the epoll set, the reserve, and a few for the
// C library.
constexpr rlim_t kFixedDescriptors = 16;

// The kind sits in the top 32 bits of an epoll event's data and the unit index in the low 32, so
// one event tells both what became ready and for which unit.
enum Kind : std::uint32_t { Listener = 0, Client = 1, Stdin = 2, Signals = 3 };

// For example, tag(Client, 5) is 1 << 32 | 5, and run() gets Client back by shifting right 32 and
// gets 5 by truncating to 32 bits. Stdin and Signals use unit 0.
std::uint64_t tag(Kind kind, std::uint32_t unit = 0) {
    return std::uint64_t{kind} << 32 | unit;
}

// A unit's socket state, kept at the same index as its PlantUnit in units_. `scheduled` is the
// time of the unit's pair in due_, so that reschedule() can erase exactly that pair before
// inserting a new one.
struct Endpoint {
    int listenFd = -1;
    int clientFd = -1;
    std::string address;  // HOST:PORT as printed
    ByteArray unsent;     // what the client's socket did not take yet
    bool wantsOut = false;
    std::optional<microseconds> scheduled;  // its entry in the due set
};

// Owns every descriptor it opens except signalFd_. start() must succeed before run() is called.
class Plant {
public:
    Plant(const Options& options, int signalFd, LogLine log)
        : options_(options),
          signalFd_(signalFd),
          log_(log),
          start_(std::chrono::steady_clock::now()) {}

    // Descriptors that were never opened or are already closed hold -1, so a half-finished start()
    // is cleaned up too.
    ~Plant() {
        for (Endpoint& e : endpoints_) {
            if (e.clientFd >= 0) close(e.clientFd);
            if (e.listenFd >= 0) close(e.listenFd);
        }
        if (epoll_ >= 0) close(epoll_);
        if (reserve_ >= 0) close(reserve_);
    }

    // Order matters: the file limit is raised before any socket exists, and the drawer is seeded
    // before the units, so unit K gets the K-th id of the seed. On failure it returns false with
    // `error` set.
    bool start(std::string* error) {
        if (!raiseFileLimit(error)) return false;
        // The seed is logged below, so a random run can be repeated with the same hardware ids by
        // passing that seed.
        const std::uint64_t seed = options_.seed ? *options_.seed : std::random_device{}();
        drawer_ = std::make_unique<HardwareIdDrawer>(seed);
        epoll_ = epoll_create1(EPOLL_CLOEXEC);
        if (epoll_ < 0) {
            *error = std::string("epoll_create1: ") + std::strerror(errno);
            return false;
        }
        // A descriptor kept spare, so that a client can still be accepted
        // and turned away when every other one is taken.
        reserve_ = open("/dev/null", O_RDONLY | O_CLOEXEC);
        // endpoints_ is sized before the loop because listenOn() writes to endpoints_[i].
        const std::size_t n = static_cast<std::size_t>(options_.plant);
        endpoints_.resize(n);
        units_.reserve(n);
        for (std::size_t i = 0; i < n; ++i) {
            const std::uint16_t id = drawer_->next();
            // Each unit's log lines get a 1-based "unit K " prefix.
            units_.emplace_back(options_, id, [this, i](std::string_view t, const std::string& s) {
                log_(t, "unit " + std::to_string(i + 1) + " " + s);
            });
            if (!listenOn(i, error)) return false;
        }
        watch(signalFd_, tag(Signals));
        // Standard input is made non-blocking so that readStdin()'s read cannot stall the loop. If
        // this or the watch fails, the plant runs without commands.
        if (fcntl(STDIN_FILENO, F_SETFL, fcntl(STDIN_FILENO, F_GETFL) | O_NONBLOCK) == 0 &&
            watch(STDIN_FILENO, tag(Stdin))) {
            stdinOpen_ = true;
        }
        // Every unit powers up at the same instant of the plant's clock.
        const microseconds now = clock();
        for (PlantUnit& unit : units_) unit.powerUp(now);
        log_("start:", "plant of " + std::to_string(n) + " units, seed " + std::to_string(seed) +
                           ", " + (options_.rfc2217 ? "RFC 2217" : "raw TCP") + ", station " +
                           std::to_string(options_.station) + ", " +
                           std::to_string(options_.line.baud) + " baud, turnaround " +
                           std::to_string(options_.turnaround.count()) + " ms" +
                           (options_.pacing ? "" : ", no pacing"));
        // Each unit's line is logged first: whoever reads standard output
        // can count on the start-up lines already being in the log.
        std::string lines;
        for (std::size_t i = 0; i < n; ++i) {
            const std::string line = "unit " + std::to_string(i + 1) + " " + endpoints_[i].address +
                                     " hardware_id " + std::to_string(units_[i].hardwareId());
            log_("ready:", line);
            lines += line + "\n";
        }
        // The ready lines go to standard output in one flushed block, after all of them have been
        // logged.
        std::cout << lines << std::flush;
        return true;
    }

    // Each pass waits for socket events or for the earliest due time, whichever comes first. It
    // then handles the events, and then advances every unit whose due time has passed.
    void run() {
        std::vector<epoll_event> events(256);
        while (!stopping_) {
            int timeoutMs = -1;
            if (!due_.empty()) {
                // The wait is in microseconds and is rounded up to whole milliseconds. For
                // example, 1500 µs waits 2 ms, and a time already past gives 0, which polls.
                const auto wait = std::max<long long>(0, (due_.begin()->first - clock()).count());
                timeoutMs = static_cast<int>((wait + 999) / 1000);  // never wake early
            }
            const int count =
                epoll_wait(epoll_, events.data(), static_cast<int>(events.size()), timeoutMs);
            // On EINTR, count is -1, so the event loop is skipped and the due times are still
            // served.
            if (count < 0 && errno != EINTR) {
                log_("error:", std::string("epoll_wait: ") + std::strerror(errno));
                return;
            }
            for (int i = 0; i < count; ++i) {
                const auto kind = static_cast<Kind>(events[i].data.u64 >> 32);
                const auto unit = static_cast<std::uint32_t>(events[i].data.u64);
                switch (kind) {
                    case Listener:
                        accept(unit);
                        break;
                    case Client:
                        // Queued bytes are flushed before new input is read, so what is already
                        // owed leaves ahead of later answers.
                        if (events[i].events & EPOLLOUT) flush(unit);
                        if (events[i].events & (EPOLLIN | EPOLLERR | EPOLLHUP)) readClient(unit);
                        break;
                    case Stdin:
                        readStdin();
                        break;
                    case Signals:
                        readSignals();
                        break;
                }
            }
            const microseconds now = clock();
            // advance() reschedules the unit, which removes its pair or moves it. Each pass
            // therefore takes whatever is earliest now.
            while (!due_.empty() && due_.begin()->first <= now) {
                const std::uint32_t unit = due_.begin()->second;
                advance(unit, now);
            }
        }
        log_("stop:", "signal received, shutting down");
    }

private:
    // Microseconds since construction on the steady clock: the injected time that every PlantUnit
    // works on. Changes to the wall clock do not move it.
    microseconds clock() const {
        return std::chrono::duration_cast<microseconds>(std::chrono::steady_clock::now() - start_);
    }

    // Two descriptors per unit plus the fixed ones; for example, 1000 units need 2016. Only the
    // soft limit is raised, and only up to `need`. It fails if the hard limit is lower.
    bool raiseFileLimit(std::string* error) {
        const rlim_t need = 2 * static_cast<rlim_t>(options_.plant) + kFixedDescriptors;
        rlimit limit{};
        if (getrlimit(RLIMIT_NOFILE, &limit) != 0) {
            *error = std::string("getrlimit: ") + std::strerror(errno);
            return false;
        }
        // RLIM_INFINITY means no limit, so nothing needs raising.
        if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < need) {
            if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < need) {
                *error = "--plant " + std::to_string(options_.plant) + " needs " +
                         std::to_string(need) +
                         " file descriptors (a port and a client per unit); the hard limit of "
                         "open files is " +
                         std::to_string(limit.rlim_max) + " (ulimit -Hn)";
                return false;
            }
            limit.rlim_cur = need;
            if (setrlimit(RLIMIT_NOFILE, &limit) != 0) {
                *error = "raising the limit of open files to " + std::to_string(need) + ": " +
                         std::strerror(errno);
                return false;
            }
        }
        return true;
    }

    bool watch(int fd, std::uint64_t data, std::uint32_t events = EPOLLIN) {
        epoll_event ev{};
        ev.events = events;
        ev.data.u64 = data;
        return epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &ev) == 0;
    }

    bool listenOn(std::size_t i, std::string* error) {
        // Port 0 gives every unit an ephemeral port. Otherwise the ports are consecutive: with
        // 5000, unit 3 listens on 5002.
        const int port = options_.listenPort == 0 ? 0 : options_.listenPort + static_cast<int>(i);
        sockaddr_storage address{};
        socklen_t size = 0;
        bool six = false;
        // The host must be a numeric IPv4 or IPv6 address; no name lookup is done.
        if (auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
            inet_pton(AF_INET, options_.listenHost.c_str(), &v4->sin_addr) == 1) {
            v4->sin_family = AF_INET;
            v4->sin_port = htons(static_cast<std::uint16_t>(port));
            size = sizeof *v4;
        } else if (auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
                   inet_pton(AF_INET6, options_.listenHost.c_str(), &v6->sin6_addr) == 1) {
            v6->sin6_family = AF_INET6;
            v6->sin6_port = htons(static_cast<std::uint16_t>(port));
            size = sizeof *v6;
            six = true;
        } else {
            *error = "--listen: '" + options_.listenHost + "' is not an IP address";
            return false;
        }
        // An IPv6 address is bracketed so that HOST:PORT stays unambiguous.
        const std::string where = (six ? "[" + options_.listenHost + "]" : options_.listenHost);
        const int fd = socket(address.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            *error = "socket: " + std::string(std::strerror(errno));
            return false;
        }
        // The descriptor is stored before bind, so the destructor closes it if bind or listen
        // fails.
        endpoints_[i].listenFd = fd;
        const int yes = 1;
        // SO_REUSEADDR lets a restarted plant bind ports still held in TIME_WAIT. Its result is
        // not checked.
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        if (bind(fd, reinterpret_cast<const sockaddr*>(&address), size) != 0 ||
            ::listen(fd, 8) != 0) {
            *error = "unit " + std::to_string(i + 1) + ": listening on " + where + ":" +
                     std::to_string(port) + ": " + std::strerror(errno);
            return false;
        }
        sockaddr_storage bound{};
        socklen_t boundSize = sizeof bound;
        // The port actually bound is read back, because with port 0 only the kernel knows it.
        getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &boundSize);
        const int boundPort =
            ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port
                                              : reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
        endpoints_[i].address = where + ":" + std::to_string(boundPort);
        if (!watch(fd, tag(Listener, static_cast<std::uint32_t>(i)))) {
            *error = std::string("epoll_ctl: ") + std::strerror(errno);
            return false;
        }
        return true;
    }

    // Takes one connection per event. The listener is watched level-triggered, so any further
    // pending connection is reported again.
    void accept(std::uint32_t i) {
        Endpoint& e = endpoints_[i];
        int fd = accept4(e.listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0 && (errno == EMFILE || errno == ENFILE) && reserve_ >= 0) {
            // Out of descriptors: take the client with the spare one and
            // close it at once, or the listener stays ready for ever.
            close(reserve_);
            fd = accept4(e.listenFd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) close(fd);
            // The spare descriptor is reopened for the next time. If that open fails, reserve_
            // stays -1 and later exhaustion only returns without accepting.
            reserve_ = open("/dev/null", O_RDONLY | O_CLOEXEC);
            log_("error:", "unit " + std::to_string(i + 1) +
                               ": out of file descriptors, a client was turned away");
            return;
        }
        if (fd < 0) return;
        // sizeof kInUse - 1 leaves out the terminating NUL. The write is best effort, since the
        // connection is closed right after.
        if (e.clientFd >= 0) {
            // One client per port, as a device server without kick-old-user.
            [[maybe_unused]] const auto n = write(fd, kInUse, sizeof kInUse - 1);
            close(fd);
            log_("connect:", "unit " + std::to_string(i + 1) +
                                 ": a second client turned away, the port is in use");
            return;
        }
        const int yes = 1;
        // A reply goes out in one write when it is due; Nagle's wait for an
        // acknowledgement would only delay the second piece of a split one.
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
        e.clientFd = fd;
        e.unsent.clear();
        e.wantsOut = false;
        // Only EPOLLIN at first; flush() adds EPOLLOUT while bytes are waiting.
        watch(fd, tag(Client, i));
        // The unit is told of the connection before reschedule(), so nextDue() reflects the fresh
        // connection state.
        units_[i].connect(clock());
        log_("connect:", "unit " + std::to_string(i + 1) + ": client connected");
        reschedule(i);
    }

    // Returns at once when there is no client. This makes a second call harmless, for example a
    // flush() inside readClient() that has already dropped the client.
    void drop(std::uint32_t i, const std::string& why) {
        Endpoint& e = endpoints_[i];
        if (e.clientFd < 0) return;
        close(e.clientFd);  // leaves the epoll set with it
        e.clientFd = -1;
        e.unsent.clear();
        e.wantsOut = false;
        units_[i].disconnect();
        log_("connect:", "unit " + std::to_string(i + 1) + ": client left (" + why + ")");
        reschedule(i);
    }

    // Reads until EAGAIN. Each chunk goes to the unit with the time it was read, and any Telnet
    // answers are sent at once. The loop rechecks clientFd because send() may drop the client.
    void readClient(std::uint32_t i) {
        Endpoint& e = endpoints_[i];
        std::uint8_t buffer[4096];
        for (;;) {
            if (e.clientFd < 0) return;
            const ssize_t n = read(e.clientFd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && errno == EAGAIN) break;
            // A read of 0 is end of stream ("closed"); any other error is reported by its errno
            // text.
            if (n <= 0) {
                drop(i, n == 0 ? "closed" : std::strerror(errno));
                return;
            }
            const ByteArray owed =
                units_[i].receive({buffer, static_cast<std::size_t>(n)}, clock());
            send(i, owed);
        }
        // The reschedule comes after all chunks, since receive() may have started a frame whose
        // end is a new due time.
        reschedule(i);
    }

    void send(std::uint32_t i, const ByteArray& bytes) {
        Endpoint& e = endpoints_[i];
        if (bytes.empty() || e.clientFd < 0) return;
        e.unsent.insert(e.unsent.end(), bytes.begin(), bytes.end());
        flush(i);
    }

    // Sends as much as the socket takes and erases the sent prefix; EAGAIN leaves the rest queued.
    // EPOLLOUT interest is changed only when `wants` differs from wantsOut, which avoids an
    // epoll_ctl per call.
    void flush(std::uint32_t i) {
        Endpoint& e = endpoints_[i];
        while (!e.unsent.empty() && e.clientFd >= 0) {
            const ssize_t n = ::send(e.clientFd, e.unsent.data(), e.unsent.size(), MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && errno == EAGAIN) break;
            if (n < 0) {
                drop(i, std::strerror(errno));
                return;
            }
            e.unsent.erase(e.unsent.begin(), e.unsent.begin() + n);
        }
        // After drop() the queue is empty and wantsOut is false, so the code below makes no
        // epoll_ctl call on the closed descriptor.
        if (e.unsent.size() > kMaxUnsent) {
            drop(i, "it reads nothing");
            return;
        }
        const bool wants = !e.unsent.empty();
        if (wants != e.wantsOut) {
            epoll_event ev{};
            ev.events = EPOLLIN | (wants ? EPOLLOUT : 0u);
            ev.data.u64 = tag(Client, i);
            epoll_ctl(epoll_, EPOLL_CTL_MOD, e.clientFd, &ev);
            e.wantsOut = wants;
        }
    }

    void advance(std::uint32_t i, microseconds now) {
        const ByteArray bytes = units_[i].advance(now);
        send(i, bytes);
        reschedule(i);
    }

    // due_ is keyed by (time, unit), so units due at the same microsecond coexist. A unit with no
    // due time has no entry at all.
    void reschedule(std::uint32_t i) {
        Endpoint& e = endpoints_[i];
        if (e.scheduled) due_.erase({*e.scheduled, i});
        e.scheduled = units_[i].nextDue();
        if (e.scheduled) due_.insert({*e.scheduled, i});
    }

    // Each byte is a signal number. SIGHUP power-cycles every unit; any other stops the loop after
    // the current pass. Reads at most 16 bytes per event; the rest stay readable for the next
    // wait.
    void readSignals() {
        unsigned char sigs[16];
        const ssize_t n = read(signalFd_, sigs, sizeof sigs);
        for (ssize_t k = 0; k < n; ++k) {
            if (sigs[k] == SIGHUP) {
                log_("power:", "SIGHUP: every unit power-cycled");
                const microseconds now = clock();
                for (std::uint32_t i = 0; i < units_.size(); ++i) {
                    units_[i].powerUp(now);
                    reschedule(i);
                }
            } else {
                stopping_ = true;
            }
        }
    }

    // One read per event. End of stream or an error removes standard input from the epoll set, and
    // the plant keeps running.
    void readStdin() {
        char buffer[4096];
        const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
        if (n <= 0) {
            epoll_ctl(epoll_, EPOLL_CTL_DEL, STDIN_FILENO, nullptr);
            stdinOpen_ = false;
            log_("stdin:", "closed; still running until SIGTERM or SIGINT");
            return;
        }
        // input_ joins lines that are split across reads and reports overlong lines as TooLong
        // items.
        for (const auto& item : input_.feed({buffer, static_cast<std::size_t>(n)})) {
            if (item.kind == CommandInput::Item::Kind::TooLong) {
                log_("error:", "standard input: line longer than " +
                                   std::to_string(CommandInput::kMaxLine) +
                                   " bytes, dropped up to its end");
                continue;
            }
            const PlantCommand command = parsePlantCommand(item.text, units_.size());
            if (command.command.kind == Command::Kind::Invalid) {
                log_("error:", command.command.error);
            } else if (command.command.kind == Command::Kind::Help) {
                std::cerr << usageText();
            } else if (command.unit != 0) {
                const auto i = static_cast<std::uint32_t>(command.unit - 1);
                const auto dump =
                    units_[i].command(command.command, clock(), [this] { return drawer_->next(); });
                // std::endl flushes, so a reader of standard output sees the dump at once.
                if (dump) std::cout << "unit " << command.unit << " " << *dump << std::endl;
                reschedule(i);
            }
        }
    }

    // A reference: the Options must outlive the Plant, as they do inside runPlant().
    const Options& options_;
    int signalFd_;
    LogLine log_;
    std::chrono::steady_clock::time_point start_;
    int epoll_ = -1;
    int reserve_ = -1;
    bool stopping_ = false;
    bool stdinOpen_ = false;
    std::unique_ptr<HardwareIdDrawer> drawer_;
    std::vector<PlantUnit> units_;
    std::vector<Endpoint> endpoints_;
    std::set<std::pair<microseconds, std::uint32_t>> due_;
    CommandInput input_;
};

}  // namespace

// If start() fails, the Plant's destructor closes whatever it had opened before the error is
// printed.
int runPlant(const Options& options, int signalFd, LogLine log) {
    Plant plant(options, signalFd, log);
    std::string error;
    if (!plant.start(&error)) {
        std::cerr << "qm571-sim: " << error << "\n";
        return 1;
    }
    plant.run();
    return 0;
}

}  // namespace qm571sim
