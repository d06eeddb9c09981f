#include "sheet/window_writes.h"

namespace qm571 {

namespace sheet {

void WindowWrites::echoed(int port, std::uint16_t address, std::span<const std::uint16_t> words) {
    Port& p = ports_[port];
    params::RegisterValues& into = p.unit ? p.pending.known : p.pending.unknownUnit;
    params::RegisterValues& other = p.unit ? p.pending.unknownUnit : p.pending.known;
    for (std::size_t k = 0; k < words.size(); ++k) {
        const auto at = static_cast<std::uint16_t>(address + k);
        into[at] = words[k];
        other.erase(at);
    }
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
