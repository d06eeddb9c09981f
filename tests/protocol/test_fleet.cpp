// The fleet file reader: what a plant's file gives, and every refusal as
// "FILE:LINE: why" at the line that caused it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "protocol/fleet.h"

using namespace qm571;

namespace fleet = qm571::fleet;

// Accepted here: a byte-order mark, CRLF endings, upper-case [DEFAULTS] and Port, an inline #
// comment and a non-ASCII unit name. Station 0 still overrides the default 3.
TEST(Fleet, UnitsTakeTheDefaultsTheyDoNotOverride) {
    const fleet::Parsed p = fleet::Parse(
        "\xEF\xBB\xBF# plant.fleet\r\n"
        "[DEFAULTS]\r\n"
        "profile = golden.profile   # relative to this file\r\n"
        "station = 3\r\n"
        "[unit boiler-hall-1]\r\n"
        "port = rfc2217://ds-boiler.example:4001\r\n"
        "hardware_id = 40217\r\n"
        "[unit 锅炉.2]\n"
        "Port = COM3\n"
        "profile = boiler-2.profile\n"
        "station = 0\n"
        "[unit lab_3]\n"
        "port = com3\n",  // COM3 again, at the defaults' station 3: another unit
        "plant.fleet");
    ASSERT_TRUE(p.ok()) << p.errors.front().Text();
    ASSERT_EQ(p.units.size(), 3u);
    const fleet::Unit& a = p.units[0];
    EXPECT_EQ(a.name, "boiler-hall-1");
    EXPECT_EQ(a.port, "rfc2217://ds-boiler.example:4001");
    EXPECT_EQ(a.station, 3);
    EXPECT_EQ(a.hardwareId, 40217);
    EXPECT_EQ(a.profile, "golden.profile");
    EXPECT_EQ(a.profileLine, 3);
    EXPECT_EQ(p.units[1].name, "锅炉.2");
    EXPECT_EQ(p.units[1].station, 0);
    EXPECT_EQ(p.units[1].profile, "boiler-2.profile");
    EXPECT_EQ(p.units[1].profileLine, 10);
    EXPECT_FALSE(p.units[1].hardwareId);
    // lab_3 inherits station 3, while the second unit on COM3 is at station 0, so the two do not
    // clash.
    EXPECT_EQ(p.units[2].station, 3);
    // A unit's line is that of its section header.
    EXPECT_EQ(p.units[2].line, 12);
}

