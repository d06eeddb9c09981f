// The device-server links against a scripted server on loopback
// (scripted_server.h).
#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/socket.h>
#if defined(__SANITIZE_ADDRESS__)
// The address sanitizer's runtime (GCC ships no header for it).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <atomic>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

#include "scripted_server.h"
#include "serial/ccomm.h"
#include "serial/link.h"
#include "serial/qt_sio.h"
#include "serial/qt_timer.h"
#include "serial/tcp_link.h"
#include "serial/telnet.h"

using namespace qm571;

using namespace telnet;

namespace {

QString Url(const ScriptedServer& server, const char* scheme) {
    return QString::fromStdString(server.url(scheme));
}

const ByteArray& kAgree = kTelnetAgree;
constexpr std::size_t kOpeningBytes = kTelnetOpeningBytes;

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
        ReadSome(fd, kOpeningBytes);
        while (!done) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    });
    auto link = MakeLink(Url(server, "rfc2217"));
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

// A TLS port whose server takes the connection but never answers the
// handshake (a plain port named +tls, or a server that hangs): the open
// fails within the connect time-out, the handshake included, for both
// schemes.
TEST(TcpLink, TlsHandshakeIsBoundedByTheConnectTimeout) {
    app();
    for (const char* scheme : {"rfc2217+tls", "socket+tls"}) {
        SCOPED_TRACE(scheme);
        std::atomic<bool> done{false};
        ScriptedServer server([&](int fd) {
            ReadSome(fd, 1);  // the ClientHello's first byte; nothing back
            while (!done) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        });
        auto link = MakeLink(Url(server, scheme));
        Link::OpenError error{};
        QString why;
        QElapsedTimer t;
        t.start();
        EXPECT_FALSE(link->open(error, why));
        done = true;
        EXPECT_GE(t.elapsed(), Link::kConnectTimeoutMs - 100);
        EXPECT_LT(t.elapsed(), Link::kConnectTimeoutMs + 500);
        EXPECT_TRUE(why.contains("no TLS handshake within 3000 ms")) << why.toStdString();
    }
}

TEST(TcpLink, Rfc2217DataBothWaysAndSettingsWithoutAcknowledgementGoOn) {
    app();
    ByteArray fromClient;
    std::optional<ScriptedServer> server;
    server.emplace([&](int fd) {
        ReadSome(fd, kOpeningBytes);
        WriteAll(fd, kAgree);
        // The five settings: 10 + 7 + 7 + 7 + 7 bytes; no acknowledgement.
        fromClient = ReadSome(fd, 38);
        // A line-state notification in the middle of data, and a doubled 0xFF.
        WriteAll(fd, {0x01, IAC, SB, OptComPort, 106, 0x60, IAC, SE, IAC, IAC, 0x0D});
        const ByteArray frame = ReadSome(fd, 3);
        fromClient.insert(fromClient.end(), frame.begin(), frame.end());
    });
    auto link = MakeLink(Url(*server, "rfc2217"));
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
    ByteArray got;
    while (got.size() < 3 && io.waitForReadyRead(2000)) {
        const QByteArray b = io.readAll();
        got.insert(got.end(), b.begin(), b.end());
    }
    EXPECT_EQ(got, (ByteArray{0x01, 0xFF, 0x0D}));
    const char frame[] = {'\xFF', '\x0D'};
    io.write(frame, 2);
    io.waitForBytesWritten(1000);
    server.reset();  // the script has read the frame
    link->close();
    ByteArray expected;
    for (const ByteArray& r :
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
        ReadSome(fd, kOpeningBytes);
        WriteAll(fd, kAgree);
        ReadSome(fd, 1);  // the client's first byte: a request
        const ByteArray chunk(65536, 0x55);
        for (int i = 0; i < 16 && !done; ++i) WriteAll(fd, chunk);  // 1 MiB, as far as it goes
    });
    auto link = MakeLink(Url(server, "rfc2217"));
    Link::OpenError error{};
    QString why;
    ASSERT_TRUE(link->open(error, why)) << why.toStdString();
    QIODevice& io = link->io();
    io.write("\x01", 1);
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

