/*
 * Parses a fleet file's text into units, or into errors that each point at a line. Parse builds a
 * fresh Reader whose Run walks the lines in order. A section header first closes the unit in hand
 * (EndUnit), then opens [defaults], a new unit, or a skipped section after a refused header. Key
 * lines fill the unit in hand or the defaults, whichever the current section selects. After the
 * last line Finish gives each unit the defaults it lacks, checks profiles and port-and-station
 * clashes, and sorts the errors by line; units come out only when no error was recorded.
 */
#include "protocol/fleet.h"

#include <algorithm>
#include <cstdio>
#include <map>

#include "protocol/plain_text.h"
#include "text/escape.h"
#include "text/number.h"

namespace qm571::fleet {

namespace {

using text::Quoted;
using text::SameIgnoringCase;
using text::TrimBlanks;

// Tests one byte, not one character: every byte of a multi-byte UTF-8 sequence is 0x80 or above,
// so any non-ASCII letter passes byte by byte, while spaces, brackets and other ASCII punctuation
// fail.
bool NameChar(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '_' || c == '-' || c >= 0x80;
}

// "U+202E".
std::string CodePoint(char32_t c) {
    // At least four hex digits, more when needed: U+202E stays four digits, a code point above
    // FFFF takes five or six, and 16 bytes hold the longest with its terminator.
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "U+%04X", static_cast<unsigned>(c));
    return buffer;
}

// A decimal number lo..hi of at most 9 digits with an optional plus sign,
// nothing else.
std::optional<long> Number(std::string_view s, long lo, long hi) {
    // With no minus sign accepted, a negative station or id is refused here rather than clamped.
    return text::WholeNumber(s, {.minus = false, .maxDigits = 9, .min = lo, .max = hi});
}

// The port as compared for "two units on one port": COM numbers in any case
// (and a bare number, as qm571ctl's --port takes it) are one port.
std::string PortKey(std::string_view port) {
    std::string_view n = port;
    // "com03", "COM3" and "3" all give "COM3". "COM" alone is three letters, so it is kept whole;
    // it is no number and stays as written. Device paths and URLs are also kept as written and
    // compared byte for byte.
    if (n.size() > 3 && SameIgnoringCase(n.substr(0, 3), "com")) n.remove_prefix(3);
    if (Number(n, 0, 99999)) return "COM" + std::to_string(*Number(n, 0, 99999));
    return std::string(port);
}

class Reader {
public:
    Reader(std::string_view file, const NameKey& nameKey) : file_(file), nameKey_(nameKey) {}

    Parsed Run(std::string_view content) {
        text::KeyLines lines(content);
        // A file that is not text gets exactly one error, at its first bad line, and no section or
        // key is looked at.
        if (const auto bad = lines.FirstNonText()) {
            Fail(bad->line, bad->why);
            return std::move(out_);
        }
        // Lines are read in file order until they run out or kMaxErrors errors are recorded.
        while (out_.errors.size() < profile::kMaxErrors) {
            const auto l = lines.Next();
            if (!l) break;
            ReadLine(l->number, l->line);
        }
        // At the limit Finish is skipped, so no check across units adds to a list that is already
        // full; the last message says reading stopped only when lines remain unread.
        if (out_.errors.size() >= profile::kMaxErrors) {
            if (!lines.Done())
                out_.errors.back().message += " (too many errors, reading stopped here)";
            return std::move(out_);
        }
        Finish(lines.Count());
        return std::move(out_);
    }

private:
    // Skipped marks a section whose header was refused, or a second [defaults]: its keys are
    // ignored silently, because the header's error already covers them.
    enum class Section { None, Defaults, Unit, Skipped };

