/*
 * Reads and writes profile files against the parameter table. Parse runs a one-shot Reader: it
 * first checks the whole content for bytes that are not text, then hands each non-blank line to
 * ReadLine. ReadLine tracks the current section in inSection_ and section_, resolves keys with
 * params::FindParameter, refuses read-only and repeated parameters through seen_, and turns values
 * into register words with params::ParseValue. Each refusal goes through Fail, which stores both
 * an English message and the structured reason a front end words itself. Format goes the other
 * way, following table order and commenting out any held value that WhyNotWritable refuses.
 */
#include "protocol/profile.h"

#include <map>

#include "protocol/plain_text.h"

namespace qm571::profile {

namespace {

using params::Parameter;
using text::Quoted;
using text::SameIgnoringCase;
using text::TrimBlanks;

// The sections are joined with ", " and with " or " before the last; sections a, b, c give "[a],
// [b] or [c]".
std::string sectionList() {
    std::string out;
    const auto sections = params::Sections();
    for (std::size_t i = 0; i < sections.size(); ++i) {
        out += i == 0 ? "" : (i + 1 == sections.size() ? " or " : ", ");
        out += "[" + std::string(sections[i]) + "]";
    }
    return out;
}

// Only writable keys are listed, in table order. The section is compared exactly, so it must be
// the table's own spelling, as ReadSection stores it.
std::string keyList(std::string_view section) {
    std::string out;
    for (const Parameter& p : params::AllParameters()) {
        if (p.writable && p.section == section)
            out += (out.empty() ? "" : ", ") + std::string(p.key);
    }
    return out;
}

// Returns the table's spelling, not the user's ("SLAVE" gives "slave"), so later exact comparisons
// in keyList work.
std::optional<std::string_view> knownSection(std::string_view name) {
    for (std::string_view s : params::Sections()) {
        if (SameIgnoringCase(s, name)) return s;
    }
    return std::nullopt;
}

class Reader {
public:
    Reader(std::string_view file) : file_(file) {}

    Parsed Run(std::string_view content) {
        text::KeyLines lines(content);
        // A file that is not text yields exactly one error, and no line of it is read.
        if (NotText(lines)) return std::move(out_);
        while (out_.errors.size() < kMaxErrors) {
            const auto l = lines.Next();
            if (!l) break;
            ReadLine(l->number, l->line);
        }
        // The note is added whenever lines remain unread, even if they are only blank or comment
        // lines.
        if (out_.errors.size() >= kMaxErrors && !lines.Done()) {
            out_.errors.back().message += " (too many errors, reading stopped here)";
            out_.errors.back().lastRead = true;
        }
        return std::move(out_);
    }

private:
    // Fails on the first line that is no text, and says only that.
    bool NotText(const text::KeyLines& lines) {
        const auto bad = lines.FirstNonText();
        if (!bad) return false;
        Fail(bad->line, bad->why);
        // The problem is chosen by comparing against the text FirstNonTextLine produces; the
        // two-argument Fail records NotText.
        out_.errors.back().problem =
            bad->why == "not UTF-8" ? Error::Problem::NotUtf8 : Error::Problem::NotText;
        return true;
    }

    void ReadLine(int line, const text::KeyLine& l) {
        if (l.kind == text::KeyLine::Kind::Section) return ReadSection(line, l.text);
        const std::string_view key = l.key;
        if (l.kind == text::KeyLine::Kind::Malformed) {
            return Fail(line,
                        "malformed line " + Quoted(l.text) +
                            "; expected [section], key = value or a # comment",
                        {Error::Problem::Malformed, nullptr, Quoted(l.text)});
        }
        // inSection_ is set by any section line, even a bad one, so keys after a bad first section
        // are skipped rather than reported as coming before any section.
        if (!inSection_) {
            return Fail(
                line,
                "key " + Quoted(key) + " comes before any section; start with " + sectionList(),
                {Error::Problem::KeyBeforeSection, nullptr, Quoted(key)});
        }
        if (section_.empty()) return;  // inside an unknown or malformed section, already reported
        const Parameter* p = params::FindParameter(section_, key);
        if (!p) {
            Fail(
                line,
                "unknown key " + Quoted(key) + " in [" + section_ + "]; keys: " + keyList(section_),
                {Error::Problem::UnknownKey, nullptr, Quoted(key)});
            // The canonical section name goes with the error for a front end to list its keys.
            out_.errors.back().section = section_;
            return;
        }
        // A read-only parameter is refused before it enters seen_, so repeating it reports
        // read-only each time, never "set twice".
        if (!p->writable)
            return Fail(line, std::string(p->name) + " is read-only; remove the line",
                        {Error::Problem::ReadOnly, p, {}});
        // Keys are looked up without regard to case, so "BAUD" and "baud" in two [slave] sections
        // map to the same row and collide here. The row is recorded before its value is parsed, so
        // a refused first value still makes a later line Twice.
        const auto [first, fresh] = seen_.emplace(p, line);
        if (!fresh) {
            Fail(line,
                 std::string(p->name) + " is set twice (first on line " +
                     std::to_string(first->second) + ")",
                 {Error::Problem::Twice, p, {}});
            out_.errors.back().firstLine = first->second;
            return;
        }
        // The value is passed untrimmed; ParseValue ignores the blanks around it.
        params::ParsedValue value = params::ParseValue(*p, l.value);
        if (!value.ok()) {
            Fail(line, std::move(value.error),
                 {Error::Problem::BadValue, p, Quoted(TrimBlanks(l.value))});
            out_.errors.back().value = value.problem;
            return;
        }
        // Entries collect even while other lines fail; Parsed::ok() decides whether they may be
        // used.
        out_.entries.push_back(Entry{p, std::move(value.words), line});
    }

