// Time on the serial line: how long one character takes and how long a
// silence must last before a Modbus RTU frame is over.
#pragma once

#include <chrono>

namespace qm571sim {

enum class Parity { None, Odd, Even };

struct LineFormat {
    int baud = 9600;
    int stopBits = 2;  // the configuration tool opens its port at 8N2
    Parity parity = Parity::None;

    // Start bit, eight data bits, the parity bit if any, the stop bits.
    int bitsPerByte() const { return 1 + 8 + (parity == Parity::None ? 0 : 1) + stopBits; }
};

// One character on the wire, rounded up to whole microseconds.
std::chrono::microseconds byteTime(const LineFormat& format);

// Silence that ends a frame: 3.5 character times, but never less than 4 ms.
// Below a few milliseconds a pseudo-terminal's scheduling noise is larger than
// the gap itself, and a request written in one go could be cut in two.
std::chrono::microseconds frameGap(const LineFormat& format);

}  // namespace qm571sim