namespace {

// Bytes the heap holds for the program now. Resident memory would count
// the address sanitizer's quarantine of freed blocks too.
long LiveHeapBytes() {
#if defined(__SANITIZE_ADDRESS__)
    return static_cast<long>(__sanitizer_get_current_allocated_bytes());
#else
    return static_cast<long>(mallinfo2().uordblks);
#endif
}

constexpr long kFewMiB = 4L << 20;

}  // namespace

// A server that negotiates, then asks for every option without end and never
// reads: the link answers each request once, so nothing piles up to be sent
// (16 MiB of requests would draw 10 MiB of replies otherwise, more than the
// kernel's buffers hold), and it goes on carrying frames meanwhile.
TEST(TcpLink, AStormOfRequestsFromAServerThatNeverReadsCostsNoMemory) {
    app();
    std::atomic<long> sent{0};
    ScriptedServer server([&](int fd) { StormOfRequests(server, fd, &sent); }, 4096);
    auto link = MakeLink(Url(server, "rfc2217"));
    Link::OpenError error{};
    QString why;
    ASSERT_TRUE(link->open(error, why)) << why.toStdString();
    const long before = LiveHeapBytes();
    QIODevice& io = link->io();
    QElapsedTimer t;
    t.start();
    qint64 mostWaiting = 0;
    while (sent < (16L << 20) && t.elapsed() < 30000 && link->isOpen()) {
        io.write("\x01\x03\x00\x00\x00\x01\x84\x0A", 8);
        for (int i = 0; i < 5; ++i) io.waitForReadyRead(20);
        mostWaiting = std::max(mostWaiting, io.bytesToWrite());
    }
    EXPECT_GE(sent, 16L << 20) << "the link took the storm in";
    EXPECT_TRUE(link->isOpen()) << "a few frames fit in what the kernel holds";
    EXPECT_LE(mostWaiting, kOutgoingQueueBytes);
    EXPECT_LT(LiveHeapBytes() - before, kFewMiB);
    link->close();
}

// A server that takes nothing: what waits to be sent stays under its bound,
// and once that is reached the connection is closed with a message.
TEST(TcpLink, AServerThatReadsNothingIsClosedWithAMessage) {
    app();
    ScriptedServer server(
        [&](int fd) {
            ReadSome(fd, kOpeningBytes);
            WriteAll(fd, kAgree);
            while (!server.stopping()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        },
        4096);
    auto link = MakeLink(Url(server, "rfc2217"));
    QString lost;
    link->onLost = [&](const QString& why) { lost = why; };
    Link::OpenError error{};
    QString why;
    ASSERT_TRUE(link->open(error, why)) << why.toStdString();
    QIODevice& io = link->io();
    const QByteArray chunk(4096, '\x55');
    qint64 mostWaiting = 0, written = 0;
    QElapsedTimer t;
    t.start();
    while (lost.isEmpty() && written < (64 << 20) && t.elapsed() < 20000) {
        if (io.write(chunk) < 0) break;
        written += chunk.size();
        io.waitForBytesWritten(5);
        mostWaiting = std::max(mostWaiting, io.bytesToWrite());
    }
    EXPECT_TRUE(lost.contains("the server reads nothing of what is sent to it"))
        << lost.toStdString();
    EXPECT_FALSE(link->isOpen());
    EXPECT_LE(mostWaiting, kOutgoingQueueBytes);
    EXPECT_LT(io.write(chunk), 0) << "nothing more is taken once closed";
}

// The window's port object on the same storm: the port stays open, its poll
// runs on, and the memory stays put while the event loop takes the storm in.
TEST(TcpLink, TheWindowsPortObjectRidesOutAStorm) {
    app();
    std::atomic<long> sent{0};
    ScriptedServer server([&](int fd) { StormOfRequests(server, fd, &sent); }, 4096);
    QtSio sio(PortTable{{1, Url(server, "rfc2217")}});
    QtTimer poll;
    cComm comm(sio);
    comm.InitObject(&poll);
    ASSERT_EQ(comm.OpenComm(1, 9600, 1, 0), cComm::OpenOk);
    const long before = LiveHeapBytes();
    QElapsedTimer t;
    t.start();
    while (sent < (16L << 20) && t.elapsed() < 30000 && sio.linkThere(1)) {
        comm.SendData({0x01, 0x03, 0x00, 0x00, 0x00, 0x01, 0x84, 0x0A});
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    EXPECT_GE(sent, 16L << 20);
    EXPECT_TRUE(sio.linkThere(1)) << "still open";
    EXPECT_LT(LiveHeapBytes() - before, kFewMiB);
    comm.CloseComm();
}

namespace {

// The server's acknowledgement of a COM-PORT command: the command plus 100
// and the value it now uses.
ByteArray Ack(std::uint8_t command, const ByteArray& value) {
    return ComPortRequest(static_cast<std::uint8_t>(command + kServerOffset), value);
}

// Warnings on qm571.serial while alive.
struct SerialWarnings {
    static inline QStringList seen;
    QtMessageHandler previous;
    SerialWarnings() {
        seen.clear();
        previous = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext& c,
                                             const QString& text) {
            if (type == QtWarningMsg && QLatin1String(c.category) == QLatin1String("qm571.serial"))
                seen << text;
        });
    }
    ~SerialWarnings() { qInstallMessageHandler(previous); }
};

}  // namespace

