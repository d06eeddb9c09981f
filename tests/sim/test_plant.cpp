// The plant's pure parts: hardware ids drawn from a seed, the per-unit
// commands of standard input, the server's side of Telnet, and a unit's
// answer paced by its line, with time passed in.
#include "plant.h"
#include "register_map.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

using namespace qm571;

namespace {

using namespace qm571sim;
using namespace std::chrono_literals;
using std::chrono::microseconds;

ByteArray sealed(ByteArray bytes) {
    SealFrame(bytes);
    return bytes;
}

TEST(PlantIds, DistinctAndFixedBySeed) {
    const auto ids = drawHardwareIds(5000, 1);
    EXPECT_EQ(std::set<std::uint16_t>(ids.begin(), ids.end()).size(), ids.size());
    EXPECT_EQ(drawHardwareIds(5000, 1), ids);
    // A smaller plant of the same seed has the first units' ids.
    const auto four = drawHardwareIds(4, 1);
    EXPECT_TRUE(std::equal(four.begin(), four.end(), ids.begin()));
    EXPECT_NE(drawHardwareIds(4, 2), four);

    // Every id once before any comes again, though a drawer gives them all.
    HardwareIdDrawer drawer(7);
    std::vector<bool> seen(0x10000);
    int again = 0;
    for (int i = 0; i < 0x10000; ++i) {
        const std::uint16_t id = drawer.next();
        again += seen[id] ? 1 : 0;
        seen[id] = true;
    }
    EXPECT_EQ(again, 0);
}

TEST(PlantCommands, EachNamesItsUnit) {
    struct Case {
        const char* line;
        std::size_t unit;
        Command::Kind kind;
    };
    const Case cases[] = {
        {"unit 3 power-off", 3, Command::Kind::PowerOff},
        {"  unit\t1   fault split 150 ", 1, Command::Kind::SetFault},
        {"unit 4 unit-fault lose-write 61", 4, Command::Kind::SetUnitFault},
        {"unit 4 new-unit", 4, Command::Kind::NewUnit},
        {"unit 2 dump", 2, Command::Kind::Dump},
        {"", 0, Command::Kind::Empty},
        {"help", 0, Command::Kind::Help},
        {"power-off", 0, Command::Kind::Invalid},  // which unit?
        {"unit 0 power-off", 0, Command::Kind::Invalid},
        {"unit 5 power-off", 0, Command::Kind::Invalid},  // the plant has 4
        {"unit 3x power-off", 0, Command::Kind::Invalid},
        {"unit -1 power-off", 0, Command::Kind::Invalid},
        {"unit 3", 0, Command::Kind::Invalid},
        {"unit 3 reboot", 0, Command::Kind::Invalid},
        {"units 3 power-off", 0, Command::Kind::Invalid},
    };
    for (const Case& c : cases) {
        const PlantCommand command = parsePlantCommand(c.line, 4);
        EXPECT_EQ(command.unit, c.unit) << c.line;
        EXPECT_EQ(command.command.kind, c.kind) << c.line;
        if (c.kind == Command::Kind::Invalid) {
            EXPECT_FALSE(command.command.error.empty()) << c.line;
        }
    }
    EXPECT_EQ(parsePlantCommand("unit 1 fault split 150", 4).command.fault,
              (Fault{FaultKind::Split, 150}));
}

constexpr std::uint8_t IAC = 255, WILL = 251, WONT = 252, DO = 253, DONT = 254, SB = 250, SE = 240;

// What the server answers to `in`, fed byte by byte (segmentation must not
// matter), and the data bytes it finds.
std::pair<ByteArray, ByteArray> serve(TelnetServer& server, const ByteArray& in) {
    ByteArray data, reply;
    for (const std::uint8_t b : in) server.feed({&b, 1}, data, reply);
    return {reply, data};
}

TEST(PlantTelnet, NegotiatesOnceAndAcknowledgesTheLine) {
    TelnetServer server({9600, 2, Parity::None});
    // The client's opening: WILL/DO binary, WILL/DO suppress-go-ahead, WILL
    // COM-PORT-OPTION; and an option nobody agreed to (echo, 1).
    const ByteArray opening{IAC, WILL, 0, IAC, DO,   0,  IAC, WILL, 3,
                            IAC, DO,   3, IAC, WILL, 44, IAC, DO,   1};
    EXPECT_EQ(serve(server, opening).first, (ByteArray{IAC, DO, 0, IAC, WILL, 0, IAC, DO, 3, IAC,
                                                       WILL, 3, IAC, DO, 44, IAC, WONT, 1}));
    // Asked again for what is in force: no answer, so neither end loops.
    EXPECT_TRUE(serve(server, {IAC, WILL, 0, IAC, DO, 3}).first.empty());
    EXPECT_EQ(serve(server, {IAC, WILL, 1}).first, (ByteArray{IAC, DONT, 1}));

    // SET-BAUDRATE 19200, SET-PARITY even, SET-STOPSIZE 1, a query of the
    // data size (0): each answered with the command + 100 and the value in use.
    const ByteArray set{IAC, SB,  44, 1,  0, 0, 0x4B, 0x00, IAC, SE, IAC, SB, 44, 3,   3, IAC,
                        SE,  IAC, SB, 44, 4, 1, IAC,  SE,   IAC, SB, 44,  2,  0,  IAC, SE};
    EXPECT_EQ(serve(server, set).first,
              (ByteArray{IAC, SB,  44, 101, 0,   0, 0x4B, 0x00, IAC, SE, IAC, SB,  44, 103, 3, IAC,
                         SE,  IAC, SB, 44,  104, 1, IAC,  SE,   IAC, SB, 44,  102, 8,  IAC, SE}));
    EXPECT_EQ(server.line().baud, 19200);
    EXPECT_EQ(server.line().parity, Parity::Even);
    EXPECT_EQ(server.line().stopBits, 1);

    // Data around commands; a doubled 0xFF is one data byte.
    const auto [reply, data] = serve(server, {0x01, IAC, IAC, 0x03, IAC, 241 /* NOP */, 0x04});
    EXPECT_TRUE(reply.empty());
    EXPECT_EQ(data, (ByteArray{0x01, 0xFF, 0x03, 0x04}));
    EXPECT_EQ(TelnetServer::escape({0xFF, 0x00, 0xFF}), (ByteArray{0xFF, 0xFF, 0x00, 0xFF, 0xFF}));
}

TEST(PlantTelnet, ComPortWithoutAgreementIsNotAnswered) {
    TelnetServer server({9600, 2, Parity::None});
    EXPECT_TRUE(serve(server, {IAC, SB, 44, 1, 0, 0, 0x4B, 0x00, IAC, SE}).first.empty());
    EXPECT_EQ(server.line().baud, 9600);
}

// A unit of a plant at 9600 8N2 (1146 us a character, a 4011 us frame gap),
// 5 ms turnaround, reading its hardware id (a 7-byte answer).
struct UnitRig {
    explicit UnitRig(bool rfc2217, std::uint16_t id = 23063) {
        options.rfc2217 = rfc2217;
        unit.emplace(options, id, [this](std::string_view tag, const std::string& text) {
            log += std::string(tag) + " " + text + "\n";
        });
        unit->powerUp(0us);
        unit->connect(0us);
    }
    Options options;
    std::optional<PlantUnit> unit;
    std::string log;
    const ByteArray request = sealed({0x01, 0x03, 0x00, kHardwareIdRegister, 0x00, 0x01});
};

TEST(PlantUnitTiming, OneDuePerFrameAtTheLinesPace) {
    UnitRig rig(false);
    PlantUnit& unit = *rig.unit;
    EXPECT_FALSE(unit.nextDue());
    EXPECT_TRUE(unit.receive(rig.request, 1000us).empty());
    // Its 8 bytes cross the line, then the gap ends the frame.
    const microseconds frameEnd = 1000us + 8 * 1146us + 4011us;
    ASSERT_EQ(unit.nextDue(), frameEnd);
    EXPECT_TRUE(unit.advance(frameEnd - 1us).empty());
    EXPECT_TRUE(unit.advance(frameEnd).empty());
    // The answer leaves as one piece when its last byte is off the line.
    const microseconds replyDue = frameEnd + 5000us + 7 * 1146us;
    ASSERT_EQ(unit.nextDue(), replyDue);
    EXPECT_TRUE(unit.advance(replyDue - 1us).empty());
    EXPECT_EQ(unit.advance(replyDue), sealed({0x01, 0x03, 0x02, 0x5A, 0x17}));
    EXPECT_FALSE(unit.nextDue());

    // A client that leaves takes its answer with it.
    unit.receive(rig.request, replyDue);
    unit.advance(replyDue + 20ms);
    ASSERT_TRUE(unit.nextDue());
    unit.disconnect();
    EXPECT_FALSE(unit.nextDue());
}

TEST(PlantUnitTiming, Rfc2217EscapesAndHearsOnlyTheUnitsLine) {
    UnitRig rig(true, 0xFFFF);
    PlantUnit& unit = *rig.unit;
    unit.receive(ByteArray{IAC, WILL, 44}, 0us);
    microseconds t = 0us;
    const auto answer = [&] {
        unit.receive(rig.request, t);
        ByteArray out;
        while (const auto due = unit.nextDue()) {
            t = *due;
            const ByteArray bytes = unit.advance(t);
            out.insert(out.end(), bytes.begin(), bytes.end());
        }
        return out;
    };
    // The id 0xFFFF on the wire: each 0xFF doubled.
    ByteArray expected = sealed({0x01, 0x03, 0x02, 0xFF, 0xFF});
    expected = TelnetServer::escape(expected);
    EXPECT_EQ(answer(), expected);
    // At 19200 baud the unit hears garbage and keeps quiet.
    unit.receive(ByteArray{IAC, SB, 44, 1, 0, 0, 0x4B, 0x00, IAC, SE}, t);
    EXPECT_TRUE(answer().empty());
    EXPECT_NE(rig.log.find("other line settings"), std::string::npos) << rig.log;
    // A new connection starts at the unit's line again.
    unit.disconnect();
    unit.connect(t);
    unit.receive(ByteArray{IAC, WILL, 44}, t);
    EXPECT_EQ(answer(), expected);
}

TEST(PlantUnitCommands, PowerAndNewUnit) {
    UnitRig rig(false);
    PlantUnit& unit = *rig.unit;
    const auto next = [] { return std::uint16_t{4242}; };
    unit.command(parseCommand("power-off"), 0us, next);
    unit.receive(rig.request, 0us);
    while (const auto due = unit.nextDue()) EXPECT_TRUE(unit.advance(*due).empty());
    unit.command(parseCommand("new-unit"), 1s, next);
    EXPECT_EQ(unit.hardwareId(), 4242);
    EXPECT_FALSE(unit.model().poweredOn());
    unit.command(parseCommand("power-on"), 2s, next);
    const auto dump = unit.command(parseCommand("dump"), 2s, next);
    ASSERT_TRUE(dump);
    EXPECT_NE(dump->find(" 33=4242"), std::string::npos) << *dump;
}

}  // namespace
