// Small text helpers shared by the parameter table and the profile reader:
// ASCII-only case folding (names and list values are ASCII or compared
// exactly) and quoting of untrusted text for one-line messages.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qm571::text {

// Equal when the bytes are equal after folding ASCII A-Z to a-z.
bool SameIgnoringCase(std::string_view a, std::string_view b);

// Without the spaces and tabs at either end.
std::string_view TrimBlanks(std::string_view s);

// The text in double quotes for a message: at most 40 bytes (cut at a UTF-8
// character boundary, "..." marks the cut), control characters shown as '?',
// so that a message stays one short line whatever the input was.
std::string Quoted(std::string_view s);

// The text with every control character (line breaks included) replaced by
// '?', for a value that must stay on one line.
std::string OneLine(std::string_view s);

// Where `s` stops being UTF-8 (the offset of the first byte of the first
// malformed, overlong, surrogate or out-of-range sequence, or of a sequence
// cut off at the end), std::string_view::npos when it is UTF-8 throughout.
std::size_t FirstNonUtf8(std::string_view s);

// The first line (1-based) of `content` that is no text, and why: "not a
// text file" for a control character other than tab and CR (a NUL, say),
// "not UTF-8" for bytes that are not UTF-8. The profile and fleet readers
// refuse such a file at that line and say nothing else of it, so that no
// message quotes its bytes. std::nullopt for text.
struct NotText {
    int line = 0;
    std::string why;
};
std::optional<NotText> FirstNonTextLine(std::string_view content);

// One line of the profile and fleet files: '#' starts a comment wherever it
// stands (values never hold it), then a blank line, a "[section]" line, a
// "key = value" line or a malformed one (no '=', or nothing before it).
struct KeyLine {
    enum class Kind { Blank, Section, KeyValue, Malformed };
    Kind kind = Kind::Blank;
    std::string_view text;   // the line without its comment and outer blanks
    std::string_view key;    // KeyValue: trimmed
    std::string_view value;  // KeyValue: everything after the '=', untrimmed
};
KeyLine SplitKeyLine(std::string_view raw);

// The lines of a profile or a fleet file, read the one way both are read: a
// byte-order mark at the start skipped, lines ended by LF or CR LF (the last
// needs neither), numbered from 1, each split by SplitKeyLine. Blank lines
// and comment lines are counted but not handed out.
class KeyLines {
public:
    explicit KeyLines(std::string_view content);

    // The first line that is no text (FirstNonTextLine after the mark): a
    // reader refuses the file there before reading any line.
    std::optional<NotText> FirstNonText() const;

    struct Numbered {
        int number = 0;  // 1-based
        KeyLine line;
    };
    // The next line that is neither blank nor a comment; std::nullopt once
    // every line has been read.
    std::optional<Numbered> Next();
    // True once every line has been read (a reader that stops early finds
    // out whether it left any, blank ones included).
    bool Done() const { return rest_.empty(); }
    // Lines read so far, blank and comment lines included.
    int Count() const { return count_; }

private:
    std::string_view content_;
    std::string_view rest_;
    int count_ = 0;
};

// A count with its noun: "1 byte", "0 bytes", "2 bytes".
std::string Count(long long n, std::string_view one, std::string_view many);

}  // namespace qm571::text