    void ReadLine(int line, const text::KeyLine& l) {
        if (l.kind == text::KeyLine::Kind::Section) return ReadSection(line, l.text);
        const std::string_view key = l.key;
        if (l.kind == text::KeyLine::Kind::Malformed)
            return Fail(line, "malformed line " + Quoted(l.text) +
                                  "; expected [defaults], [unit NAME], key = value or a # comment");
        if (section_ == Section::None)
            return Fail(line,
                        "key " + Quoted(key) +
                            " comes before any section; start with [defaults] or [unit NAME]");
        if (section_ == Section::Skipped) return;  // already reported
        const std::string_view value = TrimBlanks(l.value);
        const bool unit = section_ == Section::Unit;
        // known takes the table's spelling of the key whatever its case in the file ("Port" gives
        // "port"), and only for keys the section allows: [defaults] accepts profile and station
        // alone.
        static constexpr std::string_view kUnitKeys[] = {"port", "profile", "station",
                                                         "hardware_id"};
        std::string_view known;
        for (const std::string_view k : kUnitKeys)
            if (SameIgnoringCase(k, key) && (unit || k == "profile" || k == "station")) known = k;
        if (known.empty())
            return Fail(line, "unknown key " + Quoted(key) +
                                  (unit ? " in unit " + Quoted(current_.name) +
                                              "; keys: port, profile, station, hardware_id"
                                        : std::string(" in [defaults]; keys: profile, station")));
        // A key counts as seen even when its value is then refused, so a later line for it still
        // reports the duplicate with the first line's number.
        const auto [first, fresh] = seen_.emplace(std::string(known), line);
        if (!fresh)
            return Fail(line, std::string(known) + " is set twice (first on line " +
                                  std::to_string(first->second) + ")");
        if (value.empty()) return Fail(line, std::string(known) + " needs a value");
        // In [defaults] only profile and station get this far, so port and hardware_id are only
        // ever set on units.
        Unit& target = unit ? current_ : defaults_;
        if (known == "port") {
            target.port = std::string(value);
            portLine_ = line;
        } else if (known == "profile") {
            target.profile = std::string(value);
            target.profileLine = line;
        } else if (known == "station") {
            // A station is one byte in 0..247; any other text is refused and the station stays
            // unset.
            const auto v = Number(value, 0, 247);
            if (!v) return Fail(line, "station " + Quoted(value) + " is not accepted; use 0..247");
            target.station = static_cast<int>(*v);
        } else {
            const auto v = Number(value, 0, 65535);
            if (!v)
                return Fail(line,
                            "hardware_id " + Quoted(value) + " is not accepted; use 0..65535");
            target.hardwareId = static_cast<std::uint16_t>(*v);
        }
    }

    void ReadSection(int line, std::string_view text) {
        // The unit in hand is closed before anything else, even when this header is then refused.
        // The section starts out Skipped, so every early return below leaves its keys ignored.
        EndUnit();
        section_ = Section::Skipped;
        seen_.clear();
        if (!text.ends_with(']'))
            return Fail(line, "malformed section line " + Quoted(text) +
                                  "; expected [defaults] or [unit NAME]");
        // Drops the first and last characters, the brackets, and trims what lies between: "[ unit
        // lab ]" gives "unit  lab".
        const std::string_view inner = TrimBlanks(text.substr(1, text.size() - 2));
        if (SameIgnoringCase(inner, "defaults")) {
            // A second [defaults] is refused and its section stays Skipped, so only the first
            // one's values count.
            if (defaultsLine_ != 0)
                return Fail(line, "[defaults] is given twice (first on line " +
                                      std::to_string(defaultsLine_) + ")");
            defaultsLine_ = line;
            section_ = Section::Defaults;
            return;
        }
        const auto blank = inner.find_first_of(" \t");
        // The word before the first blank or tab must be unit, in any case. "[unit]" alone has no
        // blank and gets its own message.
        if (blank == std::string_view::npos || !SameIgnoringCase(inner.substr(0, blank), "unit")) {
            if (SameIgnoringCase(inner, "unit"))
                return Fail(line, "[unit] needs a name: [unit NAME]");
            return Fail(line,
                        "unknown section " + Quoted(inner) + "; sections: [defaults], [unit NAME]");
        }
        // Everything after that blank, trimmed, is the name: "unit  lab" gives "lab".
        const std::string_view name = TrimBlanks(inner.substr(blank));
        for (const char c : name)
            if (!NameChar(static_cast<unsigned char>(c)))
                return Fail(line, "unit name " + Quoted(name) +
                                      " is not accepted; use letters, digits, '.', '_' and '-'");
        // A name must read as what it is: a control or a bidirectional
        // override would hide or reorder its letters on every output. (The
        // message keeps it; every output escapes it, text/escape.h.)
        if (const auto hidden = text::FirstHiddenControl(name))
            return Fail(line, "unit name " + Quoted(name) +
                                  " is not accepted: it holds the control character " +
                                  CodePoint(*hidden));
        // Duplicates are looked up by the caller's key. names_ keeps the first spelling, so a
        // clash between two spellings of one key is told apart from a plain repeat.
        const std::string key = nameKey_ ? nameKey_(name) : std::string(name);
        if (const auto it = names_.find(key); it != names_.end())
            return Fail(line,
                        "unit " + Quoted(name) + " is given twice (first on line " +
                            std::to_string(it->second.first) + ")" +
                            (it->second.second != name ? " (the same name in another Unicode form)"
                                                       : std::string()));
        // The name is taken as soon as the header is accepted, so a unit later dropped for lack of
        // a port still blocks its name.
        names_.emplace(key, std::pair{line, std::string(name)});
        current_ = Unit{};
        current_.name = std::string(name);
        current_.line = line;
        portLine_ = 0;
        // Lets EndUnit tell whether this unit has had an error of its own since its header.
        errorsAtUnit_ = out_.errors.size();
        section_ = Section::Unit;
    }

