// Profile files: a device's settings as a text file a person edits and keeps
// under version control.
//
//   # comment lines start with '#'
//   [slave]
//   baud = 9600        # a '#' after a value starts a comment too
//   parity = none
//   [device]
//   idle_timeout = -5
//
// The file is UTF-8; a byte-order mark at the start is skipped, lines end in
// LF or CR LF, and the last line needs no line end. Sections are [slave],
// [master1], [master2] and [device]; keys and values are those of the
// parameter table (parameters.h), section, key and list names compared
// without regard to ASCII case. Blanks around names, '=' and values are
// ignored. A profile may hold any subset of the settable parameters, none
// included; a section may appear more than once, a parameter only once.
//
// A file that is no text is refused whole at its first bad line, and
// nothing else is said of it, so that no message quotes its bytes: "not a
// text file" for a control character other than tab, CR and LF (a NUL, say),
// "not UTF-8" for bytes that are not UTF-8. Callers refuse a file larger than
// kMaxBytes before reading it.
//
// Reading refuses, line by line: a line that is no section, key = value or
// comment; an unknown section (its keys are then skipped unread, as are those
// after a malformed section line, so that they cannot land in the section
// before); a key before any section; an unknown key; a read-only parameter
// (hardware_id, temperatures); a value the parameter does not take; a
// parameter given twice. A half-written file is
// read like any other: a line cut short fails on its own terms, so a profile
// is applied whole or not at all.
//
// Pure functions; reading is linear in the input and keeps at most
// kMaxErrors messages, whatever the input.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/parameters.h"

namespace qm571::profile {

struct Entry {
    const params::Parameter* parameter = nullptr;
    params::Words words;  // ready for params::WriteRequest
    int line = 0;         // 1-based
    bool operator==(const Entry&) const = default;
};

struct Error {
    std::string file;
    int line = 0;         // 1-based
    std::string message;  // in English, as qm571ctl says it
    // "FILE:LINE: MESSAGE", one line.
    std::string Text() const;

    // The same, for a front end that words it in its own language.
    enum class Problem {
        NotText,  // a control character: the file is no text
        NotUtf8,
        Malformed,         // `subject`: the line
        KeyBeforeSection,  // `subject`: the key
        MalformedSection,  // `subject`: the line
        UnknownSection,    // `subject`: the section's name
        UnknownKey,        // `subject`: the key, in `section`
        ReadOnly,          // `parameter`
        Twice,             // `parameter`, set first on `firstLine`
        BadValue,          // `parameter`, `value` and `subject`: the value
    };
    Problem problem = Problem::Malformed;
    const params::Parameter* parameter = nullptr;
    std::string subject;  // quoted, one short line (text::Quoted)
    std::string section;
    int firstLine = 0;
    params::ValueProblem value = params::ValueProblem::None;
    bool lastRead = false;  // reading stopped after it: too many errors
};

// The largest profile read: a full one is under 1 KiB.
inline constexpr std::size_t kMaxBytes = 1024 * 1024;

// Reading stops after this many errors, the last saying so.
inline constexpr std::size_t kMaxErrors = 20;

struct Parsed {
    std::vector<Entry> entries;  // in file order; use only when ok()
    std::vector<Error> errors;   // in file order
    bool ok() const { return errors.empty(); }
};

// Reads a profile. `file` names it in the errors.
Parsed Parse(std::string_view content, std::string_view file);

// Whether `content` begins as every profile with a parameter does: its first
// line that is neither blank nor a comment is a "[section]" line. A file
// named as a profile that does not (another program's file, /etc/shadow) is
// no profile: a caller says so without quoting any of its lines.
bool BeginsAsProfile(std::string_view content);

// What the comment header of a written profile says. Empty texts and a
// missing ID are left out; control characters become '?'.
struct Header {
    std::string program;  // "qm571ctl 1.1"
    std::string when;     // "2026-12-13 17:05:00 UTC"
    std::string port;     // "COM1 (/dev/ttyUSB0)"
    std::optional<std::uint16_t> hardwareId;
};

struct Held {
    const params::Parameter* parameter = nullptr;
    params::Words words;
};

// Writes a profile of the held values: the header, then each section that
// has a held settable parameter, in table order: "key = value", followed by
// "  # unit: U" when the parameter has a unit. A value that ParseValue would
// refuse (57600, a baud rate off the list, a list position the list lacks)
// is written as a comment line that says why, so reading the file back
// leaves that parameter out and applying it leaves the device's value alone:
//   # baud = 57600  # not applied: the window never sends 57600 (...)
// Read-only parameters and entries with null parameters are skipped. Parse of
// the result gives exactly the other held values.
std::string Format(const Header& header, std::span<const Held> held);

}  // namespace qm571::profile
