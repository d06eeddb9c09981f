#include "requests.h"

#include <limits>
#include <utility>
#include <vector>

#include "codec.h"
#include "registers.h"

namespace qm571 {

namespace {

// ---- frame text -----------------------------------------------------------

// Collects the bytes of a frame text. Every byte goes through the byte-text
// rule (the number modulo 256 as two upper-case hex digits) except the few
// fixed parts that are written as literal text.
class Frame {
public:
    explicit Frame(std::string_view station) { parts_.emplace_back(station); }

    Frame& operator<<(long long byte) {
        parts_.push_back(ByteText(byte));
        return *this;
    }
    Frame& literal(std::string_view text) {
        parts_.emplace_back(text);
        return *this;
    }

    // 16-bit forms. Which form a request uses decides how values outside
    // 0..65535 (or negative positions) end up on the wire.

    // Position form: 00 VV, a list position in the low byte.
    Frame& position(long long pos) { return *this << 0 << pos; }

    // Quotient form: q = x / 256 truncated toward zero, r = x - 256*q, each
    // written as byte text. Plain big-endian for 0..65535; -1 gives 00 FF.
    Frame& quotient(long long x) {
        const long long q = x / 256;
        return *this << q << (x - 256 * q);
    }

    // Two's-complement form of a signed 16-bit value: -5 gives FF FB.
    Frame& twosComplement(std::int16_t x) {
        const auto u = static_cast<std::uint16_t>(x);
        return *this << (u >> 8) << (u & 0xFF);
    }

    // Byte-pair form: the value with its low byte cleared, over 256, then the
    // low byte. Callers keep x within 0..65535, where it is plain big-endian.
    Frame& bytePair(long long x) { return *this << (x & ~0xFFLL) / 256 << (x & 0xFF); }

    // 32-bit value, most significant byte first.
    Frame& u32(std::uint32_t x) {
        return *this << (x >> 24) << ((x >> 16) & 0xFF) << ((x >> 8) & 0xFF) << (x & 0xFF);
    }

