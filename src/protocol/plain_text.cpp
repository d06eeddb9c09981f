#include "plain_text.h"

namespace qm571::text {

namespace {

char lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool isControl(char c) {
    const auto u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7F;
}

}  // namespace

bool SameIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

std::string_view TrimBlanks(std::string_view s) {
    const auto first = s.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

std::string Quoted(std::string_view s) {
    constexpr std::size_t kMax = 40;
    std::size_t n = s.size();
    const bool cut = n > kMax;
    if (cut) {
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

}  // namespace qm571::text
