/*
 * Serves a loopback TCP port, bound before the constructor returns so that url() is valid at once,
 * and runs the test's script on each accepted connection in one thread. The served descriptor sits
 * in an atomic so that the destructor, from another thread, can shut it down and wake a script
 * blocked in read or send; shutting down the listening socket ends a pending accept the same way.
 */
#include "scripted_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

ScriptedServer::ScriptedServer(std::function<void(int fd)> script, int receiveBuffer) {
    listen(receiveBuffer);
    // A single accept: once the script returns the thread ends, and any later client is never
    // accepted.
    thread_ = std::thread([this, script] {
        const int fd = ::accept(listen_, nullptr, nullptr);
        if (fd < 0) return;
        conn_ = fd;
        script(fd);
        conn_ = -1;
        ::close(fd);
    });
}

ScriptedServer::ScriptedServer(std::function<void(int fd, int n)> script, EveryConnection) {
    listen(0);
    thread_ = std::thread([this, script] {
        for (int n = 0; !stopping_; ++n) {
            const int fd = ::accept(listen_, nullptr, nullptr);
            // The destructor's shutdown of the listening socket makes accept fail here, which ends
            // the loop even while no client is connecting.
            if (fd < 0) return;
            conn_ = fd;
            script(fd, n);
            conn_ = -1;
            ::close(fd);
        }
    });
}

void ScriptedServer::listen(int receiveBuffer) {
    listen_ = ::socket(AF_INET, SOCK_STREAM, 0);
    if (receiveBuffer > 0)  // inherited by the accepted socket
        ::setsockopt(listen_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    // The port is left at 0 so the kernel picks a free one; getsockname reads it back into port_.
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    ::listen(listen_, 1);
}

ScriptedServer::~ScriptedServer() {
    stopping_ = true;
    ::shutdown(listen_, SHUT_RDWR);
    // conn_ is read once so that the check and the shutdown use the same descriptor even if the
    // thread clears conn_ in between.
    const int fd = conn_;
    if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
    // The thread is joined before the listening socket is closed, so its accept never runs on a
    // closed descriptor.
    thread_.join();
    ::close(listen_);
}

std::string ScriptedServer::url(const char* scheme) const {
    return std::string(scheme) + "://127.0.0.1:" + std::to_string(port_);
}

ScriptedServer::Bytes ReadSome(int fd, std::size_t n) {
    ScriptedServer::Bytes out;
    std::uint8_t buf[256];
    while (out.size() < n) {
        // Each read is capped at what is still wanted, so no byte past `n` is taken from the
        // stream: with n = 15, later bytes stay for the next call.
        const ssize_t got = ::read(fd, buf, std::min(sizeof buf, n - out.size()));
        if (got <= 0) break;
        out.insert(out.end(), buf, buf + got);
    }
    return out;
}

bool WriteAll(int fd, const ScriptedServer::Bytes& b) {
    std::size_t at = 0;
    while (at < b.size()) {
        // MSG_NOSIGNAL makes a closed peer return an error instead of raising SIGPIPE in the test
        // process.
        const ssize_t n = ::send(fd, b.data() + at, b.size() - at, MSG_NOSIGNAL);
        if (n <= 0) return false;
        at += static_cast<std::size_t>(n);
    }
    return true;
}

namespace {
constexpr std::uint8_t kIac = 255, kWill = 251, kWont = 252, kDo = 253, kDont = 254, kSb = 250,
                       kSe = 240, kComPort = 44, kBinary = 0, kSga = 3;
}  // namespace

const ScriptedServer::Bytes kTelnetAgree{kIac, kWill, kBinary, kIac, kDo,  kBinary, kIac,    kWill,
                                         kSga, kIac,  kDo,     kSga, kIac, kDo,     kComPort};

void StormOfRequests(ScriptedServer& server, int fd, std::atomic<long>* sent) {
    ReadSome(fd, kTelnetOpeningBytes);
    WriteAll(fd, kTelnetAgree);
    // Every option asked for, refused, and asked for again, both sides.
    ScriptedServer::Bytes round;
    // 256 options, 6 verbs, 3 bytes each: 4608 bytes, plus the 7-byte notification, 4615 bytes per
    // round.
    for (int option = 0; option < 256; ++option)
        for (const std::uint8_t verb : {kWill, kDo, kWont, kDont, kWill, kDo})
            round.insert(round.end(), {kIac, verb, static_cast<std::uint8_t>(option)});
    // And a COM-PORT notification, as a server sends when nobody asked.
    round.insert(round.end(), {kIac, kSb, kComPort, 106, 0x60, kIac, kSe});
    // WriteAll blocks once the peer stops reading, so the loop ends only when the connection is
    // shut down or the peer closes; `sent` grows by whole rounds only.
    while (!server.stopping() && WriteAll(fd, round))
        if (sent) *sent += static_cast<long>(round.size());
}