    std::string text() const {
        std::string out;
        for (const auto& p : parts_) {
            if (!out.empty()) out.push_back(' ');
            out += p;
        }
        return out;
    }

private:
    std::vector<std::string> parts_;
};

// Read of `count` registers from `reg`.
std::string readFrame(std::string_view station, int reg, int count) {
    return (Frame(station) << kFnReadRegisters << 0 << reg << 0 << count).text();
}

// ---- plan construction ----------------------------------------------------

RequestPlan refuse(RequestPlan plan, RefusalKind kind, std::string_view message) {
    plan.refusal = Refusal{kind, std::string(message)};
    return plan;
}

RequestPlan missing(std::string_view message, RequestPlan plan = {}) {
    return refuse(std::move(plan), RefusalKind::MissingInput, message);
}

RequestPlan badValue(std::string_view message, RequestPlan plan = {}) {
    return refuse(std::move(plan), RefusalKind::BadValue, message);
}

RequestPlan send(std::int32_t pending, Control clear, std::string frame, RequestPlan plan = {}) {
    plan.send = Send{pending, clear, std::move(frame)};
    return plan;
}

RequestPlan write(std::string frame) {
    return send(ReplyNone, Control::None, std::move(frame));
}

// A whole number from a text box, or nothing when it is no number or lies
// outside lo..hi (after rounding).
std::optional<long long> readInRange(std::string_view text, long long lo, long long hi) {
    const auto v = ReadWholeNumber(text);
    if (!v || *v < lo || *v > hi) return std::nullopt;
    return static_cast<long long>(*v);
}

constexpr long long kU16Max = 0xFFFF;

}  // namespace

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

std::string EnterSettingsFrameText(std::string_view station) {
    return (Frame(station) << kFnWriteRegister << 0 << kRegEnterSettings << 0 << 1).text();
}

RequestPlan BuildRequest(Button b, const RequestInputs& in) {
    const std::string_view st = in.station;
    const int ch = in.ch;
    const bool haveCh = ch >= 0;
    const auto writeOne = [&](int reg) -> Frame {
        return std::move(Frame(st) << kFnWriteRegister << 0 << reg);
    };
    // Function 10 to the three per-channel registers starting at channel 0's.
    const auto writeAll = [&](int reg) -> Frame {
        return std::move(Frame(st) << kFnWriteRegisters << 0 << reg << 0 << kChannelCount
                                   << (2 * kChannelCount));
    };
    const auto writeAllPositions = [&](Frame f, int pos) {
        for (int i = 0; i < kChannelCount; ++i) f.bytePair(pos);
        return f.text();
    };

    switch (b) {
        // ---- device-wide ----
        case Button::Command25:
            return send(ReplyWorkMode, Control::work_mode, readFrame(st, kRegWorkMode, 1));
        case Button::Command28:
            if (in.work_mode < 0) return missing(kMsgChoose);
            return write(writeOne(kRegWorkMode).position(in.work_mode).text());
        case Button::Command10:
            return send(ReplyIdleTimeout, Control::tadjust, readFrame(st, kRegIdleTimeout, 1));
        case Button::Command9: {
            if (in.tadjust.empty()) return missing(kMsgEnterValue);
            const auto x = readInRange(in.tadjust, std::numeric_limits<std::int16_t>::min(),
                                       std::numeric_limits<std::int16_t>::max());
            if (!x) return badValue(kMsgBadIdleTimeout);
            return write(
                writeOne(kRegIdleTimeout).twosComplement(static_cast<std::int16_t>(*x)).text());
        }

        // ---- per channel ----
        case Button::Command7: {
            RequestPlan early;
            early.earlyClear = Control::bt;
            if (!haveCh) return missing(kMsgChooseChannel, early);
            return send(ReplyChannelBaud, Control::None, readFrame(st, kRegBaudBase + 2 * ch, 2),
                        early);
        }
        case Button::Command6: {
            if (!haveCh) return missing(kMsgChooseChannel);
            if (in.bt < 0) return missing(kMsgChooseValue);
            const auto baud = readInRange(in.btText, 0, std::numeric_limits<std::uint32_t>::max());
            if (!baud) return badValue(kMsgBadBaud);
            return write(
                (Frame(st) << kFnWriteRegisters << 0 << (kRegBaudBase + 2 * ch) << 0 << 2 << 4)
                    .u32(static_cast<std::uint32_t>(*baud))
                    .text());
        }
        case Button::Command65:
            if (!haveCh) return missing(kMsgChooseChannel);
            return send(ReplyChannelStopBits, Control::usart_stop,
                        readFrame(st, kRegStopBitsBase + ch, 1));
        case Button::Command64:
            if (!haveCh) return missing(kMsgChooseChannel);
            if (in.usart_stop < 0) return missing(kMsgChooseValue);
            return write(writeOne(kRegStopBitsBase + ch).position(in.usart_stop).text());
        case Button::Command55:
            if (!haveCh) return missing(kMsgChooseChannel);
            return send(ReplyChannelParity, Control::usart_PS,
                        readFrame(st, kRegParityBase + ch, 1));
        case Button::Command60:
            if (!haveCh) return missing(kMsgChooseChannel);
            if (in.usart_PS < 0) return missing(kMsgChooseValue);
            return write(writeOne(kRegParityBase + ch).position(in.usart_PS).text());
        // The byte-length pair needs a channel like every other per-channel
        // request; without one it would address register 29, which is none of
        // the device's.
        case Button::Command35:
            if (!haveCh) return missing(kMsgChooseChannel);
            return send(ReplyChannelByteLength, Control::BitLength,
                        readFrame(st, kRegByteLengthBase + ch, 1));
        case Button::Command34:
            if (!haveCh) return missing(kMsgChooseChannel);
            if (in.BitLength < 0) return missing(kMsgChoose);
            return write(writeOne(kRegByteLengthBase + ch).position(in.BitLength).text());
        case Button::Command20: {
            RequestPlan early;
            early.earlyClear = Control::OverTimer;
            if (!haveCh) return missing(kMsgChooseChannel, early);
            return send(ReplyChannelGapTime, Control::None, readFrame(st, kRegGapTimeBase + ch, 1),
                        early);
        }
        case Button::Command21: {
            if (!haveCh) return missing(kMsgChooseChannel);
            if (in.OverTimer.empty()) return missing(kMsgEnterValue);
            const auto x = readInRange(in.OverTimer, 0, kU16Max);
            if (!x) return badValue(kMsgBadGapTime);
            return write(writeOne(kRegGapTimeBase + ch).quotient(*x).text());
        }

        // ---- all three channels at once ----
        case Button::Command13: {
            // Armed before the check: even a refused ALL SET leaves the window
            // expecting nothing but echoes.
            RequestPlan early;
            early.earlyPendingReply = ReplyNone;
            if (in.bt < 0) return missing(kMsgChoose, early);
            const auto baud = readInRange(in.btText, 0, std::numeric_limits<std::uint32_t>::max());
            if (!baud) return badValue(kMsgBadBaud, early);
            Frame f = Frame(st) << kFnWriteRegisters << 0 << kRegBaudBase << 0
                                << (2 * kChannelCount) << (4 * kChannelCount);
            for (int i = 0; i < kChannelCount; ++i) f.u32(static_cast<std::uint32_t>(*baud));
            return send(ReplyNone, Control::None, f.text(), early);
        }
        case Button::Command14:
            if (in.usart_stop < 0) return missing(kMsgChoose);
            return write(writeAllPositions(writeAll(kRegStopBitsBase), in.usart_stop));
        case Button::Command15:
            if (in.usart_PS < 0) return missing(kMsgChoose);
            return write(writeAllPositions(writeAll(kRegParityBase), in.usart_PS));
        case Button::Command16: {
            if (in.BitLength < 0) return missing(kMsgChoose);
            // This template has always carried its register byte in lower case;
            // the frame reader takes either case, so 1E goes on the wire.
            Frame f = Frame(st) << kFnWriteRegisters << 0;
            f.literal("1e") << 0 << kChannelCount << (2 * kChannelCount);
            return write(writeAllPositions(std::move(f), in.BitLength));
        }
        case Button::Command17: {
            if (in.OverTimer.empty()) return missing(kMsgEnter);
            const auto x = readInRange(in.OverTimer, 0, kU16Max);
            if (!x) return badValue(kMsgBadGapTime);
            Frame f = writeAll(kRegGapTimeBase);
            for (int i = 0; i < kChannelCount; ++i) f.bytePair(*x);
            return write(f.text());
        }

        // ---- hidden groups ----
        case Button::Command8:
            return send(ReplyTemperature, Control::TC, readFrame(st, kRegTemperature, 1));
        case Button::Command11:
            return send(ReplyModuleTemperature, Control::Module_T,
                        readFrame(st, kRegModuleTemperature, 1));
        case Button::Command2:
            return send(ReplyAutoSendState, Control::None, readFrame(st, kRegAutoSendState, 1));
        case Button::Command19:
            return write((writeOne(kRegAutoSendState) << 0 << 1).text());
        case Button::Command22:
            return write((writeOne(kRegAutoSendState) << 0 << 0).text());
        case Button::Command26:
            return send(ReplyAutoSendInterval, Control::None,
                        readFrame(st, kRegAutoSendInterval, 1));
        case Button::Command27: {
            // No separate empty check here: an empty interval is as unusable
            // as any other text that is no number.
            const auto x = readInRange(in.SNEDTIME, 0, kU16Max);
            if (!x) return badValue(kMsgBadSendInterval);
            return write(writeOne(kRegAutoSendInterval).quotient(*x).text());
        }
        case Button::Command24:
            return send(ReplyAutoSendProtocol, Control::None,
                        readFrame(st, kRegAutoSendProtocol, 1));
        case Button::Command3:
            // Sent even with nothing selected: position -1 goes out as 00 FF.
            return write(writeOne(kRegAutoSendProtocol).quotient(in.protocol).text());
        case Button::Command36:
            return send(ReplyHardwareId, Control::random_ID, readFrame(st, kRegHardwareId, 1));
    }
    return {};
}

// ---- number reading -------------------------------------------------------

std::optional<std::int64_t> ReadWholeNumber(std::string_view text) {
    const auto isBlank = [](char c) { return c == ' ' || c == '\t'; };
    const auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);

