// The one escaping of text from outside (certificate subjects, a server's
// words, fleet values, unit names) before it is printed.
//
// Checks: the result is UTF-8 and holds no control, C1, bidirectional or
// line-separator character; it reads back as the input (every escape stands
// for exactly one character or byte, so nothing is hidden and nothing is
// made up); text without anything to escape comes out as it went in.
//
// Input: the text.
#include <cstdint>
#include <string>

#include "fuzz_input.h"
#include "text/escape.h"

namespace {

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

void AppendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | c >> 6);
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | c >> 12);
        out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Undoes the escapes; FUZZ_CHECK fails on one that is not well formed.
std::string Unescape(const std::string& s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '\\') {
            out += s[i];
            continue;
        }
        FUZZ_CHECK(i + 1 < s.size());
        const char k = s[++i];
        if (k == 'n') {
            out += '\n';
        } else if (k == 'r') {
            out += '\r';
        } else if (k == 't') {
            out += '\t';
        } else if (k == 'e') {
            out += '\x1b';
        } else if (k == '\\') {
            out += '\\';
        } else if (k == 'x') {
            FUZZ_CHECK(i + 2 < s.size());
            const int hi = HexDigit(s[i + 1]), lo = HexDigit(s[i + 2]);
            FUZZ_CHECK(hi >= 0 && lo >= 0);
            out += static_cast<char>(hi << 4 | lo);
            i += 2;
        } else {
            FUZZ_CHECK(k == 'u' && i + 1 < s.size() && s[i + 1] == '{');
            const auto close = s.find('}', i);
            FUZZ_CHECK(close != std::string::npos);
            char32_t c = 0;
            for (std::size_t j = i + 2; j < close; ++j) {
                FUZZ_CHECK(HexDigit(s[j]) >= 0);
                c = c << 4 | static_cast<char32_t>(HexDigit(s[j]));
            }
            FUZZ_CHECK(qm571::text::IsHiddenControl(c) && c >= 0x80);
            AppendUtf8(out, c);
            i = close;
        }
    }
    return out;
}

// Strict UTF-8: no overlong form, surrogate, code point beyond U+10FFFF or
// sequence cut off.
bool IsUtf8(const std::string& s) {
    for (std::size_t i = 0; i < s.size();) {
        const auto b = static_cast<unsigned char>(s[i]);
        std::size_t n = 0;
        unsigned char lo = 0x80, hi = 0xBF;
        if (b < 0x80) {
            ++i;
            continue;
        }
        if (b >= 0xC2 && b <= 0xDF) {
            n = 2;
        } else if (b >= 0xE0 && b <= 0xEF) {
            n = 3;
            lo = b == 0xE0 ? 0xA0 : lo;
            hi = b == 0xED ? 0x9F : hi;
        } else if (b >= 0xF0 && b <= 0xF4) {
            n = 4;
            lo = b == 0xF0 ? 0x90 : lo;
            hi = b == 0xF4 ? 0x8F : hi;
        } else {
            return false;
        }
        if (i + n > s.size()) return false;
        for (std::size_t k = 1; k < n; ++k) {
            const auto c = static_cast<unsigned char>(s[i + k]);
            if (k == 1 ? (c < lo || c > hi) : (c < 0x80 || c > 0xBF)) return false;
        }
        i += n;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzInput in(data, size);
    const std::string text(in.rest());
    const std::string shown = qm571::text::Escaped(text);
    FUZZ_CHECK(IsUtf8(shown));
    FUZZ_CHECK(!qm571::text::FirstHiddenControl(shown));
    FUZZ_CHECK(Unescape(shown) == text);
    if (text.find('\\') == std::string::npos && IsUtf8(text) &&
        !qm571::text::FirstHiddenControl(text))
        FUZZ_CHECK(shown == text);
    return 0;
}
