// The simulator's texts: command-line options, commands read from standard
// input, the register dump and the state file. Pure parsing and formatting.
#pragma once

#include "device_model.h"
#include "line_timing.h"
#include "reply_plan.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qm571sim {

// The most units one --plant runs.
inline constexpr int kMaxPlant = 10000;

struct Options {
    std::uint8_t station = 1;
    LineFormat line;  // 9600 8N2 by default, as the configuration tool opens its port
    bool anyBaud = false;
    std::string link;
    std::string device;
    std::string stateFile;
    std::chrono::milliseconds turnaround{5};
    bool pacing = true;
    Fault fault;
    std::chrono::milliseconds settingsWindow{2000};
    // The unit's hardware id; without one, the factory's (23063).
    std::optional<std::uint16_t> hardwareId;
    // A plant: `plant` units in one process, unit k on a TCP port from
    // `listenPort` + k - 1 (with port 0, each on a free port), as a device
    // server's raw port or, with `rfc2217`, its RFC 2217 port. Their
    // hardware ids are drawn from `seed` (a random one when not given).
    int plant = 0;
    std::string listenHost;
    int listenPort = 0;
    bool rfc2217 = false;
    std::optional<std::uint64_t> seed;
    bool help = false;
    bool version = false;
};

struct OptionsResult {
    std::optional<Options> options;
    std::string error;  // set when options is empty
};

// Parses the arguments after the program name.
OptionsResult parseOptions(const std::vector<std::string_view>& args);

// The --help text: every option and every standard-input command.
std::string usageText();

// The --version line.
std::string versionText();

// What standard error gets for a command line that cannot be used: the
// reason, the usage line and where to find more.
std::string usageErrorText(std::string_view error);

struct Command {
    enum class Kind {
        Empty,
        PowerCycle,
        PowerOff,
        PowerOn,
        NewUnit,
        SetFault,
        SetUnitFault,
        Dump,
        Help,
        Invalid
    };
    Kind kind = Kind::Empty;
    Fault fault;          // SetFault
    UnitFault unitFault;  // SetUnitFault
    std::string error;    // Invalid
};

// One line of standard input.
Command parseCommand(std::string_view line);

// One line: "dump settings=0 force 0=253 1=0 ... pending 20=1 ...".
std::string formatDump(const RegisterSnapshot& snapshot);
std::optional<RegisterSnapshot> parseDump(std::string_view line);

// State file: "force ADDRESS VALUE" and "pending ADDRESS VALUE" lines, '#'
// starts a comment. Addresses must be registers of the device.
std::string formatState(const RegisterSnapshot& snapshot);
std::optional<RegisterSnapshot> parseState(std::string_view text, std::string* error);

}  // namespace qm571sim
