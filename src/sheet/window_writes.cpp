#include "sheet/window_writes.h"

#include <algorithm>

namespace qm571 {

namespace sheet {

namespace {

constexpr std::uint8_t kWriteSingle = 0x06;
constexpr std::uint8_t kWriteMultiple = 0x10;

std::uint16_t Word(const ByteArray& b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] << 8 | b[at + 1]);
}

}  // namespace

void WindowWrites::sent(int port, const ByteArray& frame) {
    const bool single = frame.size() == 6 && frame[1] == kWriteSingle;
    const bool multiple = frame.size() >= 9 && frame[1] == kWriteMultiple &&
                          frame.size() == 7u + frame[6] && frame[6] == 2 * Word(frame, 4);
    if (single || multiple)
        awaiting_[port] = frame;
    else
        awaiting_.erase(port);
}

void WindowWrites::accepted(int port, const ByteArray& reply) {
    const auto it = awaiting_.find(port);
    if (it == awaiting_.end()) return;
    const ByteArray frame = std::move(it->second);
    awaiting_.erase(it);
    // An echo repeats the station, the function, the first register and (06)
    // the value or (16) the count; an exception answer or another frame is
    // not one.
    if (reply.size() < 6 || !std::equal(frame.begin(), frame.begin() + 6, reply.begin())) return;
    params::RegisterValues& into = pending_[port];
    const std::uint16_t first = Word(frame, 2);
    if (frame[1] == kWriteSingle) {
        into[first] = Word(frame, 4);
        return;
    }
    const std::uint16_t count = Word(frame, 4);
    for (std::uint16_t k = 0; k < count; ++k)
        into[static_cast<std::uint16_t>(first + k)] = Word(frame, 7 + 2 * std::size_t{k});
}

params::RegisterValues WindowWrites::pending(int port) const {
    const auto it = pending_.find(port);
    return it == pending_.end() ? params::RegisterValues{} : it->second;
}

void WindowWrites::forget(int port) {
    pending_.erase(port);
}

}  // namespace sheet

}  // namespace qm571
