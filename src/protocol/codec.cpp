/*
 * CRC-16 and hex-text helpers for building and checking device frames. The CRC is the Modbus
 * CRC-16: a reflected polynomial of 0xA001 in a table built at compile time, starting from 0xFFFF.
 * SealFrame appends it low byte first, and CheckCRC recomputes it over all but the last two bytes
 * and compares. PutWord and WordAt write and read 16-bit words high byte first.
 */
#include "protocol/codec.h"

#include <algorithm>
#include <array>
#include <limits>

#include "text/number.h"

namespace qm571 {

namespace {

constexpr std::array<std::uint16_t, 256> makeCrcTable() {
    std::array<std::uint16_t, 256> table{};
    for (unsigned i = 0; i < 256; ++i) {
        unsigned crc = i;
        for (int bit = 0; bit < 8; ++bit) {
            // For each bit, shift right, and xor 0xA001 when the bit shifted out was 1.
            crc = (crc & 1u) ? (crc >> 1) ^ 0xA001u : crc >> 1;
        }
        table[i] = static_cast<std::uint16_t>(crc);
    }
    return table;
}

constexpr auto kCrcTable = makeCrcTable();

std::string_view trimSpaces(std::string_view s) {
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    return s;
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

}  // namespace

void GetCRC(const ByteArray& Data, std::int16_t Nums, std::uint8_t& crcL, std::uint8_t& crcH) {
    std::uint16_t crc = 0xFFFF;
    // Nums of 0 or less gives a count of 0, so the CRC stays 0xFFFF and both bytes are 0xFF. A
    // Nums past the end of Data is cut to Data's size.
    const std::size_t count = Nums <= 0 ? 0 : std::min(static_cast<std::size_t>(Nums), Data.size());
    for (std::size_t i = 0; i < count; ++i) {
        crc = static_cast<std::uint16_t>((crc >> 8) ^ kCrcTable[(crc ^ Data[i]) & 0xFFu]);
    }
    crcL = static_cast<std::uint8_t>(crc & 0xFFu);
    crcH = static_cast<std::uint8_t>(crc >> 8);
}

bool CheckCRC(const ByteArray& Data, std::int16_t Nums) {
    // At least one data byte plus the two CRC bytes is needed.
    if (Nums < 3 || static_cast<std::size_t>(Nums) > Data.size()) return false;
    std::uint8_t lo = 0;
    std::uint8_t hi = 0;
    GetCRC(Data, static_cast<std::int16_t>(Nums - 2), lo, hi);
    return lo == Data[static_cast<std::size_t>(Nums - 2)] &&
           hi == Data[static_cast<std::size_t>(Nums - 1)];
}

std::string GetHEXString(const ByteArray& bData) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out;
    // {0x01, 0xAB} gives "01 AB", with no trailing space; empty input gives "".
    if (bData.empty()) return out;
    out.reserve(bData.size() * 3);
    for (std::size_t i = 0; i < bData.size(); ++i) {
        if (i) out.push_back(' ');
        out.push_back(kDigits[bData[i] >> 4]);
        out.push_back(kDigits[bData[i] & 0x0F]);
    }
    return out;
}

std::optional<ByteArray> GetByteArrForHexString(std::string_view inHexString,
                                                std::string_view Delimiter) {
    std::string_view rest = trimSpaces(inHexString);
    // Only the whole string is trimmed of spaces. With " " as the delimiter, "01 AB" gives {0x01,
    // 0xAB}, but "01  AB" holds an empty part and is rejected.
    if (rest.empty() || Delimiter.empty()) return std::nullopt;
    ByteArray out;
    while (true) {
        const std::size_t cut = rest.find(Delimiter);
        const std::string_view part = rest.substr(0, cut);
        if (part.empty()) return std::nullopt;
        unsigned value = 0;
        for (char c : part) {
            const int d = hexDigit(c);
            if (d < 0) return std::nullopt;
            value = value * 16u + static_cast<unsigned>(d);
            // Checked after each digit, so "00FF" passes, "1FF" fails, and a long run of digits
            // cannot overflow.
            if (value > 0xFFu) return std::nullopt;
        }
        out.push_back(static_cast<std::uint8_t>(value));
        if (cut == std::string_view::npos) break;
        rest.remove_prefix(cut + Delimiter.size());
    }
    return out;
}

std::optional<std::vector<std::int32_t>> initArr_Long(std::string_view sArr) {
    std::vector<std::int32_t> out;
    while (true) {
        const std::size_t cut = sArr.find(',');
        std::string_view part = sArr.substr(0, cut);
        while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
        while (!part.empty() && part.back() == ' ') part.remove_suffix(1);
        // Each comma-separated part, trimmed of spaces, must be a whole number in int32 range. One
        // bad part rejects the whole list.
        const auto value =
            text::WholeNumber(part, {.min = std::numeric_limits<std::int32_t>::min(),
                                     .max = std::numeric_limits<std::int32_t>::max()});
        if (!value) return std::nullopt;
        out.push_back(static_cast<std::int32_t>(*value));
        if (cut == std::string_view::npos) break;
        sArr.remove_prefix(cut + 1);
    }
    return out;
}

std::string ByteText(long long x) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    // Made non-negative before taking the byte: -1 gives 255 ("FF"), and 300 gives 44 ("2C").
    const auto b = static_cast<unsigned>(((x % 256) + 256) % 256);
    return std::string{kDigits[b >> 4], kDigits[b & 0x0F]};
}

void SealFrame(ByteArray& frame) {
    const auto n = frame.size();
    std::uint8_t lo = 0;
    std::uint8_t hi = 0;
    // The CRC covers the whole frame so far and is appended low byte first, which is the order
    // CheckCRC expects.
    GetCRC(frame, static_cast<std::int16_t>(n), lo, hi);
    frame.push_back(lo);
    frame.push_back(hi);
}

void PutWord(ByteArray& frame, std::uint16_t value) {
    // High byte first: 0x1234 is pushed as 0x12, then 0x34.
    frame.push_back(static_cast<std::uint8_t>(value >> 8));
    frame.push_back(static_cast<std::uint8_t>(value & 0xFF));
}

std::uint16_t WordAt(std::span<const std::uint8_t> frame, std::size_t at) {
    // The caller must make sure at + 1 is inside the frame, since span indexing checks nothing.
    return static_cast<std::uint16_t>(frame[at] << 8 | frame[at + 1]);
}

}  // namespace qm571
