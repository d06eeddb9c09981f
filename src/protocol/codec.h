// Frame codec: moves device frames between frame text ("00 06 00 00 00 01"),
// byte arrays and the CRC-16/MODBUS that seals every frame on the wire.
// Pure functions, no state, no Qt.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"

namespace qm571 {

// CRC-16/MODBUS (reflected poly 0xA001, init 0xFFFF, no final XOR) over the
// first Nums bytes of Data. Nums <= 0 covers nothing (both outputs 0xFF);
// Nums past the end of Data covers only the bytes that exist.
void GetCRC(const ByteArray& Data, std::int16_t Nums, std::uint8_t& crcL, std::uint8_t& crcH);

// True when the last two of the first Nums bytes are the CRC (low byte first)
// of the bytes before them. Frames shorter than three bytes are never valid.
bool CheckCRC(const ByteArray& Data, std::int16_t Nums);

// "00 0A FF": two upper-case hex digits per byte, single spaces between.
// An empty array gives the empty text.
std::string GetHEXString(const ByteArray& bData);

// Reads frame text: leading and trailing spaces are ignored, the rest is split
// at every Delimiter and each part must be a hex number 0..FF (either case).
// Empty text, an empty part, a non-hex part or a value above FF is reported as
// std::nullopt; the caller must not send anything in that case.
std::optional<ByteArray> GetByteArrForHexString(std::string_view inHexString,
                                                std::string_view Delimiter);

// "300,600,1200" -> {300, 600, 1200}. A part that is not a decimal 32-bit
// integer (surrounding spaces allowed) makes the whole result std::nullopt.
std::optional<std::vector<std::int32_t>> initArr_Long(std::string_view sArr);

// Byte text of a whole number: the two upper-case hex digits of x modulo 256
// (10 -> "0A", 300 -> "2C", -1 -> "FF").
std::string ByteText(long long x);

// Appends the CRC of the whole array, low byte first (the on-wire seal).
void SealFrame(ByteArray& frame);

// Register addresses, counts and values travel high byte first.
void PutWord(ByteArray& frame, std::uint16_t value);
// The word at frame[at], frame[at + 1]; both must exist.
std::uint16_t WordAt(std::span<const std::uint8_t> frame, std::size_t at);

}  // namespace qm571
