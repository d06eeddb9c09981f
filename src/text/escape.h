// Text from outside the program (a certificate's subject, a server's words,
// a value of a fleet or profile file, a unit's name) as it may be printed
// where a person reads it: on a terminal, in a log, in a spreadsheet cell.
//
// Such text can hold bytes that a terminal obeys rather than shows (CR
// returns to the line's start and lets the rest overwrite it, ESC starts a
// sequence that sets the window's title, clears the screen or changes
// colours) and Unicode controls that reorder what follows them (U+202E turns
// "gnp.exe" into "exe.png"). Escaped() shows every one of them as a visible
// escape, so that the text cannot forge a line of output or hide part of
// itself. JSON output needs none of this: its own escaping carries the text
// unchanged.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qm571::text {

// The text with every character that is not shown as itself escaped:
//   \n \r \t \e      line feed, carriage return, tab, escape
//   \xNN             another C0 control, DEL, or a byte that is not UTF-8
//   \u{NNNN}         a C1 control (U+0080..U+009F), a bidirectional control
//                    (U+061C, U+200E, U+200F, U+202A..U+202E, U+2066..U+2069)
//                    or a line or paragraph separator (U+2028, U+2029)
//   \\               a backslash, so that the escapes above are unambiguous
// Everything else, UTF-8 included, is kept as it is. The result is UTF-8 and
// holds no control character at all.
std::string Escaped(std::string_view s);

// True for a code point Escaped() shows as an escape (other than the
// backslash): C0 controls, DEL, C1 controls, bidirectional controls and the
// line and paragraph separators.
bool IsHiddenControl(char32_t c);

// The first such code point of UTF-8 text, when it holds one.
std::optional<char32_t> FirstHiddenControl(std::string_view utf8);

}  // namespace qm571::text
