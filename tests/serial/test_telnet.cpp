#include "serial/telnet.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

using namespace qm571;

using namespace telnet;

namespace {

struct Out {
    ByteArray data;
    std::vector<Event> events;
    ByteArray reply;
};

// Feeds `in` in pieces cut at the given offsets.
Out feedCut(Parser& p, const ByteArray& in, const std::vector<std::size_t>& cuts) {
    Out out;
    std::size_t from = 0;
    for (std::size_t cut : cuts) {
        if (cut > in.size()) cut = in.size();
        if (cut < from) continue;
        p.feed(in.data() + from, cut - from, out.data, out.events, out.reply);
        from = cut;
    }
    p.feed(in.data() + from, in.size() - from, out.data, out.events, out.reply);
    return out;
}

Out feedStarted(const ByteArray& in, const std::vector<std::size_t>& cuts = {}) {
    Parser p;
    p.start();
    return feedCut(p, in, cuts);
}

struct Case {
    const char* name;
    ByteArray in;
    ByteArray data;
    std::vector<Event> events;
    ByteArray reply;
};

// Known streams after the client's opening requests, as ser2net and device
// servers send them.
const std::vector<Case> kCases = {
    {"plain data passes",
     {0x00, 0x03, 0x0D, 0x0A, 0x0D, 0x00},
     {0x00, 0x03, 0x0D, 0x0A, 0x0D, 0x00},
     {},
     {}},
    {"doubled IAC is one 0xFF",
     {0x01, IAC, IAC, 0x02, IAC, IAC, IAC, IAC},
     {0x01, 0xFF, 0x02, 0xFF, 0xFF},
     {},
     {}},
    {"answers to the opening requests are not answered again",
     {IAC, WILL, OptBinary, IAC, DO, OptBinary, IAC, WILL, OptSuppressGoAhead, IAC, DO,
      OptSuppressGoAhead, IAC, DO, OptComPort, 0x11},
     {0x11},
     {{Event::Will, OptBinary, {}},
      {Event::Do, OptBinary, {}},
      {Event::Will, OptSuppressGoAhead, {}},
      {Event::Do, OptSuppressGoAhead, {}},
      {Event::Do, OptComPort, {}}},
     {}},
    {"options the client does not know are refused",
     {IAC, WILL, 1, IAC, DO, 24, IAC, WILL, OptComPort},
     {},
     {{Event::Will, 1, {}}, {Event::Do, 24, {}}, {Event::Will, OptComPort, {}}},
     {IAC, DONT, 1, IAC, WONT, 24, IAC, DONT, OptComPort}},
    {"a refusal of a request is not answered",
     {IAC, WONT, OptBinary, IAC, DONT, OptComPort},
     {},
     {{Event::Wont, OptBinary, {}}, {Event::Dont, OptComPort, {}}},
     {}},
    {"a baud-rate acknowledgement with a doubled 0xFF in its value",
     {0x41, IAC, SB, OptComPort, 101, 0x00, 0x00, IAC, IAC, 0x00, IAC, SE, 0x42},
     {0x41, 0x42},
     {{Event::Subnegotiation, OptComPort, {101, 0x00, 0x00, 0xFF, 0x00}}},
     {}},
    {"line and modem state notifications are taken out of the data",
     {IAC, SB, OptComPort, 106, 0x60, IAC, SE, 0x05, IAC, SB, OptComPort, 107, 0x30, IAC, SE},
     {0x05},
     {{Event::Subnegotiation, OptComPort, {106, 0x60}},
      {Event::Subnegotiation, OptComPort, {107, 0x30}}},
     {}},
    {"NOP, go-ahead and stray commands carry no data",
     {0x01, IAC, NOP, 0x02, IAC, GA, IAC, SE, IAC, 0x07, 0x03},
     {0x01, 0x02, 0x03},
     {},
     {}},
    {"a subnegotiation restarted before its end is dropped",
     {IAC, SB, OptComPort, 101, 1, IAC, SB, OptComPort, 102, 8, IAC, SE},
     {},
     {{Event::Subnegotiation, OptComPort, {102, 8}}},
     {}},
};

TEST(TelnetParser, KnownStreamsWholeAndInEveryTwoPieceCut) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        for (std::size_t cut = 0; cut <= c.in.size(); ++cut) {
            SCOPED_TRACE(cut);
            const Out out = feedStarted(c.in, {cut});
            EXPECT_EQ(out.data, c.data);
            EXPECT_EQ(out.events, c.events);
            EXPECT_EQ(out.reply, c.reply);
        }
        // One byte at a time.
        std::vector<std::size_t> everyByte;
        for (std::size_t i = 1; i < c.in.size(); ++i) everyByte.push_back(i);
        const Out out = feedStarted(c.in, everyByte);
        EXPECT_EQ(out.data, c.data);
        EXPECT_EQ(out.events, c.events);
        EXPECT_EQ(out.reply, c.reply);
    }
}

