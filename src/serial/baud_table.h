#pragma once

#include <array>
#include <cstdint>

namespace qm571 {

// The rates the serial library accepts; a rate's code is its position.
// 56000 is deliberately absent.
inline constexpr std::array<std::int32_t, 20> BaudCodeTable = {
    50,   75,   110,  134,   150,   300,   600,    1200,   1800,   2400,
    4800, 7200, 9600, 19200, 38400, 57600, 115200, 230400, 460800, 921600};

// Code of a rate, or -1 when the table does not hold it.
constexpr int LookupBaudCode(std::int32_t rate) {
    for (std::size_t i = 0; i < BaudCodeTable.size(); ++i)
        if (BaudCodeTable[i] == rate) return static_cast<int>(i);
    return -1;
}

// Rate of a code, or 0 for a code outside the table.
constexpr std::int32_t BaudOfCode(int code) {
    return code >= 0 && code < static_cast<int>(BaudCodeTable.size())
               ? BaudCodeTable[static_cast<std::size_t>(code)]
               : 0;
}

}  // namespace qm571
