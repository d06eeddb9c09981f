/*
 * Converts a line format into character and frame-gap durations. At 9600 baud 8N2 (11 bits) a
 * character takes 1146 µs and the gap is 4011 µs.
 */
#include "line_timing.h"

#include <algorithm>

namespace qm571sim {

using std::chrono::microseconds;

microseconds byteTime(const LineFormat& format) {
    const long long bits = format.bitsPerByte();
    // Clamping to at least 1 avoids a division by zero for a zero or negative rate.
    const long long baud = std::max(format.baud, 1);
    return microseconds((bits * 1'000'000 + baud - 1) / baud);
}

microseconds frameGap(const LineFormat& format) {
    const microseconds threeAndAHalf = byteTime(format) * 7 / 2;
    return std::max(threeAndAHalf, microseconds(std::chrono::milliseconds(4)));
}

}  // namespace qm571sim
