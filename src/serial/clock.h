// The millisecond counter the serial layer reads. Like the classic 32-bit
// system tick count it wraps after about 49.7 days; every user subtracts two
// readings in unsigned 32-bit arithmetic, which is wrap-safe.
#pragma once

#include <cstdint>
#include <functional>

namespace qm571 {

using TickFn = std::function<std::uint32_t()>;

// Milliseconds from a monotonic clock, truncated to 32 bits.
std::uint32_t MonotonicTickCount();

}  // namespace qm571
