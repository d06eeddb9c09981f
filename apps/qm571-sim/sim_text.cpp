/*
 * Parses and prints the simulator's text: command-line options, the help text, commands read from
 * standard input, the one-line register dump and the register state file. optionTable holds, for
 * each option, its name, argument placeholder, help and a setter. parseOptions looks names up in
 * that table, applies the setters to one Options and then checks combinations, and usageText walks
 * the same table to print help. parseCommand turns an input line into a Command.
 * formatDump/parseDump and formatState/parseState turn a RegisterSnapshot into text and back, and
 * parseState also checks addresses against the register map.
 */
#include "sim_text.h"

#include "register_map.h"

#include <charconv>
#include <functional>
#include <sstream>
#include <utility>

using namespace qm571;

namespace qm571sim {

namespace {

// A trailing newline is stripped as well, so a line read with its terminator parses the same.
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() &&
           (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
        s.remove_suffix(1);
    }
    return s;
}

// Reads base 10 with an optional leading minus. A plus sign, blanks or anything after the digits
// fail: "12x", " 12" and "" give nullopt, while "-5" gives -5 for the caller's range check. A
// value beyond long also gives nullopt.
std::optional<long> parseLong(std::string_view s) {
    long value = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (s.empty() || ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
    return value;
}

// Splits on blanks and tabs; the views point into s, which must outlive them. " fault  split
// 150\r" gives "fault", "split", "150", and a blank line gives no words.
std::vector<std::string_view> words(std::string_view s) {
    std::vector<std::string_view> out;
    while (true) {
        s = trim(s);
        if (s.empty()) return out;
        const auto end = s.find_first_of(" \t");
        out.push_back(s.substr(0, end));
        if (end == std::string_view::npos) return out;
        s.remove_prefix(end);
    }
}

struct OptionSpec {
    const char* name;
    const char* argument;  // nullptr: a switch
    const char* help;
    // Applies the argument; returns an error text or "".
    std::function<std::string(Options&, std::string_view)> apply;
};

// needRange("--station", 1, 247) gives "--station needs a whole number 1..247".
std::string needRange(const char* option, long low, long high) {
    return std::string(option) + " needs a whole number " + std::to_string(low) + ".." +
           std::to_string(high);
}

// Built once on first use. Its order is the order of the help text. Names must be unique, because
// parseOptions keeps the last match.
const std::vector<OptionSpec>& optionTable() {
    static const std::vector<OptionSpec> table{
        {"--station", "N", "own station address 1..247 (default 1); station 0 is answered too",
         [](Options& o, std::string_view a) {
             const auto v = parseLong(a);
             if (!v || *v < 1 || *v > 247) return needRange("--station", 1, 247);
             o.station = static_cast<std::uint8_t>(*v);
             return std::string();
         }},
        {"--baud", "RATE", "line rate the device listens at (default 9600)",
         [](Options& o, std::string_view a) {
             const auto v = parseLong(a);
             // This range is the only check here; whether the rate has a termios constant is not
             // tested.
             if (!v || *v < 50 || *v > 4000000) return needRange("--baud", 50, 4000000);
             o.line.baud = static_cast<int>(*v);
             return std::string();
         }},
        {"--stop-bits", "1|2", "stop bits of the line (default 2): pacing, and --device setup",
         [](Options& o, std::string_view a) {
             if (a != "1" && a != "2") return std::string("--stop-bits takes 1 or 2");
             o.line.stopBits = a == "1" ? 1 : 2;
             return std::string();
         }},
        {"--parity", "none|odd|even", "parity of the line (default none)",
         [](Options& o, std::string_view a) {
             if (a == "none") {
                 o.line.parity = Parity::None;
             } else if (a == "odd") {
                 o.line.parity = Parity::Odd;
             } else if (a == "even") {
                 o.line.parity = Parity::Even;
             } else {
                 return std::string("--parity takes none, odd or even");
             }
             return std::string();
         }},
        {"--any-baud", nullptr,
         "answer whatever rate the peer set on the pseudo-terminal (default: frames sent at "
         "another rate are line noise)",
         [](Options& o, std::string_view) {
             o.anyBaud = true;
             return std::string();
         }},
        {"--link", "PATH",
         "also place a symbolic link to the pseudo-terminal at PATH (removed on exit); a link "
         "already there is replaced only if it leads nowhere or to a pseudo-terminal, anything "
         "else at PATH is left alone and the simulator does not start; a link another user "
         "placed in a shared sticky folder (such as /tmp) is neither followed nor replaced",
         [](Options& o, std::string_view a) {
             o.link = std::string(a);
             return std::string();
         }},
        {"--device", "PATH",
         "serve an existing serial device instead of a pseudo-terminal, set up raw at the line "
         "settings",
         [](Options& o, std::string_view a) {
             o.device = std::string(a);
             return std::string();
         }},
        {"--state", "FILE",
         "keep the registers (in force and pending) in FILE across runs; written atomically, "
         "through to the target if FILE is a symbolic link; a regular file of at most 64 KiB "
         "(a FIFO, a device or a link another user placed in a shared sticky folder is "
         "refused at start)",
         [](Options& o, std::string_view a) {
             o.stateFile = std::string(a);
             return std::string();
         }},
        {"--turnaround", "MS", "time from the end of a request to the reply (default 5)",
         [](Options& o, std::string_view a) {
             const auto v = parseLong(a);
             if (!v || *v < 0 || *v > 60000) return needRange("--turnaround", 0, 60000);
             o.turnaround = std::chrono::milliseconds(*v);
             return std::string();
         }},
        {"--no-pacing", nullptr,
         "write each reply at once instead of byte by byte at the line rate",
         [](Options& o, std::string_view) {
             o.pacing = false;
             return std::string();
         }},
        {"--settings-window", "MS",
         "how long after power-up the enter-settings write is accepted (default 2000)",
         [](Options& o, std::string_view a) {
             const auto v = parseLong(a);
             if (!v || *v < 0 || *v > 3600000) return needRange("--settings-window", 0, 3600000);
             o.settingsWindow = std::chrono::milliseconds(*v);
             return std::string();
         }},
        {"--fault", "FAULT",
         "start with a line fault (see 'fault' below), e.g. --fault \"split 150\"",
         [](Options& o, std::string_view a) {
             std::string error;
             const auto fault = parseFault(a, &error);
             // Prefixes parseFault's reason, e.g. "--fault: fault split needs a pause of 1..60000
             // ms".
             if (!fault) return "--fault: " + error;
             o.fault = *fault;
             return std::string();
         }},
        {"--hardware-id", "N",
         "the unit's hardware id 0..65535 (default 23063); it holds over a --state file's",
         [](Options& o, std::string_view a) {
             const auto v = parseLong(a);
             if (!v || *v < 0 || *v > 0xFFFF) return needRange("--hardware-id", 0, 0xFFFF);
             o.hardwareId = static_cast<std::uint16_t>(*v);
             return std::string();
         }},
        {"--plant", "N",
         "simulate N units (1..10000) in one process, each behind a TCP port of a device "
         "server (see --listen); one line per unit on standard output: 'unit K HOST:PORT "
         "hardware_id ID'; commands on standard input are 'unit K COMMAND'",
         [](Options& o, std::string_view a) {
             const auto v = parseLong(a);
             if (!v || *v < 1 || *v > kMaxPlant) return needRange("--plant", 1, kMaxPlant);
             o.plant = static_cast<int>(*v);
             return std::string();
         }},
        {"--listen", "HOST:PORT",
         "with --plant: unit K listens on HOST at PORT+K-1 (PORT 0: each on a free port the "
         "system chooses); HOST is an IP address ([::1] for IPv6)",
         [](Options& o, std::string_view a) {
             // rfind takes the last colon, so the colons of an IPv6 address stay in the host:
             // "[::1]:4001" gives host "::1" and port 4001. Brackets are dropped only when both
             // are present. Port 0 is accepted.
             const auto colon = a.rfind(':');
             const std::string bad = "--listen needs HOST:PORT, e.g. 127.0.0.1:4001";
             if (colon == std::string_view::npos) return bad;
             std::string_view host = a.substr(0, colon);
             if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
                 host = host.substr(1, host.size() - 2);
             const auto port = parseLong(a.substr(colon + 1));
             if (host.empty() || !port || *port < 0 || *port > 65535) return bad;
             o.listenHost = std::string(host);
             o.listenPort = static_cast<int>(*port);
             return std::string();
         }},
        {"--rfc2217", nullptr,
         "with --plant: each port speaks RFC 2217 (Telnet with the COM-PORT-OPTION) instead "
         "of raw bytes",
         [](Options& o, std::string_view) {
             o.rfc2217 = true;
             return std::string();
         }},
        {"--seed", "S",
         "with --plant: draw the units' hardware ids from the whole number S (0.."
         "18446744073709551615); the same seed gives the same ids (default: a random seed, "
         "logged)",
         [](Options& o, std::string_view a) {
             // Parsed apart from parseLong, because seeds above the largest long must be accepted.
             std::uint64_t v = 0;
             const auto [end, ec] = std::from_chars(a.data(), a.data() + a.size(), v);
             if (a.empty() || ec != std::errc{} || end != a.data() + a.size())
                 return std::string("--seed needs a whole number 0..18446744073709551615");
             o.seed = v;
             return std::string();
         }},
        {"--help", nullptr, "show this text and exit",
         [](Options& o, std::string_view) {
             o.help = true;
             return std::string();
         }},
        {"--version", nullptr, "show the version and exit",
         [](Options& o, std::string_view) {
             o.version = true;
             return std::string();
         }},
    };
    return table;
}

}  // namespace

OptionsResult parseOptions(const std::vector<std::string_view>& args) {
    Options options;
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string_view name = args[i];
        std::optional<std::string_view> inlineValue;
        // "--baud=9600" splits into name "--baud" and inline value "9600". A word without a
        // leading "--" is looked up whole and so ends as an unknown option.
        if (const auto eq = name.find('=');
            name.starts_with("--") && eq != std::string_view::npos) {
            inlineValue = name.substr(eq + 1);
            name = name.substr(0, eq);
        }
        const OptionSpec* spec = nullptr;
        for (const OptionSpec& candidate : optionTable()) {
            if (name == candidate.name) spec = &candidate;
        }
        if (!spec) return {std::nullopt, "unknown option '" + std::string(args[i]) + "'"};
        std::string_view value;
        if (spec->argument) {
            if (inlineValue) {
                value = *inlineValue;
            } else if (i + 1 < args.size()) {
                // The next word becomes the value even when it starts with "--", so "--link
                // --device" sets the link path to "--device".
                value = args[++i];
            } else {
                return {std::nullopt, std::string(spec->name) + " needs " + spec->argument};
            }
        } else if (inlineValue) {
            return {std::nullopt, std::string(spec->name) + " takes no value"};
        }
        // An option given twice is applied twice. For options that assign, the later value stands.
        if (std::string error = spec->apply(options, value); !error.empty()) {
            return {std::nullopt, error};
        }
    }
    // Combinations are checked only after every argument is applied, so their order on the command
    // line does not matter.
    if (!options.link.empty() && !options.device.empty()) {
        return {std::nullopt, "--link is for the pseudo-terminal; it cannot go with --device"};
    }
    if (options.plant == 0) {
        if (!options.listenHost.empty()) return {std::nullopt, "--listen goes with --plant"};
        if (options.rfc2217) return {std::nullopt, "--rfc2217 goes with --plant"};
        if (options.seed) return {std::nullopt, "--seed goes with --plant"};
    } else {
        if (options.listenHost.empty()) return {std::nullopt, "--plant needs --listen HOST:PORT"};
        if (!options.device.empty() || !options.link.empty() || !options.stateFile.empty())
            return {std::nullopt, "--plant cannot go with --device, --link or --state"};
        if (options.hardwareId)
            return {std::nullopt,
                    "--plant draws its units' hardware ids from --seed; "
                    "--hardware-id is for one unit"};
        // Port 0 skips this check, since each unit then gets a port the system picks. From 65530
        // with --plant 10, the last port would be 65539, so the options are refused.
        if (options.listenPort != 0 && options.listenPort + options.plant - 1 > 65535)
            return {std::nullopt, "--plant " + std::to_string(options.plant) + " from port " +
                                      std::to_string(options.listenPort) + " runs past port 65535"};
    }
    return {options, ""};
}

