#include "ui/window_requests.h"

#include <array>
#include <utility>
#include <vector>

#include "protocol/parameters.h"
#include "protocol/registers.h"
#include "protocol/rtu.h"

namespace qm571 {

namespace {

using B = Button;
using C = Control;
using Ch = ChannelSource;
using Op = Operation;
using V = ValueSource;

// ---- the mapping ------------------------------------------------------------

// clang-format off
constexpr std::array<WindowRequest, 29> kMapping{{
    // button      row                           operation     channels      value          missing           bad value            reply                   shows          clear          early clear  early ReplyNone
    // ---- device-wide
    {B::Command25, "device.mode",                Op::Read,     Ch::Device,   V::None,       {},               {},                  ReplyWorkMode,          C::work_mode,  C::work_mode},
    {B::Command28, "device.mode",                Op::Write,    Ch::Device,   V::work_mode,  kMsgChoose},
    {B::Command10, "device.idle_timeout",        Op::Read,     Ch::Device,   V::None,       {},               {},                  ReplyIdleTimeout,       C::tadjust,    C::tadjust},
    {B::Command9,  "device.idle_timeout",        Op::Write,    Ch::Device,   V::tadjust,    kMsgEnterValue,   kMsgBadIdleTimeout},
    // ---- per channel
    {B::Command7,  "baud",                       Op::Read,     Ch::Selected, V::None,       {},               {},                  ReplyChannelBaud,       C::bt,         C::None,       C::bt},
    {B::Command6,  "baud",                       Op::Write,    Ch::Selected, V::btText,     kMsgChooseValue,  kMsgBadBaud},
    {B::Command65, "stop_bits",                  Op::Read,     Ch::Selected, V::None,       {},               {},                  ReplyChannelStopBits,   C::usart_stop, C::usart_stop},
    {B::Command64, "stop_bits",                  Op::Write,    Ch::Selected, V::usart_stop, kMsgChooseValue},
    {B::Command55, "parity",                     Op::Read,     Ch::Selected, V::None,       {},               {},                  ReplyChannelParity,     C::usart_PS,   C::usart_PS},
    {B::Command60, "parity",                     Op::Write,    Ch::Selected, V::usart_PS,   kMsgChooseValue},
    {B::Command35, "byte_length",                Op::Read,     Ch::Selected, V::None,       {},               {},                  ReplyChannelByteLength, C::BitLength,  C::BitLength},
    {B::Command34, "byte_length",                Op::Write,    Ch::Selected, V::BitLength,  kMsgChoose},
    {B::Command20, "gap_time",                   Op::Read,     Ch::Selected, V::None,       {},               {},                  ReplyChannelGapTime,    C::OverTimer,  C::None,       C::OverTimer},
    {B::Command21, "gap_time",                   Op::Write,    Ch::Selected, V::OverTimer,  kMsgEnterValue,   kMsgBadGapTime},
    // ---- all three channels at once ("ALL SET")
    // The baud rate's arms ReplyNone before its checks: even a refused one
    // leaves the window expecting nothing but echoes.
    {B::Command13, "baud",                       Op::WriteAll, Ch::All,      V::btText,     kMsgChoose,       kMsgBadBaud,         ReplyNone,              C::None,       C::None,       C::None,     true},
    {B::Command14, "stop_bits",                  Op::WriteAll, Ch::All,      V::usart_stop, kMsgChoose},
    {B::Command15, "parity",                     Op::WriteAll, Ch::All,      V::usart_PS,   kMsgChoose},
    {B::Command16, "byte_length",                Op::WriteAll, Ch::All,      V::BitLength,  kMsgChoose},
    {B::Command17, "gap_time",                   Op::WriteAll, Ch::All,      V::OverTimer,  kMsgEnter,        kMsgBadGapTime},
    // ---- hidden groups
    {B::Command8,  "device.temperature",         Op::Read,     Ch::Device,   V::None,       {},               {},                  ReplyTemperature,       C::TC,         C::TC},
    {B::Command11, "device.module_temperature",  Op::Read,     Ch::Device,   V::None,       {},               {},                  ReplyModuleTemperature, C::Module_T,   C::Module_T},
    {B::Command2,  "device.auto_send",           Op::Read,     Ch::Device,   V::None,       {},               {},                  ReplyAutoSendState,     C::autosenden},
    {B::Command19, "device.auto_send",           Op::Write,    Ch::Device,   V::One},
    {B::Command22, "device.auto_send",           Op::Write,    Ch::Device,   V::Zero},
    {B::Command26, "device.auto_send_interval",  Op::Read,     Ch::Device,   V::None,       {},               {},                  ReplyAutoSendInterval,  C::SNEDTIME},
    // No separate empty check: an empty interval is as unusable as any other
    // text that is no number.
    {B::Command27, "device.auto_send_interval",  Op::Write,    Ch::Device,   V::SNEDTIME,   {},               kMsgBadSendInterval},
    {B::Command24, "device.auto_send_protocol",  Op::Read,     Ch::Device,   V::None,       {},               {},                  ReplyAutoSendProtocol,  C::protocol},
    // No check: see kUnselectedProtocolGoesOut below.
    {B::Command3,  "device.auto_send_protocol",  Op::Write,    Ch::Device,   V::protocol},
    {B::Command36, "device.hardware_id",         Op::Read,     Ch::Device,   V::None,       {},               {},                  ReplyHardwareId,        C::random_ID,  C::random_ID},
}};
// clang-format on

constexpr bool inButtonOrder() {
    for (std::size_t i = 0; i < kMapping.size(); ++i) {
        if (static_cast<std::size_t>(kMapping[i].button) != i) return false;
    }
    return true;
}
static_assert(inButtonOrder(), "kMapping lists the buttons in the order of Button");

// ---- where the window differs from the table ----------------------------------
//
// The form each button writes its 16-bit value in (WordForm, window_wire.h;
// a baud rate is always 32 bits, high half first, which is the table's own
// encoding).
constexpr WordForm formOf(Button b) {
    switch (b) {
        case B::Command9:
            return WordForm::TwosComplement;
        case B::Command21:
        case B::Command27:
        case B::Command3:
            return WordForm::Quotient;
        case B::Command14:
        case B::Command15:
        case B::Command16:
        case B::Command17:
            return WordForm::BytePair;
        default:
            return WordForm::Position;
    }
}

// kUnselectedProtocolGoesOut: "设置" of the auto-send protocol is sent even
// with nothing selected; position -1 in the quotient form goes out as 00 FF.
constexpr bool checksSelection(ValueSource v) {
    return v != V::protocol;
}

// kByteLengthRefusesWithoutChannel: the byte-length pair (Command35 and
// Command34) needs a channel like every other per-channel request; the
// window's first design addressed register 30 + (-1) = 29 without one, which
// is none of the device's. The channel check of ChannelSource::Selected
// refuses instead ("请先选择通道"), as for every other per-channel button.

// kWindowBaudRange: the window sends whatever rate its list's entry names
// (WindowRange; its list turns a choice of 57600 into 38400 before a click
// can send it).
//
// kNo57600Write: a unit's reply may put 57600 into the list (the window shows
// what the unit holds); a write of it is refused, as the list never lets a
// user choose it.

// ---- building a request ---------------------------------------------------------

RequestPlan refuse(RequestPlan plan, RefusalKind kind, std::string_view message) {
    plan.refusal = Refusal{kind, std::string(message)};
    return plan;
}

int listPosition(ValueSource v, const RequestInputs& in) {
    switch (v) {
        case V::usart_stop:
            return in.usart_stop;
        case V::usart_PS:
            return in.usart_PS;
        case V::BitLength:
            return in.BitLength;
        case V::work_mode:
            return in.work_mode;
        case V::protocol:
            return in.protocol;
        default:
            return -1;
    }
}

const std::string* typedText(ValueSource v, const RequestInputs& in) {
    switch (v) {
        case V::btText:
            return &in.btText;
        case V::OverTimer:
            return &in.OverTimer;
        case V::tadjust:
            return &in.tadjust;
        case V::SNEDTIME:
            return &in.SNEDTIME;
        default:
            return nullptr;
    }
}

// A whole number from a text box, or nothing when it is no number or lies
// outside lo..hi (after rounding).
std::optional<long long> readInRange(std::string_view text, long long lo, long long hi) {
    const auto v = ReadWholeNumber(text);
    if (!v || *v < lo || *v > hi) return std::nullopt;
    return static_cast<long long>(*v);
}

const params::Parameter* rowOf(const WindowRequest& r, int ch) {
    return r.channels == Ch::Device ? params::FindRow(r.row) : params::ChannelRow(r.row, ch);
}

// The words one channel's row gets for value x.
params::Words wordsOf(const WindowRequest& r, const params::Parameter& row, long long x) {
    if (row.encoding == params::Encoding::Baud) {
        const auto u = static_cast<std::uint32_t>(x);
        return {static_cast<std::uint16_t>(u >> 16), static_cast<std::uint16_t>(u & 0xFFFF)};
    }
    return {WordInForm(formOf(r.button), x)};
}

}  // namespace

std::span<const WindowRequest> WindowRequests() {
    return kMapping;
}

bool IsSelectionList(Control c) {
    switch (c) {
        case Control::work_mode:
        case Control::BitLength:
        case Control::usart_stop:
        case Control::usart_PS:
        case Control::bt:
            return true;
        default:
            return false;
    }
}

std::string ClearedText(Control c) {
    return c == Control::random_ID ? " " : "";
}

ByteArray EnterSettingsFrame(std::uint8_t station) {
    return params::EnterSettingsRequest(station).frame;
}

RequestPlan BuildRequest(Button b, const RequestInputs& in) {
    const WindowRequest& r = kMapping[static_cast<std::size_t>(b)];
    RequestPlan plan;
    plan.earlyClear = r.earlyClear;
    if (r.earlyNone) plan.earlyPendingReply = ReplyNone;

    if (r.channels == Ch::Selected && in.ch < 0) {
        return refuse(std::move(plan), RefusalKind::MissingInput, kMsgChooseChannel);
    }
    const int ch = r.channels == Ch::Selected ? in.ch : 0;
    const params::Parameter* row = rowOf(r, ch);
    if (!row) return refuse(std::move(plan), RefusalKind::MissingInput, kMsgChooseChannel);

    // The value, checked in the window's order: given at all, then a number
    // in range.
    long long x = 0;
    if (r.value == V::One) x = 1;
    if (const std::string* text = typedText(r.value, in)) {
        if (r.value == V::btText && in.bt < 0) {
            return refuse(std::move(plan), RefusalKind::MissingInput, r.missing);
        }
        if (r.value != V::btText && !r.missing.empty() && text->empty()) {
            return refuse(std::move(plan), RefusalKind::MissingInput, r.missing);
        }
        const auto [lo, hi] = WindowRange(*row);
        const auto number = readInRange(*text, lo, hi);
        if (!number) return refuse(std::move(plan), RefusalKind::BadValue, r.badValue);
        x = *number;
        if (r.value == V::btText && x == kUnwritableBaud) {
            return refuse(std::move(plan), RefusalKind::BadValue, kMsgCannotWrite57600);
        }
    } else if (r.value != V::None && r.value != V::One && r.value != V::Zero) {
        x = listPosition(r.value, in);
        if (checksSelection(r.value) && x < 0) {
            return refuse(std::move(plan), RefusalKind::MissingInput, r.missing);
        }
    }

    const std::uint8_t station = in.station;  // parsed once, by the window
    std::optional<rtu::Request> request;
    std::vector<WrittenValue> written;
    switch (r.op) {
        case Op::Read:
            request = rtu::ReadRequest(station, row->address, row->registerCount);
            break;
        case Op::Write: {
            const params::Words w = wordsOf(r, *row, x);
            request = w.size() == 1 ? rtu::WriteSingleRequest(station, row->address, w[0])
                                    : rtu::WriteMultipleRequest(station, row->address, w);
            written.push_back({row, w});
            break;
        }
        case Op::WriteAll: {
            params::Words w;
            for (int c = 0; c < kChannelCount; ++c) {
                const params::Parameter* channelRow = params::ChannelRow(r.row, c);
                const params::Words one = wordsOf(r, *channelRow, x);
                w.insert(w.end(), one.begin(), one.end());
                written.push_back({channelRow, one});
            }
            request = rtu::WriteMultipleRequest(station, row->address, w);
            break;
        }
    }
    if (!request) return plan;
    plan.send = Send{r.op == Op::Read ? r.pendingReply : ReplyNone, r.clear, std::move(*request),
                     std::move(written)};
    return plan;
}

// ---- replies --------------------------------------------------------------------
//
// kLenientReplies: a reply is read by byte position. The station and the
// byte count are never examined (only the CRC is, before it gets here), the
// function only so far as the master's own judgement goes
// (rtu::JudgeFunction): a read's own answer shows, its exception or another
// request's answer does not. For a read, the row's words are bytes 3 and 4,
// then 5 and 6. Each
// assignment is a step of its own: one that would read past the end of the
// reply, or would select a position the list lacks, is left out and the
// control keeps what the request left there.
//
// kReplyKindStaysArmed: the window does not disarm PendingReply when a reply
// has been shown, so a second reply of the same kind (an echo, a late
// answer) is decoded and shown again.
//
// kListFromLowByte: a list position is read from the register's low byte
// (byte 4) alone; the table's decode takes the whole word.
//
// kIntervalLowByte: the auto-send interval shows only its register's low
// byte, 0..255.
//
// kAutoSendColour: the auto-send switch shows as the colour of its
// indicator, the low byte times 255 (1, on, is pure red; 0, off, black).

namespace {

// The words of `row` at bytes 3.. of the reply, if the reply holds them.
std::optional<params::Words> rowWords(const ByteArray& reply, const params::Parameter& row) {
    const std::size_t need = 3 + 2 * std::size_t{row.registerCount};
    if (reply.size() < need) return std::nullopt;
    params::Words w;
    for (std::size_t i = 0; i < row.registerCount; ++i) w.push_back(WordAt(reply, 3 + 2 * i));
    return w;
}

// Where a reply's list position goes, for the controls that are lists.
std::optional<int> ReplyEffect::*positionOf(Control c) {
    constexpr std::pair<Control, std::optional<int> ReplyEffect::*> kLists[] = {
        {C::work_mode, &ReplyEffect::work_mode}, {C::protocol, &ReplyEffect::protocol},
        {C::BitLength, &ReplyEffect::BitLength}, {C::usart_stop, &ReplyEffect::usart_stop},
        {C::usart_PS, &ReplyEffect::usart_PS},
    };
    for (const auto& [list, member] : kLists)
        if (list == c) return member;
    return nullptr;
}

const WindowRequest* readOf(std::int32_t kind) {
    if (kind == ReplyNone || kind == ReplyAutoSearch) return nullptr;
    for (const WindowRequest& r : kMapping) {
        if (r.op == Op::Read && r.pendingReply == kind) return &r;
    }
    return nullptr;
}

}  // namespace

std::string TemperatureText(int tenths) {
    if (tenths == kTemperatureError) return "错误";
    // Integer arithmetic, so 25.3 is never shown as 25.299999.
    const bool negative = tenths < 0;
    const long long magnitude = negative ? -static_cast<long long>(tenths) : tenths;
    std::string text = negative ? "-" : "";
    text += std::to_string(magnitude / 10);
    if (magnitude % 10 != 0) text += "." + std::to_string(magnitude % 10);
    return text;
}

ReplyEffect InterpretReplyBytes(std::int32_t kind, const ByteArray& reply, float replyValue) {
    ReplyEffect e;
    e.ReplyValue = replyValue;
    // ReplyNone (echoes of writes), the search's own code and anything
    // unknown: the reply is only logged.
    const WindowRequest* r = readOf(kind);
    if (!r) return e;
    // Every channel's row of a key decodes alike: channel 0's stands for all.
    const params::Parameter& row = *rowOf(*r, 0);
    // Only an answer of the read itself carries values: an exception answer
    // (function | 80 hex) or an answer of another function (a late echo of
    // a write) would put its code or its CRC into the box.
    if (rtu::JudgeFunction(kFnReadRegisters, reply).kind != rtu::AnswerKind::Normal) return e;
    const auto words = rowWords(reply, row);
    if (!words) return e;
    const std::uint16_t w = (*words)[0];
    const auto position = [&]() -> std::optional<int> {  // kListFromLowByte
        const int low = w & 0xFF;
        if (low >= static_cast<int>(row.items.size())) return std::nullopt;
        return low;
    };

    if (row.encoding == params::Encoding::Signed16 ||
        row.encoding == params::Encoding::Temperature) {
        // A signed 16-bit register: its value is the window's ReplyValue too.
        byte_to_Integer(e.ReplyValue, static_cast<std::uint8_t>(w >> 8),
                        static_cast<std::uint8_t>(w & 0xFF));
    }
    // Only the signed rows read ReplyValue back, after it was decoded above;
    // for any other row it may still hold whatever the caller passed in.
    const auto signedValue = [&] { return static_cast<int>(e.ReplyValue); };
    switch (r->shows) {
        case C::TC:
            e.TC = TemperatureText(signedValue());
            break;
        case C::Module_T:
            e.Module_T = TemperatureText(signedValue());
            break;
        case C::tadjust:
            // Unscaled, and -2048 has no special meaning here.
            e.tadjust = std::to_string(signedValue());
            break;
        case C::random_ID:
            e.random_ID = std::to_string(w);
            break;
        case C::OverTimer:
            e.OverTimer = std::to_string(w);
            break;
        case C::SNEDTIME:
            e.SNEDTIME = std::to_string(w & 0xFF);  // kIntervalLowByte
            break;
        case C::bt:
            e.btText = std::to_string(std::uint32_t{(*words)[0]} << 16 | (*words)[1]);
            break;
        case C::autosenden:
            e.autosendenColor = (w & 0xFFu) * 255u;  // kAutoSendColour
            break;
        default:
            if (const auto list = positionOf(r->shows)) e.*list = position();
            break;
    }
    return e;
}

}  // namespace qm571
