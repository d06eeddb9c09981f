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
// With several devices (the units of a plant behind one server), each gets
// its own RFC 2217 and raw port: rfc2217Url(i), rawUrl(i).
//
// The constructor returns once every port listens. stop() and the destructor
// end the server by its process id (SIGTERM, then SIGKILL); start() brings it
// back on the same ports. When ser2net is not installed, running() is false
// and error() says so.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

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
    // With `tls`, two more ports for the first device: RFC 2217 inside TLS
    // and raw TCP inside TLS, both asking for a client certificate.
    explicit Ser2netProcess(std::string device, std::string rawLine = "9600n82",
                            std::optional<Ser2netTls> tls = std::nullopt);
    explicit Ser2netProcess(std::vector<std::string> devices, std::string rawLine = "9600n82",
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

    int rfc2217Port(std::size_t i = 0) const { return rfcPorts_.at(i); }
    int rawPort(std::size_t i = 0) const { return rawPorts_.at(i); }
    std::string rfc2217Url(std::size_t i = 0) const {
        return "rfc2217://127.0.0.1:" + std::to_string(rfc2217Port(i));
    }
    std::string rawUrl(std::size_t i = 0) const {
        return "socket://127.0.0.1:" + std::to_string(rawPort(i));
    }
    std::string rfc2217TlsUrl() const {
        return "rfc2217+tls://127.0.0.1:" + std::to_string(rfcTlsPort_);
    }
    std::string rawTlsUrl() const {
        return "socket+tls://127.0.0.1:" + std::to_string(rawTlsPort_);
    }

private:
    std::vector<std::string> devices_;
    std::string rawLine_, dir_, error_;
    std::vector<int> rfcPorts_, rawPorts_;
    std::optional<Ser2netTls> tls_;
    int rfcTlsPort_ = 0, rawTlsPort_ = 0;
    pid_t pid_ = -1;
};

// A TCP port on 127.0.0.1 that nothing listens on right now.
int FreeLoopbackPort();
// True while something listens on TCP port `port` (read from /proc/net/tcp,
// so nothing connects to find out).
bool Listening(int port);

// In a test: skipped where ser2net is not installed, failed where the
// fixture `s` (anything with problem(), empty when ready) did not start.
#define ASSERT_SERVER(s)                                                              \
    do {                                                                              \
        if (!Ser2netProcess::installed()) GTEST_SKIP() << "ser2net is not installed"; \
        ASSERT_EQ((s).problem(), "");                                                 \
    } while (0)
