// A scripted device server for link tests: a plain socket on a free loopback
// port, accepting one connection and running a script on it on a thread of
// its own, so that a link's blocking waits meet a peer that answers (or
// pointedly does not). Pure POSIX, no Qt.
//
//     ScriptedServer server([](int fd) { ReadSome(fd, 15); WriteAll(fd, kTelnetAgree); });
//     auto link = MakeLink(QString::fromStdString(server.url("rfc2217")));
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

class ScriptedServer {
public:
    using Bytes = std::vector<std::uint8_t>;
    // `receiveBuffer`: the accepted socket's SO_RCVBUF, 0 for the system's.
    explicit ScriptedServer(std::function<void(int fd)> script, int receiveBuffer = 0);
    // Takes connection after connection, one at a time, until destroyed:
    // `script` gets each with its number, 0 first; the connection is closed
    // when the script returns.
    struct EveryConnection {};
    ScriptedServer(std::function<void(int fd, int n)> script, EveryConnection);
    // Ends the script's blocking calls (its connection is shut down) and waits for it.
    ~ScriptedServer();
    ScriptedServer(const ScriptedServer&) = delete;
    ScriptedServer& operator=(const ScriptedServer&) = delete;

    std::string url(const char* scheme) const;
    // True once the destructor runs: a script that loops checks it.
    bool stopping() const { return stopping_; }

private:
    void listen(int receiveBuffer);
    int listen_ = -1;
    std::atomic<int> conn_{-1};
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

// Reads until `n` bytes came or the peer closed.
ScriptedServer::Bytes ReadSome(int fd, std::size_t n);
// Writes all of `b`; false when the peer is gone.
bool WriteAll(int fd, const ScriptedServer::Bytes& b);

// What ser2net answers to the Telnet client's opening requests: WILL and DO
// BINARY, WILL and DO SUPPRESS-GO-AHEAD, DO COM-PORT-OPTION.
extern const ScriptedServer::Bytes kTelnetAgree;
// The length of the client's opening requests.
constexpr std::size_t kTelnetOpeningBytes = 15;

// After the negotiation, requests for every option, over and over, reading
// nothing, until the peer or the server goes: the hostile server. Counts
// the bytes it got sent in `sent` when given.
void StormOfRequests(ScriptedServer& server, int fd, std::atomic<long>* sent = nullptr);