    std::size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';

    // Mantissa: every digit in order, and how many of them precede the point.
    std::string digits;
    long long intDigits = 0;
    bool seenPoint = false;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (isDigit(c)) {
            digits.push_back(c);
            if (!seenPoint) ++intDigits;
        } else if (c == '.' && !seenPoint) {
            seenPoint = true;
        } else {
            break;
        }
    }
    if (digits.empty()) return std::nullopt;

    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        bool expNegative = false;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) expNegative = text[i++] == '-';
        if (i >= text.size() || !isDigit(text[i])) return std::nullopt;
        long long exponent = 0;
        for (; i < text.size() && isDigit(text[i]); ++i) {
            // Capped: anything this large is far outside every range anyway.
            if (exponent < 100000) exponent = exponent * 10 + (text[i] - '0');
        }
        intDigits += expNegative ? -exponent : exponent;
    }
    if (i != text.size()) return std::nullopt;

    // Drop leading zeros; the value is 0.d1d2d3... x 10^intDigits.
    std::size_t first = digits.find_first_not_of('0');
    if (first == std::string::npos) return 0;
    digits.erase(0, first);
    intDigits -= static_cast<long long>(first);

    constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
    if (intDigits > 18) {
        return negative ? std::numeric_limits<std::int64_t>::min() : kMax;
    }

    // Whole part, then the first dropped digit and whether any other follows.
    std::int64_t whole = 0;
    for (long long k = 0; k < intDigits; ++k) {
        const auto idx = static_cast<std::size_t>(k);
        whole = whole * 10 + (idx < digits.size() ? digits[idx] - '0' : 0);
    }
    int firstDropped = 0;
    bool restNonZero = false;
    if (intDigits >= 0) {
        const auto idx = static_cast<std::size_t>(intDigits);
        if (idx < digits.size()) {
            firstDropped = digits[idx] - '0';
            restNonZero = digits.find_first_not_of('0', idx + 1) != std::string::npos;
        }
    } else {
        // Below 0.1: the first dropped digit is a zero.
        restNonZero = true;
    }
    if (firstDropped > 5 || (firstDropped == 5 && (restNonZero || whole % 2 != 0))) ++whole;
    return negative ? -whole : whole;
}

}  // namespace qm571