// Shared by usageText and usageErrorText, so the short form reads the same in both.
constexpr char kUsageLine[] =
    "Usage: qm571-sim [OPTION]...\n"
    "       qm571-sim --plant N --listen HOST:PORT [--rfc2217] [--seed S] [OPTION]...\n";

std::string usageText() {
    std::ostringstream out;
    out << kUsageLine
        << "Simulates a QM571 dual-host data buffer exchanger on a pseudo-terminal (or a serial\n"
           "device): a Modbus RTU slave answering functions 03, 06 and 10 at station 0 and at\n"
           "its own station. The first line of standard output is the path to connect to.\n"
           "\n"
           "Settings: a write of 1 to register 0 (function 06) within the settings window after\n"
           "power-up opens settings mode. Only then are writes taken, and they take effect at\n"
           "the next power-up; reads show the values in force. A write outside settings mode\n"
           "changes nothing and is answered with exception 04 (slave device failure).\n"
           "\nOptions:\n";
    // The option name and its argument fill a 26-column left field, and the help text wraps at 92
    // columns.
    constexpr std::size_t kIndent = 26;
    constexpr std::size_t kWidth = 92;
    for (const OptionSpec& spec : optionTable()) {
        std::string line = std::string("  ") + spec.name;
        if (spec.argument) line += std::string(" ") + spec.argument;
        // Pads with blanks up to the help column; a longer head would be cut to it.
        line.resize(kIndent, ' ');
        bool firstWord = true;
        for (std::string_view word : words(spec.help)) {
            // Breaks before a word that would pass the width. The first word of a line is placed
            // whatever its length, so an overlong word never leaves an empty line behind.
            if (!firstWord && line.size() + 1 + word.size() > kWidth) {
                out << line << "\n";
                line = std::string(kIndent, ' ');
                firstWord = true;
            }
            if (!firstWord) line += ' ';
            line += word;
            firstWord = false;
        }
        out << line << "\n";
    }
    out << "\nCommands on standard input, one per line:\n"
           "  power-cycle             power the device off and on (SIGHUP does the same)\n"
           "  power-off               switch the unit off (or unplug it): every frame goes\n"
           "                          unanswered, pending writes are kept\n"
           "  power-on                switch it on: a power-up, as power-cycle (nothing if on)\n"
           "  new-unit                the next unit on the same adapter: factory defaults, a\n"
           "                          new random hardware id, no unit fault, switched off\n"
           "  unit-fault refuse-writes  take enter-settings, refuse every write (exception 04)\n"
           "  unit-fault lose-write ADDRESS  take writes to register ADDRESS, but keep the old\n"
           "                          value at the next power-up\n"
           "  unit-fault none         a sound unit again (new-unit does this too)\n"
           "  dump                    print the registers on standard output as one line:\n"
           "                          dump settings=0|1 force ADDR=VALUE... pending ADDR=VALUE...\n"
           "  fault none              answer normally again (also ends a flood)\n"
           "  fault no-reply          handle requests but send no reply\n"
           "  fault bad-crc           send replies with a damaged CRC\n"
           "  fault split MS          pause MS milliseconds in the middle of each reply\n"
           "  fault noise [N]         send N (default 3) garbage bytes right before each reply\n"
           "  fault flood             send garbage without end, answer nothing\n"
           "  help                    print the commands on standard error\n"
           "A line longer than 4096 bytes is reported and dropped.\n"
           "With --plant every command above is given to one unit as 'unit K COMMAND' (K from\n"
           "1), e.g. 'unit 3 power-off'; its dump is 'unit K dump ...' on standard output.\n"
           "\nThe end of standard input does not stop the simulator; SIGTERM and SIGINT do.\n"
           "If the line hangs up (the --device adapter is pulled, or the other end of its\n"
           "terminal closes), the simulator logs it and exits; it does not wait for the device\n"
           "to come back, so whoever started it sees the loss and can start it again.\n"
           "Every frame received and sent, and every decision, is logged on standard error.\n"
           "\nA plant (--plant) answers each unit's requests as a device server's port would:\n"
           "the reply comes when its last byte would have left the unit's line (the request's\n"
           "and the reply's character times and the turnaround), one client per port at a time\n"
           "(a second is told the port is in use and closed); a client that leaves frees it.\n"
           "It logs connections, commands and faults, not every frame.\n"
           "\nExit status: 0 stopped by SIGTERM or SIGINT, 1 could not start (a plant: a port\n"
           "that cannot be listened on, or too few file descriptors), 2 bad options,\n"
           "3 the line hung up.\n";
    return out.str();
}