    // section_ is cleared first, so after an unknown or malformed section line the following keys
    // are skipped instead of landing in the section before.
    void ReadSection(int line, std::string_view text) {
        inSection_ = true;
        section_.clear();
        // SplitKeyLine already guarantees the leading '['; "[slave" fails here.
        if (!text.ends_with(']')) {
            return Fail(line,
                        "malformed section line " + Quoted(text) + "; expected " + sectionList(),
                        {Error::Problem::MalformedSection, nullptr, Quoted(text)});
        }
        // "[ Master1 ]" yields "Master1", which knownSection maps to "master1". "[]" gives an
        // empty name and fails as an unknown section.
        const std::string_view name = TrimBlanks(text.substr(1, text.size() - 2));
        const auto known = knownSection(name);
        if (!known) {
            return Fail(line, "unknown section " + Quoted(name) + "; sections: " + sectionList(),
                        {Error::Problem::UnknownSection, nullptr, Quoted(name)});
        }
        section_ = *known;
    }

    // What a front end needs to word the error itself.
    struct Why {
        Error::Problem problem;
        const Parameter* parameter;
        std::string subject;
    };
    void Fail(int line, std::string message) {
        Fail(line, std::move(message), Why{Error::Problem::NotText, nullptr, {}});
    }
    // The file name is copied into each error because file_ is only a view.
    void Fail(int line, std::string message, Why why) {
        Error e;
        e.file = std::string(file_);
        e.line = line;
        e.message = std::move(message);
        e.problem = why.problem;
        e.parameter = why.parameter;
        e.subject = std::move(why.subject);
        out_.errors.push_back(std::move(e));
    }

    std::string_view file_;
    Parsed out_;
    bool inSection_ = false;
    std::string section_;  // empty in an unknown or malformed section
    // Maps each parameter's row to the line that first set it.
    std::map<const Parameter*, int> seen_;
};

}  // namespace

std::string Error::Text() const {
    return file + ":" + std::to_string(line) + ": " + message;
}

// Blank and comment lines are skipped, and the text check is not run. Even a malformed "[x"
// counts, while an empty file gives false.
bool BeginsAsProfile(std::string_view content) {
    const auto first = text::KeyLines(content).Next();
    return first && first->line.kind == text::KeyLine::Kind::Section;
}

Parsed Parse(std::string_view content, std::string_view file) {
    return Reader(file).Run(content);
}

std::string Format(const Header& header, std::span<const Held> held) {
    std::string out;
    // Empty header fields are left out, and OneLine keeps each one on a single comment line.
    const auto comment = [&](std::string_view label, const std::string& value) {
        if (!value.empty()) out += "# " + std::string(label) + text::OneLine(value) + "\n";
    };
    comment("QM571 settings written by ", header.program);
    comment("Saved: ", header.when);
    comment("Port: ", header.port);
    // The test is on the optional, so a hardware ID of 0 is still written.
    if (header.hardwareId) comment("Hardware ID: ", std::to_string(*header.hardwareId));
    out +=
        "# Values are in the device's own units. A commented-out setting is one\n"
        "# the device holds but that cannot be written back; applying this file\n"
        "# leaves it as it is.\n";

    // Sections and then table rows set the order, so the order of `held` does not matter. Only the
    // first Held for each row is used (break), a Held whose parameter is null matches no row, and
    // rows missing from AllParameters are never written.
    for (std::string_view section : params::Sections()) {
        std::string lines;
        for (const Parameter& p : params::AllParameters()) {
            if (p.section != section || !p.writable) continue;
            for (const Held& h : held) {
                if (h.parameter != &p) continue;
                const params::Display d = params::FormatValue(p, h.words);
                const std::string setting = std::string(p.key) + " = " + d.value;
                // The leading "# " makes the line a comment, which Parse skips, so the device's
                // value stays as it is.
                if (const auto why = params::WhyNotWritable(p, h.words)) {
                    lines += "# " + setting +
                             "  # not applied: " + params::NotWritableText(*why, p, h.words) + "\n";
                } else {
                    // The unit follows a '#', so reading the line back drops it as a comment.
                    lines += setting + (d.unit.empty() ? "" : "  # unit: " + d.unit) + "\n";
                }
                break;
            }
        }
        // A section with only commented-out settings is still written; read back, it sets nothing.
        if (!lines.empty()) out += "\n[" + std::string(section) + "]\n" + lines;
    }
    return out;
}

}  // namespace qm571::profile
