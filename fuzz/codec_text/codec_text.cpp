// Texts a person types or pastes: frame text with its delimiter, the comma
// list of rates, and the numbers of the parameter text boxes.
//
// Input: one selector byte, then the text (for frame text, a delimiter of
// 0..3 bytes first).
#include <charconv>
#include <cstdint>
#include <limits>
#include <string>

#include "codec.h"
#include "fuzz_input.h"
#include "requests.h"

namespace {

std::size_t countParts(std::string_view text, std::string_view delimiter) {
    std::size_t parts = 1;
    for (std::size_t at = text.find(delimiter); at != std::string_view::npos;
         at = text.find(delimiter, at + delimiter.size()))
        ++parts;
    return parts;
}

void frameText(FuzzInput& in) {
    const std::string_view delimiter = in.text(3);
    const std::string_view text = in.rest();
    const auto bytes = GetByteArrForHexString(text, delimiter);
    if (!bytes) return;
    // One byte per part, and the bytes read back from their own frame text.
    std::string_view trimmed = text;
    while (!trimmed.empty() && trimmed.front() == ' ') trimmed.remove_prefix(1);
    while (!trimmed.empty() && trimmed.back() == ' ') trimmed.remove_suffix(1);
    FUZZ_CHECK(!delimiter.empty());
    FUZZ_CHECK(bytes->size() == countParts(trimmed, delimiter));
    FUZZ_CHECK(GetByteArrForHexString(GetHEXString(*bytes), " ") == bytes);
}

void commaList(FuzzInput& in) {
    const std::string_view text = in.rest();
    const auto values = initArr_Long(text);
    if (!values) return;
    FUZZ_CHECK(values->size() == countParts(text, ","));
    std::string again;
    for (std::int32_t v : *values) again += (again.empty() ? "" : ",") + std::to_string(v);
    FUZZ_CHECK(initArr_Long(again) == values);
}

void wholeNumber(FuzzInput& in) {
    const std::string text(in.rest());
    const auto value = qm571::ReadWholeNumber(text);
    // Blanks around the number never change it.
    FUZZ_CHECK(qm571::ReadWholeNumber(" \t" + text + "\t ") == value);
    if (!value) return;

    constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
    constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
    const bool saturated = *value == kMax || *value == kMin;
    std::size_t start = text.find_first_not_of(" \t");
    // Rounding is symmetric: "-x" reads as the negative of "x".
    if (!saturated && start != std::string::npos && text[start] != '+' && text[start] != '-') {
        const auto negated =
            qm571::ReadWholeNumber(text.substr(0, start) + "-" + text.substr(start));
        FUZZ_CHECK(negated && *negated == -*value);
    }
    // A plain integer reads as itself.
    const std::size_t end = text.find_last_not_of(" \t");
    const std::string_view core = std::string_view(text).substr(start, end - start + 1);
    std::int64_t exact = 0;
    const char* from = core.data() + (core.starts_with('+') ? 1 : 0);
    const auto [stop, ec] = std::from_chars(from, core.data() + core.size(), exact);
    // (Up to 18 digits: longer numbers are outside every range the boxes take.)
    if (ec == std::errc() && stop == core.data() + core.size() && from != stop &&
        exact > -1'000'000'000'000'000'000 && exact < 1'000'000'000'000'000'000) {
        FUZZ_CHECK(*value == exact);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzInput in(data, size);
    switch (in.byte() % 3) {
        case 0:
            frameText(in);
            break;
        case 1:
            commaList(in);
            break;
        default:
            wholeNumber(in);
            break;
    }
    return 0;
}