std::string versionText() {
    // QM571_VERSION must expand to a string literal, since it is joined to the text at compile
    // time.
    return "qm571-sim " QM571_VERSION "\n";
}

std::string usageErrorText(std::string_view error) {
    // For the error "bad" this gives "qm571-sim: bad", then the usage lines, then the hint to try
    // --help.
    return "qm571-sim: " + std::string(error) + "\n" + kUsageLine + "Try 'qm571-sim --help'.\n";
}

Command parseCommand(std::string_view line) {
    const auto w = words(line);
    // A blank line yields a default-constructed Command.
    if (w.empty()) return {};
    auto simple = [](Command::Kind kind) {
        Command command;
        command.kind = kind;
        return command;
    };
    auto invalid = [](std::string error) {
        Command command;
        command.kind = Command::Kind::Invalid;
        command.error = std::move(error);
        return command;
    };
    // These keywords match only as the whole line: "dump now" falls through to the unknown-command
    // error.
    if (w.size() == 1) {
        for (const auto& [word, kind] :
             {std::pair{"power-cycle", Command::Kind::PowerCycle},
              std::pair{"power-off", Command::Kind::PowerOff},
              std::pair{"power-on", Command::Kind::PowerOn},
              std::pair{"new-unit", Command::Kind::NewUnit}, std::pair{"dump", Command::Kind::Dump},
              std::pair{"help", Command::Kind::Help}}) {
            if (w[0] == word) return simple(kind);
        }
    }
    if (w[0] == "fault") {
        // Skips the five letters of "fault" in the trimmed line, which starts with that word
        // because w[0] is "fault". parseFault trims the rest, so "fault  split 150" works, and a
        // bare "fault" becomes an unknown-fault error.
        const auto rest = trim(line).substr(5);
        std::string error;
        if (const auto fault = parseFault(rest, &error)) {
            Command command = simple(Command::Kind::SetFault);
            command.fault = *fault;
            return command;
        }
        return invalid(error);
    }
    if (w[0] == "unit-fault") {
        Command command = simple(Command::Kind::SetUnitFault);
        // "none" keeps the Command's default unitFault.
        if (w.size() == 2 && w[1] == "none") return command;
        if (w.size() == 2 && w[1] == "refuse-writes") {
            command.unitFault.kind = UnitFault::Kind::RefuseWrites;
            return command;
        }
        if (w.size() == 3 && w[1] == "lose-write") {
            const auto address = parseLong(w[2]);
            // Numbers outside 0..65535 skip the lookup and end as a null spec, so "-1" and "70000"
            // get the same message as an unknown address.
            const RegisterSpec* spec = address && *address >= 0 && *address <= 0xFFFF
                                           ? findRegister(static_cast<std::uint16_t>(*address))
                                           : nullptr;
            // Only ReadWrite registers qualify, so the enter-settings register 0 and the read-only
            // registers are refused.
            if (!spec || spec->access != Access::ReadWrite) {
                return invalid("unit-fault lose-write: '" + std::string(w[2]) +
                               "' is not a settings register");
            }
            command.unitFault = {UnitFault::Kind::LoseWrite, spec->address};
            return command;
        }
        return invalid("unit-fault takes none, refuse-writes or lose-write ADDRESS");
    }
    return invalid("unknown command '" + std::string(trim(line)) + "'");
}

