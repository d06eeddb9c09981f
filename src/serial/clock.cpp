/*
 * Reads the steady clock as whole milliseconds since its epoch, keeping only the low 32 bits.
 */
#include "serial/clock.h"

#include <chrono>

namespace qm571 {

std::uint32_t MonotonicTickCount() {
    using namespace std::chrono;
    // duration_cast truncates, so part of a millisecond is dropped, never rounded up.
    const auto ms = duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(ms));
}

}  // namespace qm571
