// Ser2netProcess: runs Debian's ser2net, a serial device server nobody here
// wrote, in front of a pseudo-terminal for a test: one RFC 2217 port
// ("telnet(rfc2217)") and one raw TCP port on loopback ports chosen free at
// run time, from a YAML configuration written to a temporary folder.
//
//     SimProcess sim;
//     Ser2netProcess server(sim.ptyPath());
//     ASSERT_TRUE(server.running()) << server.error();
//     qm571ctl --port server.rfc2217Url() get
//
// The constructor returns once both ports listen. stop() and the destructor
// end the server by its process id (SIGTERM, then SIGKILL); start() brings it
// back on the same ports. When ser2net is not installed, running() is false
// and error() says so.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

// The files of ser2net's TLS ports (test_certificates.h makes them): its
// certificate and key, the CA= it is given (a folder ends in "/"), and the
// authdir whose USER/allowed_certs list the client certificates it takes.
struct Ser2netTls {
    std::string cert, key, ca, authdir;
};

class Ser2netProcess {
public:
    // `rawLine`: the line settings ser2net keeps on the raw port, in its
    // notation (e.g. "9600n82"); the RFC 2217 port starts at 9600n82 too.
    // With `tls`, two more ports: RFC 2217 inside TLS and raw TCP inside TLS,
    // both asking for a client certificate.
    explicit Ser2netProcess(std::string device, std::string rawLine = "9600n82",
                            std::optional<Ser2netTls> tls = std::nullopt);
    ~Ser2netProcess();
    Ser2netProcess(const Ser2netProcess&) = delete;
    Ser2netProcess& operator=(const Ser2netProcess&) = delete;

    static bool installed();

    bool start();
    void stop();
    bool running() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    std::string error() const { return error_; }
    // What ser2net wrote to its standard output and error.
    std::string log() const;

    int rfc2217Port() const { return rfcPort_; }
    int rawPort() const { return rawPort_; }
    std::string rfc2217Url() const { return "rfc2217://127.0.0.1:" + std::to_string(rfcPort_); }
    std::string rawUrl() const { return "socket://127.0.0.1:" + std::to_string(rawPort_); }
    std::string rfc2217TlsUrl() const {
        return "rfc2217+tls://127.0.0.1:" + std::to_string(rfcTlsPort_);
    }
    std::string rawTlsUrl() const {
        return "socket+tls://127.0.0.1:" + std::to_string(rawTlsPort_);
    }

private:
    std::string device_, rawLine_, dir_, error_;
    std::optional<Ser2netTls> tls_;
    int rfcPort_ = 0, rawPort_ = 0, rfcTlsPort_ = 0, rawTlsPort_ = 0;
    pid_t pid_ = -1;
};

// A TCP port on 127.0.0.1 that nothing listens on right now.
int FreeLoopbackPort();
// True while something listens on TCP port `port` (read from /proc/net/tcp,
// so nothing connects to find out).
bool Listening(int port);
