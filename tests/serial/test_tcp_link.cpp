// The device-server links against a scripted server on loopback: a plain
// socket on a thread of its own, so that the link's blocking waits meet a
// peer that answers (or pointedly does not).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <atomic>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

#include "link.h"
#include "telnet.h"

using namespace telnet;

namespace {

// Accepts one connection on a free loopback port and runs `script` on it.
class ScriptedServer {
public:
    explicit ScriptedServer(std::function<void(int fd)> script) {
        listen_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        ::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        ::listen(listen_, 1);
        thread_ = std::thread([this, script] {
            const int fd = ::accept(listen_, nullptr, nullptr);
            if (fd < 0) return;
            script(fd);
            ::close(fd);
        });
    }
    ~ScriptedServer() {
        ::shutdown(listen_, SHUT_RDWR);
        thread_.join();
        ::close(listen_);
    }
    QString url(const char* scheme) const {
        return QString("%1://127.0.0.1:%2").arg(scheme).arg(port_);
    }

private:
    int listen_ = -1;
    int port_ = 0;
    std::thread thread_;
};

// Reads until `n` bytes came or the peer closed.
Bytes readSome(int fd, std::size_t n) {
    Bytes out;
    std::uint8_t buf[256];
    while (out.size() < n) {
        const ssize_t got = ::read(fd, buf, std::min(sizeof buf, n - out.size()));
        if (got <= 0) break;
        out.insert(out.end(), buf, buf + got);
    }
    return out;
}

void writeAll(int fd, const Bytes& b) {
    std::size_t at = 0;
    while (at < b.size()) {
        const ssize_t n = ::send(fd, b.data() + at, b.size() - at, MSG_NOSIGNAL);
        if (n <= 0) return;
        at += static_cast<std::size_t>(n);
    }
}

// The answers ser2net gives to the client's opening requests.
const Bytes kAgree{IAC, WILL, OptBinary,          IAC, DO, OptBinary, IAC, WILL, OptSuppressGoAhead,
                   IAC, DO,   OptSuppressGoAhead, IAC, DO, OptComPort};
constexpr std::size_t kOpeningBytes = 15;

void app() {
    static int argc = 1;
    static char name[] = "test_tcp_link";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
}

}  // namespace

TEST(TcpLink, ServerThatNeverAnswersTheNegotiationFailsTheOpenInBoundedTime) {
    app();
    std::atomic<bool> done{false};
    ScriptedServer server([&](int fd) {
        readSome(fd, kOpeningBytes);
        while (!done) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    });
    auto link = MakeLink(server.url("rfc2217"));
    Link::OpenError error{};
    QString why;
    QElapsedTimer t;
    t.start();
    EXPECT_FALSE(link->open(error, why));
    done = true;
    EXPECT_GE(t.elapsed(), 1900);
    EXPECT_LT(t.elapsed(), 3000);
    EXPECT_TRUE(why.contains("did not answer the Telnet negotiation")) << why.toStdString();
}

TEST(TcpLink, NobodyListeningFailsAtOnceAndABadUrlNeverConnects) {
    app();
    for (const QString& name : {QString("rfc2217://127.0.0.1:1"), QString("socket://127.0.0.1:1"),
                                QString("socket://[::1:1")}) {
        auto link = MakeLink(name);
        Link::OpenError error{};
        QString why;
        QElapsedTimer t;
        t.start();
        EXPECT_FALSE(link->open(error, why)) << name.toStdString();
        EXPECT_LT(t.elapsed(), 1000) << name.toStdString();
        EXPECT_FALSE(why.isEmpty());
    }
}

TEST(TcpLink, Rfc2217DataBothWaysAndSettingsWithoutAcknowledgementGoOn) {
    app();
    Bytes fromClient;
    std::optional<ScriptedServer> server;
    server.emplace([&](int fd) {
        readSome(fd, kOpeningBytes);
        writeAll(fd, kAgree);
        // The five settings: 10 + 7 + 7 + 7 + 7 bytes; no acknowledgement.
        fromClient = readSome(fd, 38);
        // A line-state notification in the middle of data, and a doubled 0xFF.
        writeAll(fd, {0x01, IAC, SB, OptComPort, 106, 0x60, IAC, SE, IAC, IAC, 0x0D});
        const Bytes frame = readSome(fd, 3);
        fromClient.insert(fromClient.end(), frame.begin(), frame.end());
    });
    auto link = MakeLink(server->url("rfc2217"));
    Link::OpenError error{};
    QString why;
    ASSERT_TRUE(link->open(error, why)) << why.toStdString();
    EXPECT_TRUE(link->remote());
    EXPECT_FALSE(link->fixedRate());
    LinkSettings s;
    s.rate = 19200;
    s.parity = LinkSettings::Even;
    s.stopBits = 1;
    QElapsedTimer t;
    t.start();
    EXPECT_TRUE(link->setLine(s, why)) << why.toStdString();
    EXPECT_GE(t.elapsed(), 900) << "waits for the acknowledgements";
    EXPECT_LT(t.elapsed(), 2000) << "but not for ever";
    QIODevice& io = link->io();
    Bytes got;
    while (got.size() < 3 && io.waitForReadyRead(2000)) {
        const QByteArray b = io.readAll();
        got.insert(got.end(), b.begin(), b.end());
    }
    EXPECT_EQ(got, (Bytes{0x01, 0xFF, 0x0D}));
    const char frame[] = {'\xFF', '\x0D'};
    io.write(frame, 2);
    io.waitForBytesWritten(1000);
    server.reset();  // the script has read the frame
    link->close();
    Bytes expected;
    for (const Bytes& r :
         {ComPortRequest(SetBaudRate, BaudValue(19200)), ComPortRequest(SetDataSize, {8}),
          ComPortRequest(SetParity, {ParityEven}), ComPortRequest(SetStopSize, {Stop1}),
          ComPortRequest(SetControl, {kControlNoFlow})})
        expected.insert(expected.end(), r.begin(), r.end());
    expected.insert(expected.end(), {0xFF, 0xFF, 0x0D});
    EXPECT_EQ(fromClient, expected);
}

TEST(TcpLink, AFloodingServerIsHeldToTheInputBound) {
    app();
    std::atomic<bool> done{false};
    ScriptedServer server([&](int fd) {
        readSome(fd, kOpeningBytes);
        writeAll(fd, kAgree);
        const Bytes chunk(65536, 0x55);
        for (int i = 0; i < 16 && !done; ++i) writeAll(fd, chunk);  // 1 MiB, as far as it goes
    });
    auto link = MakeLink(server.url("rfc2217"));
    Link::OpenError error{};
    QString why;
    ASSERT_TRUE(link->open(error, why)) << why.toStdString();
    QIODevice& io = link->io();
    for (int i = 0; i < 50; ++i) {
        io.waitForReadyRead(20);
        EXPECT_LE(io.bytesAvailable(), Link::kInputQueueBytes);
    }
    // Taken, the queue fills again from what waited: the link is not deaf.
    EXPECT_GT(io.readAll().size(), Link::kInputQueueBytes / 2);
    EXPECT_TRUE(io.waitForReadyRead(2000));
    EXPECT_GT(io.bytesAvailable(), 0);
    EXPECT_LE(io.bytesAvailable(), Link::kInputQueueBytes);
    done = true;
    link->close();
}
