// Fleet files: the units of a plant, where each is reached and which profile
// it should hold, for qm571ctl audit. Written in the profile files' style:
//
//   # plant.fleet
//   [defaults]
//   profile = golden.profile        # relative to this file
//   station = 0
//   [unit boiler-hall-1]
//   port = rfc2217://ds-boiler.example:4001
//   hardware_id = 40217             # optional: the unit expected there
//   [unit lab]
//   port = COM3
//   profile = lab.profile
//
// [defaults] may hold profile and station; a [unit NAME] section port
// (required), profile, station and hardware_id, its own profile and station
// taking the place of the defaults'. A unit without a station uses the
// caller's (0 unless qm571ctl's --station says otherwise). NAME is letters,
// digits, '.', '_', '-' and any non-ASCII character, unique in the file.
// Section words and keys are compared without regard to ASCII case.
//
// The text rules are the profile reader's (profile.h): UTF-8, a byte-order
// mark skipped, LF or CR LF line ends, '#' starts a comment, a file that is
// no text refused at its first bad line and nothing else said of it, at most
// kMaxErrors messages, callers refuse a file over profile::kMaxBytes unread.
// Reading also refuses a unit without a port or without a profile, a key
// given twice in a section, a second [defaults], two units with one name,
// two units on the same port and station (the port's name as written, a COM
// number in any case), and a file without units.
//
// Pure functions: profiles are named here, never opened (see qm571ctl's
// audit, which loads each one once).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/profile.h"

namespace qm571::fleet {

struct Unit {
    std::string name;
    std::string port;                         // as written: COMn, a device path or a URL
    std::optional<int> station;               // unset: the caller's
    std::optional<std::uint16_t> hardwareId;  // the unit expected there
    std::string profile;                      // as written; relative to the fleet file's folder
    int line = 0;                             // of [unit NAME]
    int portLine = 0;                         // of its port key
    int profileLine = 0;  // of the profile key that names it (the unit's or [defaults]')
};

struct Parsed {
    std::vector<Unit> units;             // in file order; use only when ok()
    std::vector<profile::Error> errors;  // "FILE:LINE: why", in file order
    bool ok() const { return errors.empty(); }
};

// How unit names are compared for "given twice": two names with the same
// key are one. The caller gives Unicode's NFC, so that a name written with a
// combining accent and the same name with the accented letter are one unit;
// without a key names are compared byte for byte.
using NameKey = std::function<std::string(std::string_view)>;

// Reads a fleet file. `file` names it in the errors.
Parsed Parse(std::string_view content, std::string_view file, const NameKey& nameKey = {});

}  // namespace qm571::fleet
