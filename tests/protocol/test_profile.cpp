/*
 * Tests profile files: reading text into settings with per-line errors, the shared line reader
 * KeyLines, and writing held values back out as a profile. Parse takes the content and a file name
 * used in error texts, and returns entries (parameter, words, line) plus errors. Format takes a
 * Header and held values and writes sections, commenting out the values that cannot be written
 * back. A round-trip test joins the two: Format and then Parse must give exactly the writable held
 * values.
 */
#include "protocol/profile.h"

#include <gtest/gtest.h>

#include "protocol/plain_text.h"

namespace {

using namespace qm571;
using namespace qm571::profile;
using params::Words;

// Records a failure for an unknown name. Unlike the helper in the parameter tests, it then returns
// null.
const params::Parameter* P(std::string_view name) {
    const params::Parameter* p = params::FindParameter(name);
    EXPECT_NE(p, nullptr) << name;
    return p;
}

// "slave.baud=0,9600@3" per entry: name, words and line, for compact checks.
std::vector<std::string> summary(const Parsed& parsed) {
    // Each entry becomes "name=words@line", with the words joined by commas and no comma before
    // the first.
    std::vector<std::string> out;
    for (const Entry& e : parsed.entries) {
        std::string s = std::string(e.parameter->name) + "=";
        for (std::size_t i = 0; i < e.words.size(); ++i) {
            s += (i ? "," : "") + std::to_string(e.words[i]);
        }
        out.push_back(s + "@" + std::to_string(e.line));
    }
    return out;
}

std::string errorsOf(const Parsed& parsed) {
    std::string out;
    // Each error's full text ("file:line: message") goes on its own line, for failure output.
    for (const Error& e : parsed.errors) out += e.Text() + "\n";
    return out;
}

TEST(ProfileParse, ReadsSettingsCommentsAndBlankLines) {
    const Parsed parsed = Parse(
        "# Line 1 is a comment\n"
        "\n"
        "  [slave]  \n"
        "baud = 115200\n"
        "\tstop_bits=1.5   # trailing comment\n"
        "PARITY = Even\n"
        "   # indented comment\n"
        "[device]\n"
        "mode = 收完再发\n"
        "idle_timeout = -5\n"
        "[Slave]\n"
        "gap_time = 3\n",
        "unit.profile");
    ASSERT_TRUE(parsed.ok()) << errorsOf(parsed);
    EXPECT_EQ(summary(parsed),
              (std::vector<std::string>{"slave.baud=1,49664@4", "slave.stop_bits=1@5",
                                        "slave.parity=2@6", "device.mode=1@9",
                                        "device.idle_timeout=65531@10", "slave.gap_time=3@12"}));
    // Empty content is a valid profile with no entries.
    EXPECT_TRUE(Parse("", "empty").ok());
    EXPECT_TRUE(Parse("", "empty").entries.empty());
}

// Files cut short or written on other systems.
struct OddFileCase {
    const char* name;
    std::string content;
    // entries are summary strings expected when the file reads.
    std::vector<std::string> entries;  // when it reads
    int errorLine;                     // 0 when it reads
};

class OddFiles : public ::testing::TestWithParam<OddFileCase> {};

TEST_P(OddFiles, ReadSensibly) {
    // An errorLine of 0 means the file must read with exactly these entries. Otherwise it must
    // give exactly one error, on that line.
    const Parsed parsed = Parse(GetParam().content, "odd");
    if (GetParam().errorLine == 0) {
        EXPECT_TRUE(parsed.ok()) << errorsOf(parsed);
        EXPECT_EQ(summary(parsed), GetParam().entries);
    } else {
        ASSERT_EQ(parsed.errors.size(), 1u) << errorsOf(parsed);
        EXPECT_EQ(parsed.errors[0].line, GetParam().errorLine) << errorsOf(parsed);
    }
}

// A missing final newline, CR LF endings and a leading UTF-8 mark all read. A file cut inside a
// value, after "=", inside a key or inside a section gives one error on its last line. A mark not
// at the start is refused, and so is text with lone CRs, which counts as one line. NulInValue
// gives its length, 22, so the string keeps the NUL and the "d" after it.
INSTANTIATE_TEST_SUITE_P(
    Profile, OddFiles,
    ::testing::Values(
        OddFileCase{"NoFinalNewline", "[slave]\nbaud = 9600", {"slave.baud=0,9600@2"}, 0},
        OddFileCase{"CrLf", "[slave]\r\nparity = odd\r\n", {"slave.parity=1@2"}, 0},
        OddFileCase{"BomCrLf",
                    "\xEF\xBB\xBF[master2]\r\nbyte_length = 9b\r\n",
                    {"master2.byte_length=1@2"},
                    0},
        OddFileCase{"CutInValue", "[slave]\nbaud = 96", {}, 2},
        OddFileCase{"CutAfterEquals", "[slave]\nparity = odd\ngap_time =", {}, 3},
        OddFileCase{"CutInKey", "[slave]\nparity = odd\ngap_ti", {}, 3},
        OddFileCase{"CutInSection", "[slave]\nparity = odd\n[mas", {}, 3},
        OddFileCase{"BomNotAtStart", "[slave]\n\xEF\xBB\xBFparity = odd\n", {}, 2},
        OddFileCase{"OldMacLineEnds", "[slave]\rparity = odd\r", {}, 1},
        OddFileCase{"NulInValue", std::string("[slave]\nparity = od\0d\n", 22), {}, 2}),
    [](const auto& row) { return std::string(row.param.name); });

// The one line reader of profiles and fleet files: which lines it hands out,
// with which numbers, and how many lines it counted (the fleet reader's
// "no units" points at the last).
TEST(KeyLines, NumbersEveryLineAndHandsOutTheNonBlankOnes) {
    struct Row {
        const char* name;
        std::string content;
        // Lines are written as "NUMBER:TEXT" so numbering and text are checked together.
        std::vector<std::string> lines;  // "NUMBER:TEXT"
        int count;
    };
    // Every line is counted, blank and comment lines too, but only lines with content are handed
    // out. "k = v # note" loses its comment. Final CR LF pairs end lines, so "[a]\r\nk =
    // v\r\n\r\n" counts 3. A lone CR ends no line, so "[a]\rk = v\r" is one line with its inner CR
    // kept. The mark is dropped only at the very start.
    const Row rows[] = {
        {"empty", "", {}, 0},
        {"blank and comment lines", "\n# c\n  \n[a]\n", {"4:[a]"}, 4},
        {"no final line end", "[a]\nk = v", {"1:[a]", "2:k = v"}, 2},
        {"CR LF", "[a]\r\nk = v\r\n\r\n", {"1:[a]", "2:k = v"}, 3},
        {"mark skipped", "\xEF\xBB\xBF[a]\n", {"1:[a]"}, 1},
        {"mark only at the start", "[a]\n\xEF\xBB\xBFk\n", {"1:[a]", "2:\xEF\xBB\xBFk"}, 2},
        {"lone CR ends no line", "[a]\rk = v\r", {"1:[a]\rk = v"}, 1},
        {"comment after a value", "k = v # note\n", {"1:k = v"}, 1},
    };
    for (const Row& r : rows) {
        text::KeyLines lines(r.content);
        std::vector<std::string> got;
        // Next yields lines until the content is used up, each with its number and text.
        while (const auto l = lines.Next())
            got.push_back(std::to_string(l->number) + ":" + std::string(l->line.text));
        EXPECT_EQ(got, r.lines) << r.name;
        EXPECT_EQ(lines.Count(), r.count) << r.name;
        EXPECT_TRUE(lines.Done()) << r.name;
    }

    // A reader that stops early learns whether lines are left, blank ones too.
    text::KeyLines stopped("[a]\n\n");
    // Only "[a]" has been taken, but a blank line is still unread, so Done is false: blank lines
    // count as left.
    ASSERT_TRUE(stopped.Next());
    EXPECT_FALSE(stopped.Done());
    // The check for text begins after the mark, so line numbers agree.
    const auto bad = text::KeyLines("\xEF\xBB\xBF[a]\nk = \x01\n").FirstNonText();
    ASSERT_TRUE(bad);
    EXPECT_EQ(bad->line, 2);
    EXPECT_FALSE(text::KeyLines("\xEF\xBB\xBF[a]\n").FirstNonText());
}

// A file that is no UTF-8 text is refused at its first bad line with that
// alone: no other error, and no message that quotes its bytes.
TEST(ProfileParse, RefusesBinaryAndNonUtf8AtTheFirstBadLine) {
    const struct {
        std::string content;
        const char* error;  // "" when it reads
    } cases[] = {
        {std::string("[slave]\nparity = odd\n\0\x01\x02\xFF", 23), "f:3: not a text file"},
        {"frobnicate\n[slave]\n\x1B[31m\n", "f:3: not a text file"},
        {"[slave]\nparity = \xFF\n", "f:2: not UTF-8"},
        {"[slave]\nparity = odd\n# caf\xE9 (Latin-1)\n", "f:3: not UTF-8"},
        {"# overlong /: \xC0\xAF\n", "f:1: not UTF-8"},
        {"# surrogate: \xED\xA0\x80\n", "f:1: not UTF-8"},
        {"# beyond U+10FFFF: \xF4\x90\x80\x80\n", "f:1: not UTF-8"},
        {"[device]\nmode = \xE6\x94", "f:2: not UTF-8"},  // cut inside a character
        {"[device]\nmode = \xE6\x94\xB6\xE5\xAE\x8C\xE5\x86\x8D\xE5\x8F\x91\t# "
         "\xF0\x9F\x98\x80\r\n",
         ""},
    };
    for (const auto& c : cases) {
        const Parsed parsed = Parse(c.content, "f");
        // An empty expected error means the file must read.
        if (*c.error == '\0') {
            EXPECT_TRUE(parsed.ok()) << errorsOf(parsed);
            continue;
        }
        ASSERT_EQ(parsed.errors.size(), 1u) << errorsOf(parsed);
        EXPECT_EQ(parsed.errors[0].Text(), c.error);
        // A refused file yields no entries at all, not even from the lines before the bad one.
        EXPECT_TRUE(parsed.entries.empty());
    }
}

// Each fault is reported on its line with a message naming what is wrong and
// what is accepted.
struct FaultCase {
    const char* content;
    int line;
    const char* says;
};

TEST(ProfileParse, ReportsEachFaultWithFileLineAndChoices) {
    const FaultCase cases[] = {
        {"baud = 9600\n", 1,
         "key \"baud\" comes before any section; start with [slave], [master1], [master2] or "
         "[device]"},
        {"[slave]\nbaud 9600\n", 2,
         "malformed line \"baud 9600\"; expected [section], key = value"},
        {"[slave]\n= 9600\n", 2, "malformed line"},
        {"[slaves]\n", 1,
         "unknown section \"slaves\"; sections: [slave], [master1], [master2] or [device]"},
        {"[slave\n", 1, "malformed section line \"[slave\""},
        {"[device]\nbaud = 9600\n", 2,
         "unknown key \"baud\" in [device]; keys: mode, idle_timeout"},
        {"[slave]\nspeed = 9600\n", 2,
         "unknown key \"speed\" in [slave]; keys: baud, stop_bits, parity, byte_length, gap_time"},
        {"[device]\nhardware_id = 5\n", 2, "device.hardware_id is read-only; remove the line"},
        {"[slave]\nbaud = 57600\n", 2, "slave.baud: 57600 cannot be set"},
        {"[master1]\ngap_time = 70000\n", 2,
         "master1.gap_time: \"70000\" is out of range; use a whole number 0..65535"},
        {"[slave]\nparity = none\n[master1]\n[slave]\nPARITY = odd\n", 5,
         "slave.parity is set twice (first on line 2)"},
    };
    for (const FaultCase& c : cases) {
        const Parsed parsed = Parse(c.content, "unit.profile");
        ASSERT_EQ(parsed.errors.size(), 1u) << c.content << errorsOf(parsed);
        const Error& e = parsed.errors[0];
        EXPECT_EQ(e.line, c.line) << c.content;
        EXPECT_NE(e.message.find(c.says), std::string::npos) << e.message;
        // An error's text is the file name, the line, and then the message, separated by ": ".
        EXPECT_EQ(e.Text(), "unit.profile:" + std::to_string(c.line) + ": " + e.message);
    }
}

TEST(ProfileParse, KeysOfABadSectionNeverLandInTheOneBefore) {
    const Parsed parsed =
        Parse("[slave]\nparity = odd\n[master 1]\nparity = even\n[master2\nparity = even\n", "f");
    EXPECT_EQ(parsed.errors.size(), 2u) << errorsOf(parsed);
    EXPECT_EQ(summary(parsed), std::vector<std::string>{"slave.parity=1@2"});
}

TEST(ProfileParse, ReportsEveryBadLineUpToALimit) {
    std::string content = "[slave]\n";
    // Five bad lines give five errors, with no cap yet.
    for (int i = 0; i < 5; ++i) content += "nonsense\n";
    EXPECT_EQ(Parse(content, "f").errors.size(), 5u);

    for (int i = 0; i < 1000; ++i) content += "nonsense\n";
    const Parsed parsed = Parse(content, "f");
    // With 1005 bad lines the list stops at kMaxErrors, and its last entry says there are too many
    // errors.
    ASSERT_EQ(parsed.errors.size(), kMaxErrors);
    EXPECT_NE(parsed.errors.back().message.find("too many errors"), std::string::npos);
}

TEST(ProfileFormat, WritesHeaderSectionsAndCommentsOutWhatCannotBeWritten) {
    // The held values come in mixed order. Format groups them by section in table order (slave,
    // master2, device) and skips empty sections. It writes read-only hardware_id only in the
    // header, and comments out 57600 and parity position 7 with their reasons. Numeric settings
    // get a unit comment: 0xFFFB becomes "-5  # unit: 10 ms".
    const std::vector<Held> held = {
        {P("device.idle_timeout"), {0xFFFB}},
        {P("slave.baud"), {0x0000, 0xE100}},
        {P("slave.parity"), {7}},
        {P("slave.gap_time"), {4}},
        {P("device.hardware_id"), {23063}},
        {P("master2.stop_bits"), {1}},
    };
    // The fields are the program text, the saved time, the port, and the optional hardware id.
    const Header header{"qm571ctl 1.1", "2026-12-13 17:05:00 UTC", "COM1 (/dev/pts/3)", 23063};
    EXPECT_EQ(Format(header, held),
              "# QM571 settings written by qm571ctl 1.1\n"
              "# Saved: 2026-12-13 17:05:00 UTC\n"
              "# Port: COM1 (/dev/pts/3)\n"
              "# Hardware ID: 23063\n"
              "# Values are in the device's own units. A commented-out setting is one\n"
              "# the device holds but that cannot be written back; applying this file\n"
              "# leaves it as it is.\n"
              "\n"
              "[slave]\n"
              "# baud = 57600  # not applied: the window never sends 57600 (it turns that "
              "choice into 38400)\n"
              "# parity = position 7  # not applied: list position 7 is none of none, odd, "
              "even\n"
              "gap_time = 4  # unit: byte times\n"
              "\n"
              "[master2]\n"
              "stop_bits = 1.5\n"
              "\n"
              "[device]\n"
              "idle_timeout = -5  # unit: 10 ms\n");
}

TEST(ProfileFormat, HeaderTextsCannotBreakOutOfTheirComment) {
    // The port text's newlines must not start real lines, so its "[slave]" and "baud = 1200" must
    // not parse as settings. An empty saved time and no hardware id leave out those header lines.
    const Header header{"", "", "COM9 (/dev/x\n[slave]\nbaud = 1200)", std::nullopt};
    const std::string written = Format(header, {});
    EXPECT_EQ(written.find("Saved"), std::string::npos);
    EXPECT_EQ(written.find("Hardware ID"), std::string::npos);
    const Parsed parsed = Parse(written, "f");
    EXPECT_TRUE(parsed.ok()) << errorsOf(parsed);
    EXPECT_TRUE(parsed.entries.empty());
}

// dump then apply: writing the held values and reading the file back gives
// exactly the held values that can be written, and leaves out the others.
TEST(ProfileRoundTrip, ReadingBackGivesExactlyTheWritableHeldValues) {
    using Registers = params::RegisterValues;
    // fill sets every table register to one value, so one state puts every list position and word
    // at the same extreme.
    const auto fill = [](std::uint16_t value) {
        Registers r;
        for (const params::Parameter& p : params::AllParameters()) {
            for (int i = 0; i < p.registerCount; ++i)
                r[static_cast<std::uint16_t>(p.address + i)] = value;
        }
        return r;
    };
    // with copies a state and overrides the given registers.
    const auto with = [](Registers r, std::initializer_list<std::pair<int, int>> changes) {
        for (auto [address, value] : changes) {
            r[static_cast<std::uint16_t>(address)] = static_cast<std::uint16_t>(value);
        }
        return r;
    };
    // The factory state: every channel 9600, 1 stop bit, no parity, 8 bits, gap 4.
    const Registers factory =
        with(fill(0), {{61, 9600}, {63, 9600}, {65, 9600}, {40, 4}, {41, 4}, {42, 4}, {50, 10}});
    const std::vector<Registers> states = {
        factory,
        fill(0),       // baud 0, off the list
        fill(1),       // second list entries, baud 65537
        fill(2),       // third entries, byte length and mode off their lists
        fill(0xFFFF),  // extremes: gap 65535, idle -1, every list position bad
        with(factory, {{60, 0x0000}, {61, 0xE100}}),                // 57600
        with(factory, {{62, 0x001E}, {63, 0x8480}, {50, 0x8000}}),  // 2000000, idle -32768
        with(factory, {{64, 0x0001}, {65, 0xC200}, {50, 0x7FFF}, {51, 1}, {22, 2}, {32, 1}}),
        with(factory, {{11, 3}, {21, 3}, {31, 2}, {51, 2}}),  // positions just past each list
    };
    for (std::size_t s = 0; s < states.size(); ++s) {
        std::vector<Held> held;
        std::vector<std::string> expected;
        for (const params::Parameter& p : params::AllParameters()) {
            // A parameter is expected back only when it is writable and has no reason against
            // writing, in table order.
            const auto words = params::WordsOf(p, states[s]);
            ASSERT_TRUE(words.has_value());
            held.push_back({&p, *words});
            if (p.writable && !params::WhyNotWritable(p, *words)) {
                std::string e = std::string(p.name) + "=";
                for (std::size_t i = 0; i < words->size(); ++i) {
                    e += (i ? "," : "") + std::to_string((*words)[i]);
                }
                expected.push_back(e);
            }
        }
        // Format and then Parse must always read cleanly, since values that cannot be written are
        // commented out.
        const std::string written = Format(Header{"qm571ctl", "now", "COM1", 1}, held);
        const Parsed parsed = Parse(written, "dump");
        ASSERT_TRUE(parsed.ok()) << "state " << s << "\n" << errorsOf(parsed) << written;
        std::vector<std::string> got = summary(parsed);
        // The "@line" suffix is cut off, because only names and words are compared.
        for (std::string& g : got) g = g.substr(0, g.find('@'));
        EXPECT_EQ(got, expected) << "state " << s << "\n" << written;
    }
}

}  // namespace