// The maps iterate in ascending address order. One setting in force and one pending print as "dump
// settings=1 force 1=5 pending 1=6".
std::string formatDump(const RegisterSnapshot& snapshot) {
    std::string out = "dump settings=";
    out += snapshot.settingsMode ? "1" : "0";
    out += " force";
    for (const auto& [address, value] : snapshot.inForce) {
        out += " " + std::to_string(address) + "=" + std::to_string(value);
    }
    out += " pending";
    for (const auto& [address, value] : snapshot.pending) {
        out += " " + std::to_string(address) + "=" + std::to_string(value);
    }
    return out;
}

std::optional<RegisterSnapshot> parseDump(std::string_view line) {
    const auto w = words(line);
    // Needs at least "dump settings=X force" and one more word, and a "pending" must come
    // somewhere after "force".
    if (w.size() < 4 || w[0] != "dump" || w[2] != "force") return std::nullopt;
    RegisterSnapshot snapshot;
    if (w[1] == "settings=1") {
        snapshot.settingsMode = true;
    } else if (w[1] != "settings=0") {
        return std::nullopt;
    }
    std::map<std::uint16_t, std::uint16_t>* target = &snapshot.inForce;
    bool sawPending = false;
    for (std::size_t i = 3; i < w.size(); ++i) {
        // Only the first "pending" switches the target. A second one has no '=' and fails the
        // parse.
        if (w[i] == "pending" && !sawPending) {
            sawPending = true;
            target = &snapshot.pending;
            continue;
        }
        // Every other word must be ADDRESS=VALUE with both parts in 0..65535. A repeated address
        // keeps its last value. The addresses are not checked against the register map here.
        const auto eq = w[i].find('=');
        if (eq == std::string_view::npos) return std::nullopt;
        const auto address = parseLong(w[i].substr(0, eq));
        const auto value = parseLong(w[i].substr(eq + 1));
        if (!address || !value || *address < 0 || *address > 0xFFFF || *value < 0 ||
            *value > 0xFFFF) {
            return std::nullopt;
        }
        (*target)[static_cast<std::uint16_t>(*address)] = static_cast<std::uint16_t>(*value);
    }
    // A dump without its pending section is refused, even when its force entries parsed.
    if (!sawPending) return std::nullopt;
    return snapshot;
}

