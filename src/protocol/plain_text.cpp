/*
 * Gives the profile and fleet readers their byte-level text handling: ASCII-only case folding,
 * trimming of spaces and tabs, one-line quoting for messages, a UTF-8 check and a line splitter.
 * KeyLines strips a leading byte-order mark once, then keeps the whole content for FirstNonText
 * and a shrinking rest_ that Next consumes line by line. It counts every line in count_ but hands
 * out only non-blank ones, each split by SplitKeyLine.
 */
#include "protocol/plain_text.h"

namespace qm571::text {

namespace {

// Only A-Z is folded; bytes of 0x80 and above pass unchanged, so non-ASCII text compares exactly.
char lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Tab, CR and LF count as control characters here, so OneLine turns them into '?' as well.
bool isControl(char c) {
    const auto u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7F;
}

}  // namespace

bool SameIgnoringCase(std::string_view a, std::string_view b) {
    // Folding maps one byte to one byte, so strings of different lengths can never match.
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

std::string_view TrimBlanks(std::string_view s) {
    const auto first = s.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    // find_last_not_of cannot be npos once a non-blank was found; "  ab \t" gives first 2, last 3,
    // so the result is "ab".
    return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

std::string Quoted(std::string_view s) {
    constexpr std::size_t kMax = 40;
    std::size_t n = s.size();
    const bool cut = n > kMax;
    if (cut) {
        // The cut backs off while s[n] is a continuation byte (10xxxxxx), so it lands before a
        // lead byte. If bytes 38..40 form one three-byte character, n goes from 40 to 38 and 38
        // bytes are kept.
        n = kMax;
        while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
    }
    return "\"" + OneLine(s.substr(0, n)) + (cut ? "...\"" : "\"");
}

std::string OneLine(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = isControl(c) ? '?' : c;
    return out;
}

std::optional<NotText> FirstNonTextLine(std::string_view content) {
    int line = 1;
    // A trailing LF leaves rest empty, so it does not count as an extra line; a last line without
    // LF still counts.
    for (std::string_view rest = content; !rest.empty(); ++line) {
        const auto end = rest.find('\n');
        const std::string_view text = rest.substr(0, end);
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
        for (const char ch : text) {
            const auto c = static_cast<unsigned char>(ch);
            // Tab and CR (from CR LF endings) are allowed. LF never reaches here because lines are
            // split on it.
            if ((c < 0x20 && c != '\t' && c != '\r') || c == 0x7F)
                return NotText{line, "not a text file"};
        }
        if (FirstNonUtf8(text) != std::string_view::npos) return NotText{line, "not UTF-8"};
    }
    return std::nullopt;
}

std::size_t FirstNonUtf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const auto b = static_cast<unsigned char>(s[i]);
        std::size_t length = 0;
        // The range of the second byte, which rules out overlong forms,
        // surrogates (ED A0..BF) and code points beyond U+10FFFF.
        unsigned char lo = 0x80, hi = 0xBF;
        if (b < 0x80) {
            ++i;
            continue;
        } else if (b >= 0xC2 && b <= 0xDF) {
            length = 2;
        } else if (b >= 0xE0 && b <= 0xEF) {
            length = 3;
            if (b == 0xE0) lo = 0xA0;
            if (b == 0xED) hi = 0x9F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            length = 4;
            if (b == 0xF0) lo = 0x90;
            if (b == 0xF4) hi = 0x8F;
        } else {
            return i;
        }
        if (i + length > s.size()) return i;
        for (std::size_t k = 1; k < length; ++k) {
            const auto c = static_cast<unsigned char>(s[i + k]);
            // The offset of the lead byte is returned, not that of the bad byte; "a\xE2\x82" at
            // its end gives 1.
            if (k == 1 ? (c < lo || c > hi) : (c < 0x80 || c > 0xBF)) return i;
        }
        i += length;
    }
    return std::string_view::npos;
}

std::string Count(long long n, std::string_view one, std::string_view many) {
    // Only exactly 1 takes the singular; 0 and negatives take `many`.
    return std::to_string(n) + " " + std::string(n == 1 ? one : many);
}

KeyLine SplitKeyLine(std::string_view raw) {
    KeyLine l;
    // The comment is cut before trimming, so a '#' inside a value ends it. A section line is
    // recognised by its '[' alone; the closing bracket is left to the caller.
    l.text = TrimBlanks(raw.substr(0, raw.find('#')));
    if (l.text.empty()) return l;
    if (l.text.starts_with('[')) {
        l.kind = KeyLine::Kind::Section;
        return l;
    }
    const auto eq = l.text.find('=');
    // With no '=', substr(0, npos) keeps the whole text, but the line is still Malformed.
    l.key = TrimBlanks(l.text.substr(0, eq));
    if (eq == std::string_view::npos || l.key.empty()) {
        l.kind = KeyLine::Kind::Malformed;
        return l;
    }
    l.kind = KeyLine::Kind::KeyValue;
    l.value = l.text.substr(eq + 1);
    return l;
}

KeyLines::KeyLines(std::string_view content) {
    constexpr std::string_view kBom = "\xEF\xBB\xBF";
    // The mark is dropped before content_ is stored, so neither the text check nor the line
    // numbers see it.
    if (content.starts_with(kBom)) content.remove_prefix(kBom.size());
    content_ = rest_ = content;
}

std::optional<NotText> KeyLines::FirstNonText() const {
    return FirstNonTextLine(content_);
}

std::optional<KeyLines::Numbered> KeyLines::Next() {
    while (!rest_.empty()) {
        const auto end = rest_.find('\n');
        std::string_view text = rest_.substr(0, end);
        rest_.remove_prefix(end == std::string_view::npos ? rest_.size() : end + 1);
        // Only a CR at the very end is removed; a CR inside the line stays in its text.
        if (text.ends_with('\r')) text.remove_suffix(1);
        // Blank and comment lines are counted too, so numbers match the file's lines.
        ++count_;
        const KeyLine line = SplitKeyLine(text);
        if (line.kind != KeyLine::Kind::Blank) return Numbered{count_, line};
    }
    return std::nullopt;
}

}  // namespace qm571::text
