// Texts a person types or pastes: frame text with its delimiter, the comma
// list of rates, the numbers of the parameter text boxes, and the requests
// the buttons build from those boxes.
//
// Input: one selector byte, then the text (for frame text, a delimiter of
// 0..3 bytes first; for a request, the button, the channel and list
// positions, then the three boxes' texts separated by NUL).
#include <charconv>
#include <cstdint>
#include <limits>
#include <string>

#include "fuzz_input.h"
#include "protocol/captions.h"
#include "protocol/codec.h"
#include "protocol/registers.h"
#include "protocol/window_wire.h"
#include "ui/window_requests.h"

using namespace qm571;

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

// Whatever the boxes hold, a button either refuses or sends a well-formed
// request, and a number it sends is the one the box reads as.
void request(FuzzInput& in) {
    using namespace qm571;
    const auto button = static_cast<Button>(in.byte() % (static_cast<int>(Button::Command36) + 1));
    const auto position = [&](std::size_t listSize) {
        return static_cast<int>(in.byte() % (listSize + 1)) - 1;  // -1: nothing selected
    };
    RequestInputs r;
    r.ch = position(kChannelItems.size());
    r.bt = position(kBaudListItems.size());
    r.usart_stop = position(kStopBitsItems.size());
    r.usart_PS = position(kParityItems.size());
    r.BitLength = position(kByteLengthItems.size());
    r.work_mode = position(kWorkModeItems.size());
    r.protocol = position(kProtocolItems.size());
    r.btText = r.bt >= 0 && in.flag() ? std::string(kBaudListItems[static_cast<std::size_t>(r.bt)])
                                      : std::string(in.until('\0'));
    r.OverTimer = in.until('\0');
    r.tadjust = in.until('\0');
    r.SNEDTIME = in.rest();

    const RequestPlan plan = BuildRequest(button, r);
    FUZZ_CHECK(plan.refusal.has_value() != plan.send.has_value());
    if (plan.refusal) {
        FUZZ_CHECK(!plan.refusal->message.empty());
        return;
    }
    // Sealed with its own CRC; the checks below read the frame without it.
    const ByteArray& sealed = plan.send->request.frame;
    FUZZ_CHECK(sealed.size() >= 8 && CheckCRC(sealed, static_cast<std::int16_t>(sealed.size())));
    const ByteArray f(sealed.begin(), sealed.end() - 2);
    if (f[1] == kFnWriteRegisters) {
        FUZZ_CHECK(f.size() >= 7 && f[6] == 2 * (f[4] * 256 + f[5]) && f.size() == 7u + f[6]);
    } else {
        FUZZ_CHECK((f[1] == kFnReadRegisters || f[1] == kFnWriteRegister) && f.size() == 6);
    }
    const int word = f[4] * 256 + f[5];
    if (button == Button::Command21) FUZZ_CHECK(ReadWholeNumber(r.OverTimer) == word);
    if (button == Button::Command9)
        FUZZ_CHECK(ReadWholeNumber(r.tadjust) == static_cast<std::int16_t>(word));
    if (button == Button::Command27) FUZZ_CHECK(ReadWholeNumber(r.SNEDTIME) == word);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzInput in(data, size);
    switch (in.byte() % 4) {
        case 0:
            frameText(in);
            break;
        case 1:
            commaList(in);
            break;
        case 2:
            wholeNumber(in);
            break;
        default:
            request(in);
            break;
    }
    return 0;
}