// Writes what parseState reads back: a comment line, then one "force A V" line per register in
// force, then one "pending A V" line per pending write.
std::string formatState(const RegisterSnapshot& snapshot) {
    std::string out =
        "# qm571-sim registers: force = in force, pending = applied at next power-up\n";
    for (const auto& [address, value] : snapshot.inForce) {
        out += "force " + std::to_string(address) + " " + std::to_string(value) + "\n";
    }
    for (const auto& [address, value] : snapshot.pending) {
        out += "pending " + std::to_string(address) + " " + std::to_string(value) + "\n";
    }
    return out;
}

// error may be null, and empty text gives an empty snapshot. Blank lines and '#' lines are skipped
// but still counted, so the numbers in messages match the file's lines counted from 1.
std::optional<RegisterSnapshot> parseState(std::string_view text, std::string* error) {
    RegisterSnapshot snapshot;
    int lineNo = 0;
    while (!text.empty()) {
        const auto nl = text.find('\n');
        const std::string_view line = text.substr(0, nl);
        text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
        ++lineNo;
        const auto w = words(line);
        if (w.empty() || w[0].starts_with("#")) continue;
        auto fail = [&](const std::string& why) -> std::optional<RegisterSnapshot> {
            if (error) *error = "line " + std::to_string(lineNo) + ": " + why;
            return std::nullopt;
        };
        if (w.size() != 3 || (w[0] != "force" && w[0] != "pending")) {
            return fail("expected 'force|pending ADDRESS VALUE'");
        }
        const auto address = parseLong(w[1]);
        const auto value = parseLong(w[2]);
        // Every address must be a register the device has; "force 9999 1" fails when 9999 is not
        // in the map.
        if (!address || *address < 0 || *address > 0xFFFF ||
            !findRegister(static_cast<std::uint16_t>(*address))) {
            return fail("'" + std::string(w[1]) + "' is not a register of the device");
        }
        if (!value || *value < 0 || *value > 0xFFFF) {
            return fail("value '" + std::string(w[2]) + "' is not 0..65535");
        }
        const auto a = static_cast<std::uint16_t>(*address);
        const auto v = static_cast<std::uint16_t>(*value);
        // force may name any register of the device, but pending only a ReadWrite one, so "pending
        // 0 1" fails because register 0 is the enter-settings register. A repeated line overwrites
        // the earlier value.
        if (w[0] == "force") {
            snapshot.inForce[a] = v;
        } else {
            if (findRegister(a)->access != Access::ReadWrite) {
                return fail("register " + std::to_string(a) + " cannot be written");
            }
            snapshot.pending[a] = v;
        }
    }
    return snapshot;
}

}  // namespace qm571sim
