// Device servers' ports as the port object sees them: listed without being
// opened, and their answers, which TCP hands over in segments, collected by
// the 50 ms poll as one reply. Time is virtual; nothing sleeps.
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include <QFile>
#include <QTemporaryDir>

#include "fake_sio.h"
#include "fake_time.h"
#include "serial/ccomm.h"
#include "serial/link.h"

using namespace qm571;

namespace {

TEST(RemotePorts, ListedWithoutOpeningAmongPortsThatOpen) {
    FakeSio sio;
    cComm comm(sio);
    sio.openable = {2, 9};
    sio.listedUnopened = {5, 7};  // their servers may be down: never tried here
    std::vector<std::int32_t> list;
    EXPECT_EQ(comm.GetComPortList(list), 4);
    EXPECT_EQ((std::vector<std::int32_t>(list.begin(), list.begin() + 4)),
              (std::vector<std::int32_t>{2, 5, 7, 9}));
    for (const std::string& call : sio.callsOf("sio_open"))
        EXPECT_TRUE(call != "sio_open(5)" && call != "sio_open(7)") << call;
}

TEST(RemotePorts, AnswerInTcpSegmentsThirtyMillisecondsApartIsOneReply) {
    const std::vector<std::uint8_t> answer{0x00, 0x03, 0x02, 0x00, 0x01, 0x44, 0x84};
    // Cuts of the answer into segments, each 30 ms after the one before.
    for (const std::vector<std::size_t>& cuts :
         std::vector<std::vector<std::size_t>>{{1}, {3, 4}, {1, 2, 3, 4, 5, 6}}) {
        SCOPED_TRACE(cuts.size());
        FakeSio sio;
        FakeScheduler clock{5000};
        std::unique_ptr<FakeTimer> poll = clock.makeTimer();
        cComm comm{sio, clock.tickFn()};
        comm.InitObject(poll.get());
        std::vector<ByteArray> replies;
        QObject scope;  // the connection ends with this pass, before `replies`
        QObject::connect(&comm, &cComm::OnComm, &scope, [&] { replies.push_back(comm.GetData()); });
        ASSERT_EQ(comm.OpenComm(1, 9600, 1, 0), cComm::OpenOk);
        clock.advance(17);  // any phase of the poll
        std::size_t from = 0;
        for (std::size_t i = 0; i <= cuts.size(); ++i) {
            const std::size_t to = i < cuts.size() ? cuts[i] : answer.size();
            sio.feed(1, std::vector<std::uint8_t>(answer.begin() + static_cast<long>(from),
                                                  answer.begin() + static_cast<long>(to)));
            from = to;
            clock.advance(30);
        }
        clock.advance(400);
        ASSERT_EQ(replies.size(), 1u);
        EXPECT_EQ(replies[0], ByteArray(answer.begin(), answer.end()));
    }
}

TEST(RemotePortNames, UrlFormsAndTheirHosts) {
    struct Row {
        const char* name;
        bool valid;
        RemotePortName::Kind kind;
        const char* host;
        int port;
        bool tls = false;
    };
    for (const Row& r : {
             Row{"rfc2217://cabinet-7:4001", true, RemotePortName::Rfc2217, "cabinet-7", 4001},
             Row{"socket://10.0.0.7:4002", true, RemotePortName::Socket, "10.0.0.7", 4002},
             Row{"RFC2217://[fd00::7]:23", true, RemotePortName::Rfc2217, "fd00::7", 23},
             Row{"socket://[::1]:65535", true, RemotePortName::Socket, "::1", 65535},
             Row{"rfc2217+tls://cabinet-7:4001", true, RemotePortName::Rfc2217, "cabinet-7", 4001,
                 true},
             Row{"Socket+TLS://[fd00::7]:4002", true, RemotePortName::Socket, "fd00::7", 4002,
                 true},
             Row{"rfc2217+tls://cabinet-7", false, {}, "", 0},       // no port
             Row{"rfc2217+ssl://cabinet-7:4001", false, {}, "", 0},  // not our suffix
             Row{"tls://cabinet-7:4001", false, {}, "", 0},          // no transport
             Row{"rfc2217://cabinet-7", false, {}, "", 0},           // no port
             Row{"rfc2217://cabinet-7:0", false, {}, "", 0},         // port 0
             Row{"socket://host:65536", false, {}, "", 0},           // beyond 16 bits
             Row{"socket://fd00::7:4001", false, {}, "", 0},         // IPv6 without brackets
             Row{"rfc2217://[cabinet]:4001", false, {}, "", 0},      // brackets around a name
             Row{"rfc2217://user@host:4001", false, {}, "", 0},      // no user part
             Row{"telnet://host:23", false, {}, "", 0},              // another scheme
             Row{"/dev/ttyUSB0", false, {}, "", 0},
         }) {
        SCOPED_TRACE(r.name);
        const auto parsed = ParseRemoteName(QString::fromLatin1(r.name));
        ASSERT_EQ(parsed.has_value(), r.valid);
        if (!r.valid) continue;
        EXPECT_EQ(parsed->kind, r.kind);
        EXPECT_EQ(parsed->host, QString::fromLatin1(r.host));
        EXPECT_EQ(parsed->port, r.port);
        EXPECT_EQ(parsed->tls, r.tls);
    }
    EXPECT_TRUE(IsRemoteName("socket://fd00::7:4001")) << "a bad URL is still no device path";
    EXPECT_TRUE(IsRemoteName("rfc2217+tls://cabinet-7")) << "a bad URL is still no device path";
    EXPECT_FALSE(IsRemoteName("/dev/ttyUSB0"));
}

// One line, one key, however its name is written: a URL's scheme and host in
// any case, a trailing slash, an IPv6 address in any of its forms; and a
// local path by the device it leads to (a link, a doubled slash). What
// differs in scheme, TLS, host or port, or is another device, is another
// line.
TEST(LineKeys, EverySpellingOfOneLineIsOneKey) {
    QTemporaryDir dir;
    const QString link = dir.filePath("sim0");
    ASSERT_TRUE(QFile::link("/dev/null", link));
    const std::vector<std::vector<QString>> sameLine{
        {"socket://cabinet-7:4001", "SOCKET://Cabinet-7:4001/", "socket://CABINET-7:4001"},
        {"rfc2217://[fd00::7]:23", "RFC2217://[FD00:0:0::7]:23", "rfc2217://[fd00:0::0:7]:23/"},
        {"rfc2217+tls://10.0.0.7:4001", "Rfc2217+TLS://10.0.0.7:4001"},
        {"/dev/null", "/dev//null", "/dev/./null", "/dev/../dev/null", link},
    };
    std::set<QString> keys;
    for (const auto& spellings : sameLine) {
        SCOPED_TRACE(spellings.front().toStdString());
        for (const QString& name : spellings)
            EXPECT_EQ(LineKey(name).toStdString(), LineKey(spellings.front()).toStdString());
        keys.insert(LineKey(spellings.front()));
    }
    for (const char* other :
         {"socket://cabinet-7:4002", "rfc2217://cabinet-7:4001", "socket+tls://cabinet-7:4001",
          "socket://cabinet-8:4001", "/dev/zero", "/nonexistent/tty"})
        keys.insert(LineKey(other));
    EXPECT_EQ(keys.size(), sameLine.size() + 6) << "two different lines got one key";
}

}  // namespace