TEST(TelnetParser, OpeningRequestsAndNegotiationState) {
    Parser p;
    EXPECT_EQ(p.start(),
              (ByteArray{IAC, DO, OptBinary, IAC, DO, OptSuppressGoAhead, IAC, WILL, OptBinary, IAC,
                         WILL, OptSuppressGoAhead, IAC, WILL, OptComPort}));
    EXPECT_TRUE(p.start().empty()) << "asked once only";
    EXPECT_FALSE(p.negotiated());
    Out out = feedCut(p,
                      {IAC, WILL, OptBinary, IAC, DO, OptBinary, IAC, WONT, OptSuppressGoAhead, IAC,
                       DO, OptSuppressGoAhead},
                      {});
    EXPECT_FALSE(p.negotiated()) << "COM-PORT-OPTION not answered yet";
    EXPECT_TRUE(p.binaryBothWays());
    EXPECT_FALSE(p.comPortAccepted());
    out = feedCut(p, {IAC, DO, OptComPort}, {});
    EXPECT_TRUE(p.negotiated());
    EXPECT_TRUE(p.comPortAccepted());
    // The server turns binary off and on again: each change is acknowledged once.
    out = feedCut(
        p, {IAC, WONT, OptBinary, IAC, WONT, OptBinary, IAC, WILL, OptBinary, IAC, WILL, OptBinary},
        {});
    EXPECT_EQ(out.reply, (ByteArray{IAC, DONT, OptBinary, IAC, DO, OptBinary}));
    EXPECT_TRUE(p.binaryBothWays());
    // A server that refuses COM-PORT-OPTION.
    Parser q;
    q.start();
    feedCut(q,
            {IAC, DONT, OptComPort, IAC, WILL, OptBinary, IAC, DO, OptBinary, IAC, WILL,
             OptSuppressGoAhead, IAC, DO, OptSuppressGoAhead},
            {});
    EXPECT_TRUE(q.negotiated());
    EXPECT_FALSE(q.comPortAccepted());
}

// A hostile server repeats every request for every option, turning options
// off between: the client answers each once, then stays silent, so what it
// owes the server does not grow with what the server sends.
TEST(TelnetParser, ARequestStormDrawsBoundedReplies) {
    Parser p;
    p.start();
    ByteArray round;
    for (int option = 0; option < 256; ++option)
        for (const std::uint8_t verb : {WILL, DO, WONT, DONT, WILL, DO})
            round.insert(round.end(), {IAC, verb, static_cast<std::uint8_t>(option)});
    const Out first = feedCut(p, round, {});
    EXPECT_FALSE(first.reply.empty());
    // Refused options: refused once; wanted ones: agreed once, then turned off.
    const ByteArray refusedOnce{IAC, DONT, 24, IAC, WONT, 24};
    EXPECT_NE(
        std::search(first.reply.begin(), first.reply.end(), refusedOnce.begin(), refusedOnce.end()),
        first.reply.end());
    // Options it agreed to again in the first round, turned off in the second,
    // are acknowledged off; after that nothing.
    const Out second = feedCut(p, round, {});
    EXPECT_LE(second.reply.size(), 6u * 3u);
    for (int i = 0; i < 100; ++i) {
        const Out again = feedCut(p, round, {});
        EXPECT_EQ(again.reply, ByteArray{}) << "round " << i;
        if (!again.reply.empty()) break;
    }
    EXPECT_FALSE(p.binaryBothWays()) << "turned off by the server, not taken back on its say-so";
}

TEST(TelnetParser, LongSubnegotiationIsCutAndTheDataAfterItKept) {
    ByteArray in{IAC, SB, OptComPort, 108};
    in.insert(in.end(), 1000, 0x55);
    in.insert(in.end(), {IAC, SE, 0x99});
    const Out out = feedStarted(in, {500});
    ASSERT_EQ(out.events.size(), 1u);
    EXPECT_EQ(out.events[0].payload.size(), kMaxSubnegotiation);
    EXPECT_EQ(out.data, ByteArray{0x99});
}

TEST(TelnetEncoding, DataAndComPortRequestsAreEscaped) {
    const ByteArray frame{0x00, 0xFF, 0x0D, 0xFF, 0xFF};
    EXPECT_EQ(EscapeData(frame.data(), frame.size()),
              (ByteArray{0x00, 0xFF, 0xFF, 0x0D, 0xFF, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(ComPortRequest(SetBaudRate, BaudValue(9600)),
              (ByteArray{IAC, SB, OptComPort, 1, 0x00, 0x00, 0x25, 0x80, IAC, SE}));
    // 65535 baud has two 0xFF bytes in its value.
    EXPECT_EQ(ComPortRequest(SetBaudRate, BaudValue(65535)),
              (ByteArray{IAC, SB, OptComPort, 1, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, IAC, SE}));
    // What the client sends, read back by the parser, is the data itself.
    Parser p;
    Out out;
    const ByteArray wire = EscapeData(frame.data(), frame.size());
    p.feed(wire.data(), wire.size(), out.data, out.events, out.reply);
    EXPECT_EQ(out.data, frame);
}

}  // namespace

// A server's COM-PORT subnegotiation acknowledges a client command by that
// command plus 100; its notifications (106 to 109) share the range and
// acknowledge nothing.
TEST(TelnetComPort, OnlyAcknowledgementsNameACommand) {
    const std::pair<ByteArray, std::optional<std::uint8_t>> rows[] = {
        {{101, 0, 0, 0x25, 0x80}, SetBaudRate},
        {{105, 1}, SetControl},
        {{100}, 0},      // SIGNATURE
        {{112, 1}, 12},  // PURGE-DATA
        {{NotifyLineState, 0x60}, std::nullopt},
        {{NotifyModemState, 0x30}, std::nullopt},
        {{FlowControlSuspend}, std::nullopt},
        {{FlowControlResume}, std::nullopt},
        {{SetParity, ParityEven}, std::nullopt},  // the client's own code
        {{113}, std::nullopt},
        {{}, std::nullopt},
    };
    for (const auto& [payload, command] : rows) {
        SCOPED_TRACE(payload.empty() ? -1 : payload[0]);
        EXPECT_EQ(AcknowledgedCommand(payload), command);
    }
}
