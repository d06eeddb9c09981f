/*
 * Tests the parameter table: lookup by name, parsing typed text into register words, formatting
 * held words back into text and units, the reasons a held value cannot be written back, and
 * building Modbus RTU read and write requests. Text goes through ParseValue into words and then
 * through WriteRequest into a frame, which is compared byte for byte. Held words go through
 * FormatValue, InUnit and WhyNotWritable. Read planning is checked against a simulated device that
 * answers from a register map and returns exception 02 when a register is missing. One sweep ties
 * these together: every value that is accepted must format to text that parses back to the same
 * words.
 */
#include "protocol/parameters.h"

#include "protocol/captions.h"
#include "protocol/registers.h"

#include <gtest/gtest.h>

#include <utility>

namespace {

using namespace qm571;
using namespace qm571::params;

// Records a failure for an unknown name and then returns a static default Parameter instead of
// null. A typo in a case then fails one expectation instead of crashing the whole test through a
// null dereference.
const Parameter& param(std::string_view name) {
    const Parameter* p = FindParameter(name);
    EXPECT_NE(p, nullptr) << name;
    static const Parameter none{};
    return p ? *p : none;
}

// Why a held value cannot be written back, as its English text ("" when it can).
std::string whyText(const Parameter& p, std::span<const std::uint16_t> words) {
    // WhyNotWritable gives an optional reason, and only a present reason is turned into text. An
    // empty string therefore means the words can be written as they are.
    const auto why = WhyNotWritable(p, words);
    return why ? NotWritableText(*why, p, words) : std::string();
}

std::string payloadHex(const rtu::Request& r) {
    // The last two frame bytes are the CRC. Dropping them leaves station, function, address and
    // data, which are compared as spaced hex such as "00 06 00 0B 00 02".
    return GetHEXString(ByteArray(r.frame.begin(), r.frame.end() - 2));
}

// A value written through the table goes out as the window's own frame for
// the same setting, so that the table's registers and encodings are the
// window's.
struct WriteCase {
    // name is the dotted section.key name given to FindParameter, and value is the text a user
    // would type.
    const char* name;
    const char* value;
    const char* payload;  // without CRC
};

class WritesLikeTheWindow : public ::testing::TestWithParam<WriteCase> {};

// Trace for master2.baud 115200: function 0x10, register 0x0040, 2 registers, 4 bytes, words
// 0x0001 0xC200. 0x0001C200 is 115200, so the high word goes first.
TEST_P(WritesLikeTheWindow, Frame) {
    const Parameter& p = param(GetParam().name);
    const ParsedValue v = ParseValue(p, GetParam().value);
    ASSERT_TRUE(v.ok()) << v.error;
    const auto request = WriteRequest(0, p, v.words);
    ASSERT_TRUE(request.has_value());
    EXPECT_EQ(payloadHex(*request), GetParam().payload);
    // The CRC is checked over the whole frame, so both the payload and its appended CRC must
    // agree.
    EXPECT_TRUE(CheckCRC(request->frame, static_cast<std::int16_t>(request->frame.size())));
}

// Two-register settings go out as function 0x10 and one-register settings as function 0x06.
// 2000000 splits into 0x001E and 0x8480, gap 300 is 0x012C, and idle -5 is sent in two's
// complement as 0xFFFB. List settings send their position: stop bits "2" is 2, even parity is 2, 9
// bits is 1 and 8 bits is 0.
INSTANTIATE_TEST_SUITE_P(
    Parameters, WritesLikeTheWindow,
    ::testing::Values(WriteCase{"master2.baud", "115200", "00 10 00 40 00 02 04 00 01 C2 00"},
                      WriteCase{"slave.baud", "2000000", "00 10 00 3C 00 02 04 00 1E 84 80"},
                      WriteCase{"master1.stop_bits", "2", "00 06 00 0B 00 02"},
                      WriteCase{"master2.parity", "even", "00 06 00 16 00 02"},
                      WriteCase{"slave.byte_length", "9", "00 06 00 1E 00 01"},
                      WriteCase{"master2.byte_length", "8", "00 06 00 20 00 00"},
                      WriteCase{"slave.gap_time", "300", "00 06 00 28 01 2C"},
                      WriteCase{"master2.gap_time", "65535", "00 06 00 2A FF FF"},
                      WriteCase{"device.idle_timeout", "-5", "00 06 00 32 FF FB"},
                      WriteCase{"device.mode", "收完再发", "00 06 00 33 00 01"}),
    [](const auto& row) {
        // gtest parameter names may hold only letters, digits and underscores, so each dot is
        // replaced; "master2.baud" becomes "master2_baud".
        std::string n = row.param.name;
        for (char& c : n) c = c == '.' ? '_' : c;
        return n;
    });

// Texts a user may type, and the words they become.
struct AcceptCase {
    const char* name;
    const char* text;
    // words is the exact register content expected, high word first for the two-word baud.
    Words words;
};

TEST(ParseValue, AcceptsNamesAliasesAndExtremes) {
    // List settings accept decimal spellings ("1.0"), whitespace around the text, any letter case,
    // a "b" suffix on bit counts, English, Chinese and short aliases. Numbers accept a sign, "-0"
    // and leading zeros. Idle timeout covers the full signed 16-bit range, so -32768 becomes
    // 0x8000.
    const AcceptCase cases[] = {
        {"slave.stop_bits", "1", {0}},
        {"slave.stop_bits", "1.0", {0}},
        {"slave.stop_bits", " 1.5\t", {1}},
        {"slave.stop_bits", "2.0", {2}},
        {"slave.parity", "NONE", {0}},
        {"slave.parity", "Odd", {1}},
        {"slave.byte_length", "9b", {1}},
        {"slave.byte_length", "8B", {0}},
        {"device.mode", "send-while-receiving", {0}},
        {"device.mode", "Send-After-Receiving", {1}},
        {"device.mode", "边收边发", {0}},
        {"device.mode", "收完再发", {1}},
        {"device.mode", "Stream", {0}},
        {"device.mode", "buffer", {1}},
        {"device.idle_timeout", "-32768", {0x8000}},
        {"device.idle_timeout", "+32767", {0x7FFF}},
        {"device.idle_timeout", "-0", {0}},
        {"master1.gap_time", "0", {0}},
        {"master1.gap_time", "007", {7}},
        {"master1.baud", "1200", {0, 1200}},
        {"master1.baud", "38400", {0, 38400}},
        {"master1.baud", "56000", {0, 56000}},
    };
    // Every case must parse without error and give exactly the listed words. A failure prints the
    // name and the text so the row can be found.
    for (const AcceptCase& c : cases) {
        const ParsedValue v = ParseValue(param(c.name), c.text);
        EXPECT_TRUE(v.ok()) << c.name << " " << c.text << ": " << v.error;
        EXPECT_EQ(v.words, c.words) << c.name << " " << c.text;
    }
}

// Refusals: each names the parameter, says what is wrong and lists what is
// accepted.
struct RefuseCase {
    const char* name;
    // text is a std::string so cases can be built at run time and can carry control bytes.
    std::string text;
    const char* says;
};

TEST(ParseValue, RefusesWithAMessageNamingParameterAndChoices) {
    // Empty or blank text is "no value given". A fraction, exponent, hex prefix or doubled sign is
    // "not a whole number". A whole number past the range, even one too long for 64 bits, is "out
    // of range". For baud, "fast" is not a whole number but "-9600" and "12345" are "not
    // accepted", and 57600, with or without leading zeros, gets its own reason. Quoted user text
    // is cut to 40 bytes followed by "...", and control bytes become "?".
    const RefuseCase cases[] = {
        {"slave.parity", "", "no value given; use one of none, odd, even"},
        {"slave.parity", "  ", "no value given"},
        {"slave.parity", "nonee", "\"nonee\" is not accepted; use one of none, odd, even"},
        {"slave.stop_bits", "3", "use one of 1, 1.5, 2"},
        {"slave.byte_length", "7", "use one of 8, 9 (bits)"},
        {"device.mode", "边收", "use one of send-while-receiving, send-after-receiving"},
        {"slave.gap_time", "65536",
         "\"65536\" is out of range; use a whole number 0..65535 "
         "(byte times)"},
        {"slave.gap_time", "-1", "out of range"},
        {"slave.gap_time", "2.5", "\"2.5\" is not a whole number"},
        {"slave.gap_time", "1e3", "not a whole number"},
        {"slave.gap_time", "0x10", "not a whole number"},
        {"slave.gap_time", "99999999999999999999999", "out of range"},
        {"slave.gap_time", "--1", "not a whole number"},
        {"device.idle_timeout", "32768", "use a whole number -32768..32767 (10 ms)"},
        {"device.idle_timeout", "-32769", "out of range"},
        {"slave.baud", "12345",
         "\"12345\" is not accepted; use one of 1200, 2400, 4800, 9600, "
         "19200, 38400, 43000, 56000, 115200, 128000"},
        {"slave.baud", "-9600", "not accepted"},
        {"slave.baud", "fast", "not a whole number"},
        {"slave.baud", "57600",
         "57600 cannot be set: the configuration window never sends it "
         "(choosing 57600 there gives 38400)"},
        {"slave.baud", "057600", "never sends it"},
        {"device.hardware_id", "1", "device.hardware_id is read-only"},
        {"device.temperature", "1", "read-only"},
        // User text in a message is cut short and control characters hidden.
        {"slave.parity", std::string(100, 'x') + "\n",
         "\"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx...\""},
        {"slave.parity",
         "a\x01"
         "b",
         "\"a?b\""},
    };
    // Each refusal must carry no words, start with the parameter's name (rfind at position 0 tests
    // for a prefix), contain the expected phrase and hold no newline, so every message stays one
    // line.
    for (const RefuseCase& c : cases) {
        const ParsedValue v = ParseValue(param(c.name), c.text);
        EXPECT_FALSE(v.ok()) << c.name << " " << c.text;
        EXPECT_TRUE(v.words.empty());
        EXPECT_EQ(v.error.rfind(c.name, 0), 0u) << v.error;
        EXPECT_NE(v.error.find(c.says), std::string::npos) << v.error;
        EXPECT_EQ(v.error.find('\n'), std::string::npos) << v.error;
    }
    // 57600 is refused, and left out of the list the message offers.
    const std::string baudError = ParseValue(param("slave.baud"), "1").error;
    EXPECT_EQ(baudError.find("57600"), std::string::npos) << baudError;
    EXPECT_NE(baudError.find("56000, 115200"), std::string::npos) << baudError;
}

TEST(ParseValue, CutsLongUtf8TextAtACharacterBoundary) {
    std::string text;
    // 30 characters make 90 bytes. A 40-byte cut would land inside the 14th character, so only 13
    // whole characters (39 bytes) may be quoted before "...".
    for (int i = 0; i < 30; ++i) text += "边";  // three bytes each
    const std::string error = ParseValue(param("device.mode"), text).error;
    std::string expected = "\"";
    for (int i = 0; i < 13; ++i) expected += "边";  // 39 bytes fit in 40
    EXPECT_NE(error.find(expected + "...\""), std::string::npos) << error;
}

// Held register words: what get shows and whether dump can write it back.
struct HeldCase {
    const char* name;
    Words words;
    const char* value;
    // number is the held value as an integer: unsigned over both words for baud, signed for idle
    // timeout and temperatures, and the position for lists.
    std::int64_t number;
    const char* note;  // "" when writable as it is
};

TEST(FormatValue, ShowsHeldValuesAndWhySomeCannotBeWrittenBack) {
    // Baud words are high then low, so {0x0000, 0xE100} is 57600 and {0xFFFF, 0xFFFF} is
    // 4294967295, read unsigned. List words past the end show as "position N" with a note. Idle
    // 0xFFFB is -5. The module temperature's 0xF800 is -2048 with the note "sensor error", even
    // though that row is read-only.
    const HeldCase cases[] = {
        {"slave.baud", {0x0001, 0xC200}, "115200", 115200, ""},
        {"slave.baud",
         {0x0000, 0xE100},
         "57600",
         57600,
         "the window never sends 57600 (it turns that choice into 38400)"},
        {"slave.baud",
         {0x0000, 0x3039},
         "12345",
         12345,
         "12345 bit/s is not in the window's baud list"},
        {"slave.baud",
         {0xFFFF, 0xFFFF},
         "4294967295",
         4294967295,
         "4294967295 bit/s is not in the window's baud list"},
        {"slave.stop_bits", {1}, "1.5", 1, ""},
        {"slave.stop_bits", {3}, "position 3", 3, "list position 3 is none of 1, 1.5, 2"},
        {"slave.byte_length", {8}, "position 8", 8, "list position 8 is none of 8, 9"},
        {"device.mode",
         {0xFFFF},
         "position 65535",
         65535,
         "list position 65535 is none of send-while-receiving, send-after-receiving"},
        {"slave.parity", {2}, "even", 2, ""},
        {"master2.gap_time", {0xFFFF}, "65535", 65535, ""},
        {"device.idle_timeout", {0xFFFB}, "-5", -5, ""},
        {"device.idle_timeout", {0x8000}, "-32768", -32768, ""},
        {"device.hardware_id", {0xFFFF}, "65535", 65535, ""},
        {"device.temperature", {0x00FD}, "253", 253, ""},
        {"device.module_temperature", {0xF800}, "-2048", -2048, "sensor error"},
    };
    for (const HeldCase& c : cases) {
        const Parameter& p = param(c.name);
        const Display d = FormatValue(p, c.words);
        EXPECT_EQ(d.value, c.value) << c.name;
        EXPECT_EQ(d.number, c.number) << c.name;
        EXPECT_EQ(d.note, c.note) << c.name;
        EXPECT_EQ(d.unit, p.unit);
        // For writable rows the reason from WhyNotWritable matches the display note word for word.
        // Read-only rows always give "read-only" whatever their note, so "sensor error" is not
        // given as a reason.
        if (p.writable) {
            EXPECT_EQ(whyText(p, c.words), c.note) << c.name;
        } else {
            EXPECT_EQ(whyText(p, c.words), "read-only");
        }
    }
    // One word for the two-word baud is the wrong count: it shows as "?" and is not writable.
    EXPECT_EQ(FormatValue(param("slave.baud"), Words{9600}).value, "?");
    EXPECT_TRUE(WhyNotWritable(param("slave.baud"), Words{9600}).has_value());
}

// Every value `set` accepts is shown as a text that parses back to the same
// words and that dump would write as it is.
TEST(FormatValue, EveryAcceptedValueShowsAsTextThatParsesBack) {
    // Every writable row is tried with each list item name, each baud entry except 57600, or its
    // minimum, zero and maximum. Each must parse, format back to the identical text with no note,
    // and have no reason against writing.
    for (const Parameter& p : AllParameters()) {
        if (!p.writable) continue;
        std::vector<std::string> texts;
        if (p.encoding == Encoding::List) {
            for (const ListItem& item : p.items) texts.emplace_back(item.name);
        } else if (p.encoding == Encoding::Baud) {
            for (std::string_view item : kBaudListItems) {
                if (item != "57600") texts.emplace_back(item);
            }
        } else {
            // These texts are exactly what std::to_string gives, so the formatter must print plain
            // decimals, with no plus sign and no leading zeros.
            texts = {std::to_string(p.min), "0", std::to_string(p.max)};
        }
        for (const std::string& text : texts) {
            const ParsedValue v = ParseValue(p, text);
            ASSERT_TRUE(v.ok()) << v.error;
            const Display d = FormatValue(p, v.words);
            EXPECT_EQ(d.value, text) << p.name;
            EXPECT_EQ(d.note, "") << p.name;
            EXPECT_FALSE(WhyNotWritable(p, v.words)) << p.name << " " << text;
        }
    }
}

// What get prints: the value in its unit, scaled where the unit is a fraction
// or a step, singular for one.
TEST(InUnit, ScalesStepsAndFractionsAndCountsInTheRightNumber) {
    // Counts take the singular only for 1, so 0 is "0 byte times". Idle timeout is scaled by its
    // 10 ms step with the raw count shown, except when negative. Temperature is signed tenths:
    // 0xFF97 is -105, giving -10.5, and 0xFFFB is -5, giving -0.5, which keeps its sign although
    // the whole part is 0. The sensor-error value shows only the raw number.
    const struct {
        const char* name;
        Words words;
        const char* shown;
    } cases[] = {
        {"slave.baud", {0x0000, 0x2580}, "9600 bit/s"},
        {"slave.gap_time", {1}, "1 byte time"},
        {"slave.gap_time", {0}, "0 byte times"},
        {"slave.byte_length", {1}, "9 bits"},
        {"slave.parity", {0}, "none"},
        {"slave.stop_bits", {7}, "position 7"},
        {"device.idle_timeout", {10}, "100 ms (10 × 10 ms)"},
        {"device.idle_timeout", {0}, "0 ms (0 × 10 ms)"},
        {"device.idle_timeout", {0xFFFB}, "-5 × 10 ms (negative: undocumented, see qm571ctl(1))"},
        {"device.temperature", {253}, "25.3 °C"},
        {"device.temperature", {250}, "25.0 °C"},
        {"device.temperature", {0xFF97}, "-10.5 °C"},
        {"device.temperature", {0xFFFB}, "-0.5 °C"},
        {"device.module_temperature", {0xF800}, "-2048"},  // sensor error: no temperature
        {"device.hardware_id", {42}, "42"},
        {"slave.baud", {1}, "?"},  // not read
    };
    for (const auto& c : cases) {
        const Parameter& p = param(c.name);
        // InUnit works from the Display that FormatValue made and the parameter's unit, not from
        // the raw words.
        EXPECT_EQ(InUnit(p, FormatValue(p, c.words)), c.shown) << c.name;
    }
}

// Registers 0 and 10..12 carry two meanings each; the table has a row for
// every meaning, but the window's own (enter settings, auto-send) are neither
// listed nor accepted by name, so qm571ctl never shows or sets them.
TEST(RegisterTable, TwoMeaningsOfOneRegisterAreTwoRowsOnlyOneListed) {
    // For each pair, FindRow finds both rows and they share one address. FindParameter finds only
    // the listed row, and the window-only row has listed set to false.
    for (const auto& [listed, windowOnly] :
         {std::pair{"device.temperature", "device.enter_settings"},
          std::pair{"slave.stop_bits", "device.auto_send"},
          std::pair{"master1.stop_bits", "device.auto_send_interval"},
          std::pair{"master2.stop_bits", "device.auto_send_protocol"}}) {
        const Parameter* a = FindRow(listed);
        const Parameter* b = FindRow(windowOnly);
        ASSERT_TRUE(a && b) << listed << " / " << windowOnly;
        EXPECT_EQ(a->address, b->address) << windowOnly;
        EXPECT_EQ(FindParameter(listed), a);
        EXPECT_EQ(FindParameter(windowOnly), nullptr) << windowOnly;
        EXPECT_FALSE(b->listed);
    }
    // The listed parameters are the front of the full row array, in the same storage, so pointers
    // from either view compare equal.
    EXPECT_EQ(AllRows().first(AllParameters().size()).data(), AllParameters().data());
    // ChannelRow maps a key and a channel number to a row. Channel 2 is master2, and there is no
    // channel 3.
    EXPECT_EQ(ChannelRow("gap_time", 2), FindParameter("master2.gap_time"));
    EXPECT_EQ(ChannelRow("gap_time", 3), nullptr);
    // The whole enter-settings frame for station 0, CRC included, writes 1 to register 0 with
    // function 06.
    EXPECT_EQ(EnterSettingsRequest(0).frame,
              (ByteArray{0x00, 0x06, 0x00, 0x00, 0x00, 0x01, 0x49, 0xDB}));
}

TEST(FindParameter, ByNameOrSectionAndKeyIgnoringCase) {
    // Lookup ignores case and takes either a dotted name or a section and key. A bare section, an
    // empty name, a key under the wrong section and the window-only auto_send all find nothing.
    EXPECT_EQ(FindParameter("Master1.Baud"), FindParameter("master1", "BAUD"));
    // master1.baud starts at register 62 (0x3E), the start address in the single-read plan below.
    EXPECT_EQ(FindParameter("master1.baud")->address, 62);
    EXPECT_EQ(FindParameter("slave.auto_send"), nullptr);
    EXPECT_EQ(FindParameter("slave"), nullptr);
    EXPECT_EQ(FindParameter(""), nullptr);
    EXPECT_EQ(FindParameter("device", "baud"), nullptr);
    // The hardware id's row is the listed one a profile's header and the
    // audit read, at its register.
    EXPECT_EQ(&HardwareIdParameter(), FindParameter("device.hardware_id"));
    EXPECT_EQ(HardwareIdParameter().address, kRegHardwareId);
    // The message quotes the unknown name and then lists the known names in table order, beginning
    // with slave's.
    const std::string unknown = UnknownParameterMessage("slave.speed");
    EXPECT_EQ(
        unknown.rfind("unknown parameter \"slave.speed\"; known: slave.baud, slave.stop_bits", 0),
        0u)
        << unknown;
    EXPECT_NE(unknown.find("device.idle_timeout"), std::string::npos);
}

// No two parameters share a register: the hidden auto-send settings, which
// live in the stop bits' registers, must stay out of the table.
TEST(ParameterTable, RegistersAreDistinct) {
    // Each parameter claims registerCount registers from its address. emplace reports fresh as
    // false when a register already has an owner, and the message names both parameters.
    std::map<int, std::string_view> owner;
    for (const Parameter& p : AllParameters()) {
        for (int i = 0; i < p.registerCount; ++i) {
            const auto [it, fresh] = owner.emplace(p.address + i, p.name);
            EXPECT_TRUE(fresh) << p.name << " shares register " << p.address + i << " with "
                               << it->second;
        }
    }
}

// Answers the read requests from a register map, as the device does: a read
// that touches a register it lacks gets exception 02.
ByteArray answer(const rtu::Request& r, const RegisterValues& device) {
    // The reply header is station, function and a byte count of 2 × count, and each register adds
    // its high byte and then its low byte. A missing register replaces the whole reply with an
    // exception reply (function | 0x80, code 02) and stops the loop. SealFrame then finishes the
    // frame so that CheckReply can judge it.
    ByteArray reply{r.station, r.function, static_cast<std::uint8_t>(2 * r.count)};
    for (int a = r.address; a < r.address + r.count; ++a) {
        const auto it = device.find(static_cast<std::uint16_t>(a));
        if (it == device.end()) {
            reply = {r.station, static_cast<std::uint8_t>(r.function | 0x80), 0x02};
            break;
        }
        reply.push_back(static_cast<std::uint8_t>(it->second >> 8));
        reply.push_back(static_cast<std::uint8_t>(it->second & 0xFF));
    }
    SealFrame(reply);
    return reply;
}

TEST(ReadRequests, EveryParameterInSevenReadsTheDeviceAnswers) {
    // The device's registers: those of the table plus the fillers 1..4.
    RegisterValues device;
    // The device holds 0..5, 10..12, 20..22, 30..33, 40..42, 50..51 and 60..65. Each register
    // holds 1000 + its address, so a word read back shows where it came from.
    for (int a : {0,  1,  2,  3,  4,  5,  10, 11, 12, 20, 21, 22, 30, 31,
                  32, 33, 40, 41, 42, 50, 51, 60, 61, 62, 63, 64, 65}) {
        device[static_cast<std::uint16_t>(a)] = static_cast<std::uint16_t>(1000 + a);
    }
    std::vector<const Parameter*> all;
    for (const Parameter& p : AllParameters()) all.push_back(&p);

    // Reads are planned for station 0. Every planned read must come back without an exception, and
    // Collect stores its words into read.
    const auto requests = ReadRequests(0, all);
    std::vector<std::pair<int, int>> ranges;
    RegisterValues read;
    for (const rtu::Request& r : requests) {
        ranges.emplace_back(r.address, r.count);
        const rtu::Reply reply = CheckReply(r, answer(r, device));
        EXPECT_TRUE(reply.ok()) << reply.message;
        Collect(r, reply, read);
    }
    // Each unbroken run of registers the device holds becomes one read, such as {60, 6} for the
    // three bauds. No read spans a gap, since the device would answer it with exception 02.
    EXPECT_EQ(ranges, (std::vector<std::pair<int, int>>{
                          {0, 6}, {10, 3}, {20, 3}, {30, 4}, {40, 3}, {50, 2}, {60, 6}}));
    for (const Parameter* p : all) {
        // WordsOf takes a parameter's words from the collected map. A first word of 1000 + address
        // proves the parameter was read from its own register.
        const auto words = WordsOf(*p, read);
        ASSERT_TRUE(words.has_value()) << p->name;
        EXPECT_EQ(words->front(), 1000 + p->address) << p->name;
    }
}

TEST(ReadRequests, ASubsetReadsOnlyWhatItNeeds) {
    // plan turns a wanted list into the hex payloads of its reads for station 3.
    const auto plan = [](std::vector<const Parameter*> wanted) {
        std::vector<std::string> out;
        for (const rtu::Request& r : ReadRequests(3, wanted)) out.push_back(payloadHex(r));
        return out;
    };
    // Function 03, start 0x3E, 2 registers.
    EXPECT_EQ(plan({&param("master1.baud")}), std::vector<std::string>{"03 03 00 3E 00 02"});
    // Runs across master1's stop bits, a register the device has.
    EXPECT_EQ(plan({&param("master2.stop_bits"), &param("slave.stop_bits"),
                    &param("slave.stop_bits"), nullptr}),
              std::vector<std::string>{"03 03 00 0A 00 03"});
    // Never across registers the device lacks (13..19).
    EXPECT_EQ(plan({&param("master2.stop_bits"), &param("slave.parity")}),
              (std::vector<std::string>{"03 03 00 0C 00 01", "03 03 00 14 00 01"}));
    // An empty wanted list plans no reads.
    EXPECT_TRUE(plan({}).empty());
}

TEST(WriteRequest, RefusesReadOnlyAndWrongWordCounts) {
    // A read-only row, a one-word baud and a two-word parity all give an empty optional.
    EXPECT_FALSE(WriteRequest(0, param("device.hardware_id"), Words{1}));
    EXPECT_FALSE(WriteRequest(0, param("slave.baud"), Words{9600}));
    EXPECT_FALSE(WriteRequest(0, param("slave.parity"), Words{0, 1}));
    // A function 0x10 reply echoes station, function, address and count and adds the CRC, which
    // makes 8 bytes.
    EXPECT_EQ(WriteRequest(0, param("slave.baud"), Words{0, 9600})->replyLength, 8u);
}

}  // namespace
