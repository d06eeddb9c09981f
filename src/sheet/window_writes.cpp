#include "sheet/window_writes.h"

#include <algorithm>

#include "protocol/codec.h"

namespace qm571 {

namespace sheet {

namespace {

constexpr std::uint8_t kWriteSingle = 0x06;
constexpr std::uint8_t kWriteMultiple = 0x10;

}  // namespace

void WindowWrites::sent(int port, const ByteArray& frame) {
    const bool single = frame.size() == 6 && frame[1] == kWriteSingle;
    const bool multiple = frame.size() >= 9 && frame[1] == kWriteMultiple &&
                          frame.size() == 7u + frame[6] && frame[6] == 2 * WordAt(frame, 4);
    if (single || multiple)
        ports_[port].awaiting = frame;
    else if (const auto it = ports_.find(port); it != ports_.end())
        it->second.awaiting.reset();
}

void WindowWrites::accepted(int port, const ByteArray& reply) {
    const auto it = ports_.find(port);
    if (it == ports_.end() || !it->second.awaiting) return;
    Port& p = it->second;
    const ByteArray frame = std::move(*p.awaiting);
    p.awaiting.reset();
    // An echo repeats the station, the function, the first register and (06)
    // the value or (16) the count; an exception answer or another frame is
    // not one.
    if (reply.size() < 6 || !std::equal(frame.begin(), frame.begin() + 6, reply.begin())) return;
    params::RegisterValues& into = p.unit ? p.pending.known : p.pending.unknownUnit;
    params::RegisterValues& other = p.unit ? p.pending.unknownUnit : p.pending.known;
    const auto record = [&](std::uint16_t address, std::uint16_t value) {
        into[address] = value;
        other.erase(address);
    };
    const std::uint16_t first = WordAt(frame, 2);
    if (frame[1] == kWriteSingle) {
        record(first, WordAt(frame, 4));
        return;
    }
    const std::uint16_t count = WordAt(frame, 4);
    for (std::uint16_t k = 0; k < count; ++k)
        record(static_cast<std::uint16_t>(first + k), WordAt(frame, 7 + 2 * std::size_t{k}));
}

void WindowWrites::unitIs(int port, std::uint16_t id) {
    Port& p = ports_[port];
    // Another unit answers: what was written before it was read was written
    // to the one before (or earlier still), never to this one.
    if (p.unit && *p.unit != id) p.pending = Pending{};
    p.unit = id;
}

std::optional<std::uint16_t> WindowWrites::unit(int port) const {
    const auto it = ports_.find(port);
    return it == ports_.end() ? std::nullopt : it->second.unit;
}

WindowWrites::Pending WindowWrites::pending(int port) const {
    const auto it = ports_.find(port);
    return it == ports_.end() ? Pending{} : it->second.pending;
}

void WindowWrites::forget(int port) {
    ports_.erase(port);
}

}  // namespace sheet

}  // namespace qm571