TEST(Fleet, BadInputIsRefusedAtItsLine) {
    const std::string head = "[defaults]\nprofile = g.profile\n";  // lines 1-2
    struct Case {
        std::string content;
        std::string error;  // the first error, whole or its start
    };
    const std::vector<Case> cases{
        {head + "[unit a]\nport = COM1\nbaud = 9600\n",
         "f.fleet:5: unknown key \"baud\" in unit \"a\"; keys: port, profile, station, "
         "hardware_id"},
        {head + "port = COM1\n", "f.fleet:3: unknown key \"port\" in [defaults]"},
        {head + "[units a]\nport = COM1\n", "f.fleet:3: unknown section \"units a\""},
        {head + "[unit]\nport = COM1\n", "f.fleet:3: [unit] needs a name"},
        {head + "[unit a b]\nport = COM1\n", "f.fleet:3: unit name \"a b\" is not accepted"},
        {head + "[unit a\nport = COM1\n", "f.fleet:3: malformed section line"},
        {head + "[unit a]\nport COM1\n", "f.fleet:4: malformed line \"port COM1\""},
        {"port = COM1\n[unit a]\nport = COM1\nprofile = g.profile\n",
         "f.fleet:1: key \"port\" comes before any section"},
        {head + "[unit a]\nport = COM1\n[unit a]\nport = COM2\n",
         "f.fleet:5: unit \"a\" is given twice (first on line 3)"},
        {head + "[unit a]\nhardware_id = 7\n[unit b]\nport = COM2\n",
         "f.fleet:3: unit \"a\" has no port"},
        {head + "[unit a]\nport = \n", "f.fleet:4: port needs a value"},
        {"[unit a]\nport = COM1\n", "f.fleet:1: unit \"a\" has no profile"},
        {head + "[unit a]\nport = COM1\nport = COM2\n",
         "f.fleet:5: port is set twice (first on line 4)"},
        {head + "[defaults]\n", "f.fleet:3: [defaults] is given twice (first on line 1)"},
        {head + "[unit a]\nport = COM1\nstation = 248\n",
         "f.fleet:5: station \"248\" is not accepted"},
        {head + "[unit a]\nport = COM1\nhardware_id = 0x10\n",
         "f.fleet:5: hardware_id \"0x10\" is not accepted; use 0..65535"},
        {head + "[unit a]\nport = /dev/ttyUSB0\nstation = 2\n[unit b]\nstation = 2\nport = "
                "/dev/ttyUSB0\n",
         "f.fleet:8: unit \"b\" is on the same port \"/dev/ttyUSB0\" and station as unit \"a\""},
        {head + "[unit a]\nport = COM4\n[unit b]\nport = 4\n",
         "f.fleet:6: unit \"b\" is on the same port \"4\" and station as unit \"a\""},
        {head, "f.fleet:2: no units"},
        {head + "[unit a]\nport = COM\x01\n", "f.fleet:4: not a text file"},
        {head + "[unit a]\nport = COM1 # caf\xE9\n", "f.fleet:4: not UTF-8"},
        // Names that would not read as what they are: a right-to-left
        // override, a C1 control, a first-strong isolate.
        {head + "[unit boiler\xE2\x80\xAE"
                "1-llah]\nport = COM1\n",
         "f.fleet:3: unit name \"boiler\xE2\x80\xAE"
         "1-llah\" is not accepted: it holds the control "
         "character U+202E"},
        {head + "[unit a\xC2\x85]\nport = COM1\n",
         "f.fleet:3: unit name \"a\xC2\x85\" is not accepted: it holds the control character "
         "U+0085"},
        {head + "[unit \xE2\x81\xA8x]\nport = COM1\n", "f.fleet:3: unit name \"\xE2\x81\xA8x\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content);
        const fleet::Parsed p = fleet::Parse(c.content, "f.fleet");
        ASSERT_FALSE(p.ok());
        EXPECT_TRUE(p.units.empty());
        EXPECT_EQ(p.errors.front().Text().substr(0, c.error.size()), c.error);
    }
}

// Names are compared by the caller's key (qm571ctl gives Unicode's NFC): a
// name with a combining accent is the same unit as the one with the
// accented letter, and the error says why two different spellings clash.
TEST(Fleet, NamesAreComparedByTheCallersKey) {
    const std::string content =
        "[defaults]\nprofile = g.profile\n[unit caf\xC3\xA9]\nport = COM1\n"
        "[unit cafe\xCC\x81]\nport = COM2\n";
    // The key replaces the first e-plus-combining-accent with the accented letter, so both
    // spellings give one key.
    const auto composed = [](std::string_view name) {
        std::string key(name);
        if (const auto at = key.find("e\xCC\x81"); at != std::string::npos)
            key.replace(at, 3, "\xC3\xA9");
        return key;
    };
    // Without a key, names are compared byte for byte, so these are two distinct units.
    EXPECT_TRUE(fleet::Parse(content, "f.fleet").ok());  // byte for byte: two names
    const fleet::Parsed p = fleet::Parse(content, "f.fleet", composed);
    ASSERT_EQ(p.errors.size(), 1u);
    EXPECT_EQ(p.errors.front().Text(),
              "f.fleet:5: unit \"cafe\xCC\x81\" is given twice (first on line 3) (the same name in "
              "another Unicode form)");
}

TEST(Fleet, ManyErrorsAreCutShortAndStayInFileOrder) {
    std::string content = "[unit a]\nport = COM1\n";  // no profile: line 1, found at the end
    for (int i = 0; i < 40; ++i) content += "colour = red\n";
    const fleet::Parsed p = fleet::Parse(content, "f.fleet");
    // The count is capped at profile::kMaxErrors, the last entry saying there are too many.
    ASSERT_EQ(p.errors.size(), qm571::profile::kMaxErrors);
    EXPECT_NE(p.errors.back().message.find("too many errors"), std::string::npos);
    EXPECT_EQ(p.errors.front().line, 3);
}