// What the server acknowledges is what the line runs at: another rate, size,
// parity or stop size than asked fails the setting, naming both; a server
// that acknowledges nothing is warned about once, however often the line is
// set.
TEST(TcpLink, AcknowledgementsAreHeldToWhatWasAsked) {
    app();
    struct Row {
        const char* name;
        ByteArray acks;       // empty: none at all
        const char* failure;  // empty: the setting holds
    };
    const ByteArray rate = BaudValue(9600);
    const ByteArray asked = [&] {
        ByteArray b;
        for (const ByteArray& a : {Ack(SetBaudRate, rate), Ack(SetDataSize, {8}),
                                   Ack(SetParity, {ParityNone}), Ack(SetStopSize, {Stop2})})
            b.insert(b.end(), a.begin(), a.end());
        return b;
    }();
    const auto with = [&](const ByteArray& last) {
        ByteArray b = asked;
        b.insert(b.end(), last.begin(), last.end());
        return b;
    };
    const Row rows[] = {
        {"as asked, flow control answered otherwise", with(Ack(SetControl, {3})), ""},
        {"another rate", with(Ack(SetBaudRate, BaudValue(115200))),
         "the server acknowledged 115200 baud where 9600 baud was asked"},
        {"another size", with(Ack(SetDataSize, {7})),
         "the server acknowledged 7 data bits where 8 data bits was asked"},
        {"another parity", with(Ack(SetParity, {ParityEven})),
         "the server acknowledged parity even where parity none was asked"},
        {"another stop size", with(Ack(SetStopSize, {Stop1})),
         "the server acknowledged 1 stop bit where 2 stop bits was asked"},
        {"none at all", {}, ""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        ScriptedServer server([&](int fd) {
            ReadSome(fd, kOpeningBytes);
            WriteAll(fd, kAgree);
            for (int i = 0; i < 2; ++i) {
                ReadSome(fd, 38);  // the five settings
                WriteAll(fd, r.acks);
            }
            while (!server.stopping()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        });
        auto link = MakeLink(Url(server, "rfc2217"));
        Link::OpenError error{};
        QString why;
        ASSERT_TRUE(link->open(error, why)) << why.toStdString();
        SerialWarnings warnings;
        LinkSettings s;
        s.rate = 9600;
        s.stopBits = 2;
        for (int i = 0; i < 2; ++i) {
            why.clear();
            EXPECT_EQ(link->setLine(s, why), !*r.failure) << why.toStdString();
            EXPECT_EQ(why, QString::fromLatin1(r.failure));
        }
        // The same warning is kept for the port's user (the window's log).
        const QStringList kept = link->takeWarnings();
        if (r.acks.empty()) {
            ASSERT_EQ(warnings.seen.size(), 1) << warnings.seen.join('\n').toStdString();
            EXPECT_TRUE(warnings.seen[0].contains("did not acknowledge the baud rate, data size"))
                << warnings.seen[0].toStdString();
            EXPECT_EQ(kept, warnings.seen);
        } else {
            EXPECT_EQ(warnings.seen.size(), 0);
            EXPECT_TRUE(kept.isEmpty()) << kept.join('\n').toStdString();
        }
        EXPECT_TRUE(link->takeWarnings().isEmpty()) << "taken once";
        link->close();
    }
}

// A server across a slow network: every answer comes 1.1 s after its
// request, longer than the acknowledgements' own bound. The round trip the
// negotiation took is waited for on top of it, so the acknowledgements are
// in time, checked, and nothing is warned of.
TEST(TcpLink, AcknowledgementsAcrossASlowNetworkAreWaitedFor) {
    app();
    constexpr auto kOneWayAndBack = std::chrono::milliseconds(1100);
    ScriptedServer server([&](int fd) {
        ReadSome(fd, kOpeningBytes);
        std::this_thread::sleep_for(kOneWayAndBack);
        WriteAll(fd, kAgree);
        ReadSome(fd, 38);  // the five settings
        std::this_thread::sleep_for(kOneWayAndBack);
        ByteArray acks;
        for (const ByteArray& a : {Ack(SetBaudRate, BaudValue(9600)), Ack(SetDataSize, {8}),
                                   Ack(SetParity, {ParityNone}), Ack(SetStopSize, {Stop2}),
                                   Ack(SetControl, {kControlNoFlow})})
            acks.insert(acks.end(), a.begin(), a.end());
        WriteAll(fd, acks);
        while (!server.stopping()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    });
    auto link = MakeLink(Url(server, "rfc2217"));
    Link::OpenError error{};
    QString why;
    ASSERT_TRUE(link->open(error, why)) << why.toStdString();
    SerialWarnings warnings;
    LinkSettings s;
    s.stopBits = 2;
    EXPECT_TRUE(link->setLine(s, why)) << why.toStdString();
    EXPECT_TRUE(warnings.seen.isEmpty()) << warnings.seen.join('\n').toStdString();
    EXPECT_TRUE(link->takeWarnings().isEmpty());
    link->close();
}

// Why the server closed the connection, from its last words.
TEST(TcpLink, AServerClosingSaysWhy) {
    app();
    struct Row {
        const char* scheme;
        std::string words;
        std::string reason;
    };
    for (const Row& r : {
             Row{"rfc2217", "kicked off, new user is coming\r\n",
                 "another client took over the server's port"},
             Row{"socket", "kicked off, new user is coming\r\n",
                 "another client took over the server's port"},
             Row{"socket", "Port's device already in use\r\n",
                 "the server's port is in use by another client"},
             Row{"rfc2217", "", "the server closed the connection"},
             // ser2net when its serial device does not open.
             Row{"rfc2217", "Device open failure: Value or file not found\r\n",
                 "the server said: Device open failure: Value or file not found"},
             Row{"socket", "Device open failure: Value or file not found\r\n",
                 "the server said: Device open failure: Value or file not found"},
             // A frame's bytes are no words; control characters are taken
             // out and a long text is cut.
             Row{"socket", std::string("\x01\x03\x04\xF5\x60\x00\x07\x9C\x3A", 9),
                 "the server closed the connection"},
             Row{"socket", "\x01\x03Busy: \x1b[2Jlines gone\r\n", "the server said: [2Jlines gone"},
             Row{"socket", "Gone: " + std::string(110, 'x') + " y\r\n",
                 "the server said: Gone: " + std::string(93, 'x') + "\u2026"},
         }) {
        SCOPED_TRACE(r.scheme + (" " + r.words));
        std::atomic<bool> go{false};
        ScriptedServer server([&](int fd) {
            if (std::string(r.scheme) == "rfc2217") {
                ReadSome(fd, kOpeningBytes);
                WriteAll(fd, kAgree);
            }
            while (!go && !server.stopping())
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            WriteAll(fd, ByteArray(r.words.begin(), r.words.end()));
        });
        auto link = MakeLink(Url(server, r.scheme));
        QString lost;
        link->onLost = [&](const QString& why) { lost = why; };
        Link::OpenError error{};
        QString why;
        ASSERT_TRUE(link->open(error, why)) << why.toStdString();
        go = true;
        QElapsedTimer t;
        t.start();
        while (lost.isEmpty() && t.elapsed() < 5000) {
            link->io().waitForReadyRead(50);
            link->io().readAll();  // as a reader takes a bad answer
        }
        EXPECT_EQ(lost.toStdString(), r.reason);
    }
}

// A server that turns the client away at once fails the open in its own
// words: never an open connection that looks lost later, or silent. A port
// in use is tried again until the connect bound has run out; a device that
// did not open is not.
TEST(TcpLink, AServerTurningTheClientAwayFailsTheOpenInItsWords) {
    app();
    struct Row {
        const char* scheme;
        std::string words;
        const char* why;
        bool again;
    };
    for (const Row& r : {
             Row{"socket", "Port already in use\r\n", kServerPortInUse, true},
             Row{"rfc2217", "Port's device already in use\r\n", kServerPortInUse, true},
             Row{"socket", "Device open failure: Value or file not found\r\n",
                 "the server said: Device open failure: Value or file not found", false},
             Row{"rfc2217", "Device open failure: Value or file not found\r\n",
                 "the server said: Device open failure: Value or file not found", false},
         }) {
        SCOPED_TRACE(r.scheme + (" " + r.words));
        std::atomic<int> connections{0};
        ScriptedServer server(
            [&](int fd, int) {
                ++connections;
                if (std::string(r.scheme) == "rfc2217") {
                    ReadSome(fd, kOpeningBytes);
                    WriteAll(fd, kAgree);
                }
                WriteAll(fd, ByteArray(r.words.begin(), r.words.end()));
            },
            ScriptedServer::EveryConnection{});
        LinkBounds bounds;
        bounds.connectMs = 600;
        SetLinkBounds(bounds);
        auto link = MakeLink(Url(server, r.scheme));
        SetLinkBounds({});
        Link::OpenError error{};
        QString why;
        QElapsedTimer t;
        t.start();
        EXPECT_FALSE(link->open(error, why));
        EXPECT_EQ(error, Link::OpenError::Unreachable);
        EXPECT_EQ(why.toStdString(), server.url(r.scheme) + ": " + r.why);
        EXPECT_FALSE(link->isOpen());
        if (r.again) {
            EXPECT_GE(connections, 3);
            EXPECT_LT(t.elapsed(), 600 + 1000) << "within the connect bound";
        } else {
            EXPECT_EQ(connections, 1);
        }
    }
}

// What comes before the first request could have been answered (a server
// handing on an answer the last client never took) is read away at the
// open and kept apart; the first request gets its own answer. A server that
// never falls quiet holds the open up for a bounded time only.
TEST(TcpLink, InputBeforeTheFirstRequestIsStale) {
    app();
    const ByteArray stale{0x00, 0x03, 0x02, 0xF5, 0x60, 0x8E, 0x24};
    const ByteArray request{0x00, 0x03, 0x00, 0x3C, 0x00, 0x01, 0x44, 0x17};
    const ByteArray answer{0x00, 0x03, 0x02, 0x00, 0xFD, 0x45, 0xC5};
    for (const char* scheme : {"socket", "rfc2217"}) {
        SCOPED_TRACE(scheme);
        ByteArray asked;
        std::optional<ScriptedServer> server;
        server.emplace([&](int fd) {
            if (std::string(scheme) == "rfc2217") {
                ReadSome(fd, kOpeningBytes);
                WriteAll(fd, kAgree);
            }
            WriteAll(fd, stale);
            asked = ReadSome(fd, request.size());
            WriteAll(fd, answer);
        });
        auto link = MakeLink(Url(*server, scheme));
        Link::OpenError error{};
        QString why;
        ASSERT_TRUE(link->open(error, why)) << why.toStdString();
        const QByteArray kept = link->takeStaleInput();
        EXPECT_EQ(ByteArray(kept.begin(), kept.end()), stale);
        QIODevice& io = link->io();
        EXPECT_EQ(io.bytesAvailable(), 0);
        io.write(reinterpret_cast<const char*>(request.data()),
                 static_cast<qint64>(request.size()));
        ByteArray got;
        while (got.size() < answer.size() && io.waitForReadyRead(2000)) {
            const QByteArray b = io.readAll();
            got.insert(got.end(), b.begin(), b.end());
        }
        server.reset();
        EXPECT_EQ(asked, request);
        EXPECT_EQ(got, answer);
        link->close();
    }

    // A unit that sends on its own, a byte every 20 ms, through a raw port.
    ScriptedServer chatty([&](int fd) {
        while (!chatty.stopping() && WriteAll(fd, {0x55}))
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    });
    auto link = MakeLink(Url(chatty, "socket"));
    Link::OpenError error{};
    QString why;
    QElapsedTimer t;
    t.start();
    ASSERT_TRUE(link->open(error, why)) << why.toStdString();
    EXPECT_GE(t.elapsed(), kStaleDrainMs);
    EXPECT_LT(t.elapsed(), kStaleDrainMs + 1000);
    EXPECT_GE(link->takeStaleInput().size(), 10);
    link->close();
}

// Notifications of the server's line and modem state (pyserial's server
// sends them on every connection) are no acknowledgements: the flow
// control's own, 300 ms behind the other four, is waited for, and nothing
// is warned of. A server that then closes, saying why, ends the next change
// at once, in its words and without a warning about acknowledgements.
TEST(TcpLink, NotificationsAreNoAcknowledgementsAndAClosingServerIsHeard) {
    app();
    const ByteArray modemState = ComPortRequest(NotifyModemState, {0x30});
    const ByteArray lineState = ComPortRequest(NotifyLineState, {0x60});
    const std::string words = "Device open failure: Value or file not found\r\n";
    ScriptedServer server([&](int fd) {
        ReadSome(fd, kOpeningBytes);
        WriteAll(fd, kAgree);
        WriteAll(fd, modemState);
        ReadSome(fd, 38);  // the five settings
        ByteArray first = lineState;
        for (const ByteArray& a :
             {modemState, Ack(SetBaudRate, BaudValue(9600)), Ack(SetDataSize, {8}),
              Ack(SetParity, {ParityNone}), Ack(SetStopSize, {Stop2})})
            first.insert(first.end(), a.begin(), a.end());
        WriteAll(fd, first);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        WriteAll(fd, Ack(SetControl, {kControlNoFlow}));
        ReadSome(fd, 38);  // the settings again
        WriteAll(fd, modemState);
        WriteAll(fd, ByteArray(words.begin(), words.end()));
    });
    auto link = MakeLink(Url(server, "rfc2217"));
    QString lost;
    link->onLost = [&](const QString& why) { lost = why; };
    Link::OpenError error{};
    QString why;
    ASSERT_TRUE(link->open(error, why)) << why.toStdString();
    SerialWarnings warnings;
    LinkSettings s;
    s.stopBits = 2;
    QElapsedTimer t;
    t.start();
    EXPECT_TRUE(link->setLine(s, why)) << why.toStdString();
    EXPECT_GE(t.elapsed(), 250) << "the flow control's acknowledgement was waited for";
    EXPECT_TRUE(warnings.seen.isEmpty()) << warnings.seen.join('\n').toStdString();

    s.rate = 19200;
    t.restart();
    EXPECT_FALSE(link->setLine(s, why));
    EXPECT_LT(t.elapsed(), kComPortAckMs);
    EXPECT_EQ(lost, "the server said: Device open failure: Value or file not found");
    EXPECT_FALSE(link->isOpen());
    EXPECT_TRUE(warnings.seen.isEmpty()) << warnings.seen.join('\n').toStdString();
    EXPECT_TRUE(link->takeWarnings().isEmpty());
}

// The window takes the bounds from its settings store, and a bound that runs
// out is named where it is set.
TEST(TcpLink, TheNegotiationBoundIsTheStoresAndNamedWhenItRunsOut) {
    app();
    QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
    const QString app = QCoreApplication::applicationName();
    ASSERT_TRUE(QDir().mkpath(config.filePath(app)));
    QFile store(config.filePath(app + "/" + app + ".conf"));
    ASSERT_TRUE(store.open(QIODevice::WriteOnly));
    store.write("[Network]\nNegotiationTimeoutMs=300\nConnectTimeoutMs=nonsense\n");
    store.close();
    const LinkBounds bounds = QtSio::DefaultLinkBounds();
    EXPECT_EQ(bounds.connectMs, Link::kConnectTimeoutMs) << "a bad value is the default";
    SetLinkBounds(bounds);
    ScriptedServer server([&](int fd) {
        ReadSome(fd, kOpeningBytes);
        while (!server.stopping()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    });
    auto link = MakeLink(Url(server, "rfc2217"));
    SetLinkBounds({});
    Link::OpenError error{};
    QString why;
    QElapsedTimer t;
    t.start();
    EXPECT_FALSE(link->open(error, why));
    EXPECT_GE(t.elapsed(), 250);
    EXPECT_LT(t.elapsed(), 1500);
    EXPECT_TRUE(why.contains(
        "did not answer the Telnet negotiation within 300 ms ([Network] NegotiationTimeoutMs)"))
        << why.toStdString();
}
