/*
 * Runs ser2net as a child process on a YAML configuration it writes, and waits until the server
 * accepts connections. The constructor makes a temporary folder, picks distinct free loopback
 * ports (two per device, two more with TLS) and calls start(), which writes the configuration,
 * spawns ser2net with its output going to a log file, and polls /proc/net/tcp until every port
 * listens. stop() signals and reaps the process; since the port numbers stay in members, a later
 * start() comes back on the same ports. The destructor stops the process and removes the files and
 * the folder.
 */
#include "ser2net_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>
#include <tuple>

extern char** environ;

namespace {

// A fixed path: installed() checks that this file is executable, and no search of PATH is made.
const char* const kSer2net = "/usr/sbin/ser2net";

// A missing or unreadable file gives an empty string.
std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

int FreeLoopbackPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return 0;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = 0;
    // Any failure of socket, bind or getsockname yields 0, which callers treat as no port.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    ::close(fd);
    return port;
}

bool Listening(int port) {
    // Lines "sl local_address rem_address st ...": address as HEX:HEXPORT,
    // state 0A is LISTEN.
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        // The first line of each table is its column header and is skipped.
        std::getline(in, line);
        while (std::getline(in, line)) {
            std::istringstream f(line);
            std::string sl, local, remote, state;
            f >> sl >> local >> remote >> state;
            // rfind, not find, because an IPv6 address holds no colon of its own here but the port
            // always follows the last one; "0100007F:1F90" gives hex 1F90, port 8080.
            const auto colon = local.rfind(':');
            if (colon == std::string::npos || state != "0A") continue;
            if (std::strtol(local.c_str() + colon + 1, nullptr, 16) == port) return true;
        }
    }
    return false;
}

bool Ser2netProcess::installed() {
    return ::access(kSer2net, X_OK) == 0;
}

Ser2netProcess::Ser2netProcess(std::string device, std::string rawLine,
                               std::optional<Ser2netTls> tls)
    : Ser2netProcess(std::vector<std::string>{std::move(device)}, std::move(rawLine),
                     std::move(tls)) {}

Ser2netProcess::Ser2netProcess(std::vector<std::string> devices, std::string rawLine,
                               std::optional<Ser2netTls> tls)
    : devices_(std::move(devices)), rawLine_(std::move(rawLine)), tls_(std::move(tls)) {
    const char* tmp = std::getenv("TMPDIR");
    // TMPDIR is used when set and not empty, otherwise /tmp; mkdtemp replaces the XXXXXX in place,
    // so `pattern` then holds the created folder's path.
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/qm571-ser2net.XXXXXX";
    // Without a folder dir_ stays empty, start() is never called, running() is false and error()
    // gives this message.
    if (!mkdtemp(pattern.data())) {
        error_ = "cannot make a temporary folder";
        return;
    }
    dir_ = pattern;
    // Two ports per device, all different.
    std::vector<int> taken;
    // The kernel may hand out the same free port twice, since each probe socket is closed before
    // the next; the loop retries until the port is nonzero and new, e.g. six distinct ports for
    // two devices with TLS.
    const auto fresh = [&] {
        int port = 0;
        do port = FreeLoopbackPort();
        while (port == 0 || std::find(taken.begin(), taken.end(), port) != taken.end());
        taken.push_back(port);
        return port;
    };
    // The RFC 2217 and raw ports at index i both belong to devices_[i].
    for (std::size_t i = 0; i < devices_.size(); ++i) {
        rfcPorts_.push_back(fresh());
        rawPorts_.push_back(fresh());
    }
    if (tls_) {
        rfcTlsPort_ = fresh();
        rawTlsPort_ = fresh();
    }
    start();
}

Ser2netProcess::~Ser2netProcess() {
    stop();
    if (!dir_.empty()) {
        for (const char* f : {"/ser2net.yaml", "/ser2net.log", "/ser2net.pid"})
            ::unlink((dir_ + f).c_str());
        ::rmdir(dir_.c_str());
    }
}

std::string Ser2netProcess::log() const {
    return dir_.empty() ? std::string() : readFile(dir_ + "/ser2net.log");
}

