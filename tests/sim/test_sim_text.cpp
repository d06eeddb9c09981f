// Command line, standard-input commands, the dump line and the state file.
#include "command_input.h"
#include "register_map.h"
#include "sim_text.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

using namespace qm571;

namespace {

using namespace qm571sim;
using namespace std::chrono_literals;

OptionsResult parse(std::initializer_list<std::string_view> args) {
    return parseOptions(args);
}

// The defaults are the line the Modbus test client opens (9600 baud, no parity, two stop bits), so
// a simulator started with no arguments answers that client as is.
TEST(Options, DefaultsMatchTheToolsLine) {
    const auto result = parse({});
    ASSERT_TRUE(result.options) << result.error;
    const Options& o = *result.options;
    EXPECT_EQ(o.station, 1);
    EXPECT_EQ(o.line.baud, 9600);
    EXPECT_EQ(o.line.stopBits, 2);
    EXPECT_EQ(o.line.parity, Parity::None);
    EXPECT_FALSE(o.anyBaud);
    EXPECT_TRUE(o.pacing);
    EXPECT_EQ(o.turnaround, 5ms);
    EXPECT_EQ(o.settingsWindow, 2000ms);
    EXPECT_EQ(o.fault, Fault{});
}

// The options mix the "--name value" and "--name=value" forms. The fault is one argument, "split
// 150", holding both the kind and its number, and it gives the same Fault as the standard-input
// command "fault split 150".
TEST(Options, EveryOptionIsTakenInBothSpellings) {
    const auto result =
        parse({"--station", "7", "--baud=19200", "--stop-bits", "1", "--parity", "even",
               "--any-baud", "--link", "/tmp/x", "--state=/tmp/s", "--turnaround", "0",
               "--no-pacing", "--settings-window", "9000", "--fault", "split 150"});
    ASSERT_TRUE(result.options) << result.error;
    const Options& o = *result.options;
    EXPECT_EQ(o.station, 7);
    EXPECT_EQ(o.line.baud, 19200);
    EXPECT_EQ(o.line.stopBits, 1);
    EXPECT_EQ(o.line.parity, Parity::Even);
    EXPECT_TRUE(o.anyBaud);
    EXPECT_EQ(o.link, "/tmp/x");
    EXPECT_EQ(o.stateFile, "/tmp/s");
    EXPECT_EQ(o.turnaround, 0ms);
    EXPECT_FALSE(o.pacing);
    EXPECT_EQ(o.settingsWindow, 9000ms);
    EXPECT_EQ(o.fault, (Fault{FaultKind::Split, 150}));

    // --device is checked in a call of its own because giving it together with --link is refused
    // in the bad-argument list below.
    const auto device = parse({"--device", "/dev/ttyS0", "--help", "--version"});
    ASSERT_TRUE(device.options) << device.error;
    EXPECT_EQ(device.options->device, "/dev/ttyS0");
    EXPECT_TRUE(device.options->help);
    EXPECT_TRUE(device.options->version);
}

TEST(Options, APlantAndAHardwareId) {
    // The seed is the largest 64-bit unsigned value, so the whole range must parse. The bracketed
    // IPv6 host comes back without its brackets, and the port is split off after the closing
    // bracket.
    const auto plant = parse({"--plant", "1000", "--listen", "[::1]:4001", "--rfc2217", "--seed",
                              "18446744073709551615", "--baud", "19200"});
    ASSERT_TRUE(plant.options) << plant.error;
    EXPECT_EQ(plant.options->plant, 1000);
    EXPECT_EQ(plant.options->listenHost, "::1");
    EXPECT_EQ(plant.options->listenPort, 4001);
    EXPECT_TRUE(plant.options->rfc2217);
    EXPECT_EQ(plant.options->seed, 18446744073709551615u);
    // Two units from 65534: the second on 65535, the last port there is.
    EXPECT_TRUE(parse({"--plant", "2", "--listen", "127.0.0.1:65534"}).options);

    // The hardware ID is optional and stays empty unless given. Values above 65535 are refused
    // below.
    EXPECT_FALSE(parse({}).options->hardwareId);
    EXPECT_EQ(parse({"--hardware-id", "7"}).options->hardwareId, 7);
}

TEST(Options, BadArgumentsAreRefusedWithAReason) {
    // Each case must fail and also carry a non-empty reason. The station bounds are shown by 0 and
    // 248 being refused. The plant-only options (--listen, --rfc2217, --seed) are refused without
    // --plant, and --state and --hardware-id are refused with it.
    const std::vector<std::vector<std::string_view>> bad{
        {"--bogus"},
        {"--station"},
        {"--station", "0"},
        {"--station", "248"},
        {"--station", "1x"},
        {"--baud", "10"},
        {"--stop-bits", "3"},
        {"--parity", "mark"},
        {"--turnaround", "-1"},
        {"--fault", "storm"},
        {"--any-baud=yes"},
        {"--device", "/dev/x", "--link", "/tmp/l"},
        {"--hardware-id", "65536"},
        // A plant needs both --plant and --listen; its own options go with it.
        {"--plant", "4"},
        {"--listen", "127.0.0.1:0"},
        {"--rfc2217"},
        {"--seed", "1"},
        {"--plant", "0", "--listen", "127.0.0.1:0"},
        {"--plant", "10001", "--listen", "[::1]:0"},
        {"--plant", "4", "--listen", "127.0.0.1"},
        {"--plant", "4", "--listen", ":4001"},
        {"--plant", "4", "--listen", "127.0.0.1:65536"},
        {"--plant", "3", "--listen", "127.0.0.1:65534"},  // unit 3 would be past 65535
        {"--plant", "2", "--listen", "127.0.0.1:0", "--seed", "-1"},
        {"--plant", "2", "--listen", "127.0.0.1:0", "--state", "/tmp/s"},
        {"--plant", "2", "--listen", "127.0.0.1:0", "--hardware-id", "5"},
    };
    for (const auto& args : bad) {
        const auto result = parseOptions(args);
        std::string line;
        // This joins the arguments with spaces so that a failing case prints its own command line.
        for (const auto arg : args) line += std::string(arg) + " ";
        EXPECT_FALSE(result.options) << line;
        EXPECT_FALSE(result.error.empty()) << line;
    }
}

// Options are listed from the table that parses them; the commands are
// written out by hand and must not drift from what parseCommand takes.
TEST(Options, HelpNamesEveryCommand) {
    const std::string help = usageText();
    // Every command word and fault kind must appear somewhere in the usage text. Adding a command
    // to parseCommand without documenting it fails here.
    for (const char* word :
         {"--settings-window", "power-cycle", "power-off", "power-on", "new-unit",
          "unit-fault refuse-writes", "unit-fault lose-write", "unit-fault none", "dump",
          "fault none", "fault no-reply", "fault bad-crc", "fault split", "fault noise",
          "fault flood", "SIGHUP", "exception 04"}) {
        EXPECT_NE(help.find(word), std::string::npos) << word;
    }
}

TEST(Commands, StandardInputLines) {
    // Surrounding spaces and a trailing carriage return are trimmed, so CRLF lines from a terminal
    // parse. A blank line is Empty, not Invalid.
    EXPECT_EQ(parseCommand("power-cycle").kind, Command::Kind::PowerCycle);
    EXPECT_EQ(parseCommand("  power-cycle \r").kind, Command::Kind::PowerCycle);
    EXPECT_EQ(parseCommand("dump").kind, Command::Kind::Dump);
    EXPECT_EQ(parseCommand("help").kind, Command::Kind::Help);
    EXPECT_EQ(parseCommand("").kind, Command::Kind::Empty);
    EXPECT_EQ(parseCommand("   ").kind, Command::Kind::Empty);

    const Command split = parseCommand("fault split 150");
    EXPECT_EQ(split.kind, Command::Kind::SetFault);
    EXPECT_EQ(split.fault, (Fault{FaultKind::Split, 150}));
    EXPECT_EQ(parseCommand("fault none").fault, Fault{});

    EXPECT_EQ(parseCommand("power-off").kind, Command::Kind::PowerOff);
    EXPECT_EQ(parseCommand("power-on").kind, Command::Kind::PowerOn);
    EXPECT_EQ(parseCommand(" new-unit").kind, Command::Kind::NewUnit);
    // lose-write takes a register address, and more than one space between words is accepted.
    // refuse-writes is expected with an address of 0.
    for (const auto& [line, fault] :
         {std::pair{"unit-fault none", UnitFault{}},
          std::pair{"unit-fault refuse-writes", UnitFault{UnitFault::Kind::RefuseWrites, 0}},
          std::pair{"unit-fault  lose-write 61", UnitFault{UnitFault::Kind::LoseWrite, 61}}}) {
        const Command command = parseCommand(line);
        EXPECT_EQ(command.kind, Command::Kind::SetUnitFault) << line;
        EXPECT_EQ(command.unitFault, fault) << line;
    }

    for (const char* bad :
         {"fault", "fault split", "power-cycle now", "reboot", "dumps", "power-off 3", "new-unit 7",
          "unit-fault", "unit-fault lose-write", "unit-fault lose-write 33" /* read-only */,
          "unit-fault lose-write 0", "unit-fault lose-write 99", "unit-fault refuse-writes 1"}) {
        const Command command = parseCommand(bad);
        EXPECT_EQ(command.kind, Command::Kind::Invalid) << bad;
        EXPECT_FALSE(command.error.empty()) << bad;
    }
}

// Lines as they come out of the input, "!" standing for a too-long report.
std::vector<std::string> feedAll(CommandInput& input, const std::vector<std::string>& reads) {
    // Items from successive feed calls are appended in order. A TooLong item becomes "!" so that
    // the expected lists stay readable.
    std::vector<std::string> out;
    for (const std::string& bytes : reads) {
        for (const auto& item : input.feed(bytes))
            out.push_back(item.kind == CommandInput::Item::Kind::TooLong ? "!" : item.text);
    }
    return out;
}

TEST(Commands, InputIsCutIntoBoundedLines) {
    // This is the longest line accepted: exactly kMaxLine bytes.
    const std::string max(CommandInput::kMaxLine, 'a');
    struct Case {
        std::vector<std::string> reads;
        std::vector<std::string> lines;
    };
    // The cases check four behaviours. Pieces from separate reads join into one line, and "\n\n"
    // yields an empty line. Text with no newline is held back. One byte over the limit gives a
    // single "!" and the input picks up again after the next newline. Overflow is counted across
    // reads, and the later pieces of an overlong line add no further reports.
    const Case cases[] = {
        {{"dump\npower-cycle\n"}, {"dump", "power-cycle"}},
        {{"du", "mp", "\n\n"}, {"dump", ""}},
        {{"dump"}, {}},  // no end yet
        {{max + "\n"}, {max}},
        {{max + "b\ndump\n"}, {"!", "dump"}},
        {{max.substr(0, 3000), max.substr(0, 2000), "tail\ndump\n"}, {"!", "dump"}},
        {{max, "b", "c", "\n", "help\n"}, {"!", "help"}},
    };
    for (const Case& c : cases) {
        CommandInput input;
        EXPECT_EQ(feedAll(input, c.reads), c.lines) << c.reads.front().substr(0, 20);
    }

    // Input without line ends: one report, and nothing held.
    CommandInput input;
    // This feeds 20000 reads of 512 NUL bytes with no newline. Exactly one report must come out,
    // and pending() must never grow past kMaxLine, so excess bytes are dropped rather than
    // buffered.
    const std::string zeros(512, '\0');
    std::size_t reports = 0;
    for (int i = 0; i < 20000; ++i) {
        reports += input.feed(zeros).size();
        ASSERT_LE(input.pending(), CommandInput::kMaxLine);
    }
    EXPECT_EQ(reports, 1u);
    // The first newline only ends the discarded line and yields nothing; the next line parses
    // normally.
    EXPECT_EQ(feedAll(input, {"\ndump\n"}), std::vector<std::string>{"dump"});
}

RegisterSnapshot sample() {
    // The snapshot starts from every register's default, then sets one non-default value in force.
    // It adds pending writes that include 65535, the top of the 16-bit range, so that full-width
    // values must survive formatting.
    RegisterSnapshot s;
    for (const RegisterSpec& spec : registerTable()) s.inForce[spec.address] = spec.defaultValue;
    s.inForce[61] = 0xC200;
    s.pending = {{21, 2}, {40, 65535}};
    s.settingsMode = true;
    return s;
}

bool sameRegisters(const RegisterSnapshot& a, const RegisterSnapshot& b) {
    // settingsMode is left out because the state file does not keep it: its round trip below comes
    // back with the flag false.
    return a.inForce == b.inForce && a.pending == b.pending;
}

TEST(DumpLine, RoundTripsAndRejectsGarbage) {
    const RegisterSnapshot s = sample();
    const std::string line = formatDump(s);
    // The dump must be a single line, since it travels as one line of output.
    EXPECT_EQ(line.find('\n'), std::string::npos);
    const auto back = parseDump(line);
    ASSERT_TRUE(back);
    EXPECT_TRUE(sameRegisters(*back, s));
    EXPECT_TRUE(back->settingsMode);

    RegisterSnapshot empty = s;
    empty.pending.clear();
    empty.settingsMode = false;
    const auto noPending = parseDump(formatDump(empty));
    ASSERT_TRUE(noPending);
    EXPECT_TRUE(noPending->pending.empty());
    EXPECT_FALSE(noPending->settingsMode);

    for (const char* bad :
         {"", "dump", "dump settings=2 force pending", "dump settings=0 force 1=2",
          "dump settings=0 force 1=x pending", "dump settings=0 force 1=70000 pending",
          "state settings=0 force pending"}) {
        EXPECT_FALSE(parseDump(bad)) << bad;
    }
}

TEST(StateFile, RoundTripsAndNamesTheBadLine) {
    const RegisterSnapshot s = sample();
    std::string error;
    // A state round trip keeps both register maps but not settingsMode.
    const auto back = parseState(formatState(s), &error);
    ASSERT_TRUE(back) << error;
    EXPECT_TRUE(sameRegisters(*back, s));
    EXPECT_FALSE(back->settingsMode);

    // "#" comments, blank lines, CRLF endings and leading spaces are all accepted.
    const auto commented = parseState("# saved\n\nforce 21 1\r\n  pending 22 2\n", &error);
    ASSERT_TRUE(commented) << error;
    EXPECT_EQ(commented->inForce.at(21), 1);
    EXPECT_EQ(commented->pending.at(22), 2);

    struct Bad {
        const char* text;
        const char* where;
    };
    for (const Bad& bad : {Bad{"force 21\n", "line 1"}, Bad{"force 21 1\nforce 7 1\n", "line 2"},
                           Bad{"force 21 65536\n", "line 1"}, Bad{"pending 33 1\n", "line 1"},
                           Bad{"\nset 21 1\n", "line 2"}, Bad{"force -1 1\n", "line 1"}}) {
        error.clear();
        EXPECT_FALSE(parseState(bad.text, &error)) << bad.text;
        EXPECT_NE(error.find(bad.where), std::string::npos) << bad.text << " -> " << error;
    }
}

}  // namespace
