/*
 * Escapes external text for display: Decode reads one strictly well-formed UTF-8 sequence, and
 * Escaped and FirstHiddenControl both walk the text with it. A byte that starts no valid sequence
 * is stepped over one at a time, so decoding picks up again at the next byte. Escaped writes that
 * byte as \xNN, while FirstHiddenControl ignores it and tests only decoded code points.
 */
#include "text/escape.h"

#include <cstdio>

namespace qm571::text {

namespace {

// The code point of the UTF-8 sequence at `s[i]` and its length, or a
// length of 0 when the bytes there are no well-formed sequence (overlong,
// a surrogate, beyond U+10FFFF or cut off).
struct Decoded {
    char32_t c = 0;
    std::size_t length = 0;
};

// Expects i < s.size().
Decoded Decode(std::string_view s, std::size_t i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) return {b, 1};
    std::size_t length = 0;
    char32_t c = 0;
    // The range of the second byte rules out overlong forms, surrogates and
    // code points beyond U+10FFFF.
    unsigned char lo = 0x80, hi = 0xBF;
    // C0 and C1 are excluded as leads because they could only form overlong two-byte encodings;
    // 80..BF are continuation bytes and F5 and above would exceed U+10FFFF.
    if (b >= 0xC2 && b <= 0xDF) {
        length = 2;
        c = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
        length = 3;
        c = b & 0x0F;
        // E0 80 80 would be an overlong U+0000 and fails because its second byte is below A0; ED
        // A0 80 would be a surrogate and fails the 9F cap.
        if (b == 0xE0) lo = 0xA0;
        if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
        length = 4;
        c = b & 0x07;
        if (b == 0xF0) lo = 0x90;
        if (b == 0xF4) hi = 0x8F;
    } else {
        return {};
    }
    if (i + length > s.size()) return {};
    for (std::size_t k = 1; k < length; ++k) {
        const auto n = static_cast<unsigned char>(s[i + k]);
        if (k == 1 ? (n < lo || n > hi) : (n < 0x80 || n > 0xBF)) return {};
        // For C3 A9 the lead gives 0x03 and the continuation gives 0x29, so c = 0x03 << 6 | 0x29 =
        // U+00E9.
        c = c << 6 | (n & 0x3F);
    }
    return {c, length};
}

void AppendHex(std::string& out, const char* format, unsigned value) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, format, value);
    out += buffer;
}

}  // namespace

bool IsHiddenControl(char32_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x061C || c == 0x200E || c == 0x200F ||
           (c >= 0x2028 && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

std::optional<char32_t> FirstHiddenControl(std::string_view utf8) {
    for (std::size_t i = 0; i < utf8.size();) {
        const Decoded d = Decode(utf8, i);
        if (d.length == 0) {
            ++i;
            continue;
        }
        if (IsHiddenControl(d.c)) return d.c;
        i += d.length;
    }
    return std::nullopt;
}

std::string Escaped(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        const Decoded d = Decode(s, i);
        if (d.length == 0) {
            // A lone 0xFF becomes "\xFF" and the walk resumes at the next byte.
            AppendHex(out, "\\x%02X", static_cast<unsigned char>(s[i]));
            ++i;
            continue;
        }
        switch (d.c) {
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case 0x1B:
                out += "\\e";
                break;
            case '\\':
                out += "\\\\";
                break;
            default:
                if (d.c < 0x20 || d.c == 0x7F)
                    AppendHex(out, "\\x%02X", static_cast<unsigned>(d.c));
                else if (IsHiddenControl(d.c))
                    AppendHex(out, "\\u{%04X}", static_cast<unsigned>(d.c));
                else
                    out.append(s.substr(i, d.length));
        }
        i += d.length;
    }
    return out;
}

}  // namespace qm571::text