    // Checks the unit whose section just ended.
    void EndUnit() {
        if (section_ != Section::Unit) return;
        // A unit without a port is never added to units_. Its "has no port" message is given only
        // when nothing at all has been reported since its header.
        if (current_.port.empty()) {
            // A port line that was refused has said enough.
            if (out_.errors.size() == errorsAtUnit_)
                Fail(current_.line, "unit " + Quoted(current_.name) + " has no port");
            return;
        }
        current_.portLine = portLine_;
        units_.push_back(current_);
    }

    void Finish(int lines) {
        EndUnit();
        section_ = Section::None;
        // Units without a station of their own or in [defaults] all use the
        // caller's: -1 stands for it.
        std::map<std::pair<std::string, int>, std::string> ports;
        for (Unit& u : units_) {
            // A unit's own profile and station win; the defaults fill only what it lacks.
            // profileLine comes along, so later messages point at the line in [defaults].
            if (u.profile.empty()) {
                u.profile = defaults_.profile;
                u.profileLine = defaults_.profileLine;
            }
            if (!u.station) u.station = defaults_.station;
            if (u.profile.empty())
                Fail(u.line, "unit " + Quoted(u.name) +
                                 " has no profile; give profile = FILE here or in [defaults]");
            // Ports are compared through PortKey, and an unset station as -1, which no station in
            // 0..247 equals: two units that both leave the station to the caller clash when they
            // share a port.
            const auto [other, fresh] =
                ports.emplace(std::pair{PortKey(u.port), u.station.value_or(-1)}, u.name);
            if (!fresh)
                Fail(u.portLine, "unit " + Quoted(u.name) + " is on the same port " +
                                     Quoted(u.port) + " and station as unit " +
                                     Quoted(other->second));
        }
        if (units_.empty() && out_.errors.empty())
            Fail(lines == 0 ? 1 : lines, "no units; add a [unit NAME] section with a port");
        // Finish's messages point back at earlier lines, so the list is put in line order; the
        // sort is stable, so messages on one line keep the order they were made in.
        std::stable_sort(
            out_.errors.begin(), out_.errors.end(),
            [](const profile::Error& a, const profile::Error& b) { return a.line < b.line; });
        // Marks the last message in line order, after the sort.
        if (dropped_) out_.errors.back().message += " (too many errors, the rest not shown)";
        if (out_.errors.empty()) out_.units = std::move(units_);
    }

    // Past the limit an error is dropped, and the last one kept says so.
    void Fail(int line, std::string message) {
        // Errors beyond kMaxErrors are not kept; dropped_ lets Finish mark the last one kept.
        if (out_.errors.size() >= profile::kMaxErrors) {
            dropped_ = true;
            return;
        }
        profile::Error e;
        e.file = std::string(file_);
        e.line = line;
        e.message = std::move(message);
        out_.errors.push_back(std::move(e));
    }

    std::string_view file_;
    // A reference to the caller's key function, which must outlive the Reader; Parse uses both
    // within one expression.
    const NameKey& nameKey_;
    Parsed out_;
    Section section_ = Section::None;
    Unit current_, defaults_;
    // The line of the first [defaults] (0 while none has been seen), and the port line of the unit
    // in hand, which EndUnit copies into it.
    int defaultsLine_ = 0, portLine_ = 0;
    std::size_t errorsAtUnit_ = 0;
    bool dropped_ = false;
    std::map<std::string, int> seen_;  // keys of the section in hand
    // Unit names by their key: the line and the name as written.
    std::map<std::string, std::pair<int, std::string>> names_;
    // Units whose section closed with a port, in file order.
    std::vector<Unit> units_;
};

}  // namespace

// A fresh Reader for each call, so no state is shared between files.
Parsed Parse(std::string_view content, std::string_view file, const NameKey& nameKey) {
    return Reader(file, nameKey).Run(content);
}

}  // namespace qm571::fleet