bool Ser2netProcess::start() {
    // When already running, true without a second process; with no folder, false, error_ already
    // saying why.
    if (pid_ > 0 || dir_.empty()) return pid_ > 0;
    if (!installed()) {
        error_ = std::string(kSer2net) + " is not installed (Debian package ser2net)";
        return false;
    }
    // "local": no modem-control lines (a pseudo-terminal has none);
    // "nodelay" and no chardelay: an answer's bytes are passed on as they
    // come, not held back for the client's acknowledgement or more bytes.
    // No "kickolduser", as advised to integrators: a second client is turned
    // away rather than breaking the first one's run.
    std::ofstream yaml(dir_ + "/ser2net.yaml");
    yaml << "%YAML 1.1\n---\n";
    for (std::size_t i = 0; i < devices_.size(); ++i) {
        // The first device's anchors have no suffix and later ones get their index: three devices
        // give rfc2217, rfc22171 and rfc22172.
        const std::string n = i == 0 ? std::string() : std::to_string(i);
        yaml << "connection: &rfc2217" << n << "\n"
             << "  accepter: telnet(rfc2217),tcp(nodelay),127.0.0.1," << rfcPorts_[i] << "\n"
             << "  connector: serialdev," << devices_[i] << ",9600n82,local\n"
             << "  options:\n    chardelay: false\n"
             << "connection: &raw" << n << "\n"
             << "  accepter: tcp(nodelay),127.0.0.1," << rawPorts_[i] << "\n"
             << "  connector: serialdev," << devices_[i] << "," << rawLine_ << ",local\n"
             << "  options:\n    chardelay: false\n";
    }
    if (tls_) {
        // gensio's ssl with clientauth: a client certificate is taken when it
        // is in AUTHDIR/CN/allowed_certs.
        const std::string ssl =
            "ssl(key=" + tls_->key + ",cert=" + tls_->cert + ",CA=" + tls_->ca + ",clientauth)";
        // Both TLS ports serve the first device only, at 9600n82 whatever `rawLine` says.
        for (const auto& [name, filter, port] :
             {std::tuple{"rfc2217tls", "telnet(rfc2217),", rfcTlsPort_},
              std::tuple{"rawtls", "", rawTlsPort_}})
            yaml << "connection: &" << name << "\n"
                 << "  accepter: " << filter << ssl << ",tcp(nodelay),127.0.0.1," << port << "\n"
                 << "  connector: serialdev," << devices_[0] << ",9600n82,local\n"
                 << "  options:\n    chardelay: false\n"
                 << "    authdir: " << tls_->authdir << "\n";
    }
    // Closing flushes the configuration before ser2net reads it.
    yaml.close();
    const std::string config = dir_ + "/ser2net.yaml", pidFile = dir_ + "/ser2net.pid",
                      logFile = dir_ + "/ser2net.log";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard input is /dev/null; output is appended to the log, and descriptor 2 is duplicated
    // from 1 so errors land in the same file that log() reads.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                     0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    // -n: stay in the foreground, so the process id is ser2net's; -u: no
    // UUCP lock files.
    const char* argv[] = {kSer2net,        "-n", "-u",           "-P",
                          pidFile.c_str(), "-c", config.c_str(), nullptr};
    pid_t pid = -1;
    // posix_spawn returns its error number instead of setting errno, hence strerror(rc) below.
    const int rc =
        posix_spawn(&pid, kSer2net, &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        error_ = std::string("cannot start ser2net: ") + std::strerror(rc);
        return false;
    }
    pid_ = pid;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    const auto allListening = [&] {
        for (std::size_t i = 0; i < devices_.size(); ++i)
            if (!Listening(rfcPorts_[i]) || !Listening(rawPorts_[i])) return false;
        return !tls_ || (Listening(rfcTlsPort_) && Listening(rawTlsPort_));
    };
    // Polls every 20 ms for up to 10 s until every configured port listens.
    while (!allListening()) {
        int status = 0;
        // If ser2net has already exited it is reaped here and pid_ cleared, so stop() later has
        // nothing to do.
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            error_ = "ser2net ended at start:\n" + log();
            return false;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            // stop() kills and reaps the process before the error is recorded, so no child is left
            // behind.
            stop();
            error_ = "ser2net did not listen within 10 s:\n" + log();
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

void Ser2netProcess::stop() {
    // Without a live child this does nothing, so the destructor may call it after an earlier
    // stop() or a failed start.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    int status = 0;
    // After SIGTERM the exit is polled every 10 ms for up to 5 s; then SIGKILL and a blocking
    // wait, which always reaps the child.
    while (::waitpid(pid_, &status, WNOHANG) != pid_) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // With pid_ cleared, running() is false and start() spawns anew on the same ports.
    pid_ = -1;
    // Its ports are free once the process is gone.
}
