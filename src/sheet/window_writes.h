// The writes the main window made, per port, in the unit's present power
// cycle. The device takes a write into its pending settings and keeps
// answering reads with the old values until it is switched off and on, so a
// read right after such a write shows the old value: the unit sheet needs to
// know which values are pending so that its own write does not send the old
// ones back. A write counts once the device has echoed it.
//
// A record belongs to one unit: the window never reads the hardware id
// itself, so each write carries the id the unit sheet last read on that port
// in the same power cycle, or none when the sheet has read none since. All of
// it goes when the port is closed, lost or opened again, when a power cycle
// is seen, and when the sheet reads another hardware id on the port.
#pragma once

#include <cstdint>
#include <map>
#include <optional>

#include "base/bytes.h"
#include "protocol/parameters.h"

namespace qm571 {

namespace sheet {

class WindowWrites {
public:
    // The registers written on a port, with their values: to the unit the
    // sheet last identified, or while no unit was known.
    struct Pending {
        params::RegisterValues known;
        params::RegisterValues unknownUnit;
        bool operator==(const Pending&) const = default;
    };

    // The window sent `frame` (without its CRC) on `port`: a write (function
    // 06 or 16) now waits for its echo; any other request ends that wait.
    void sent(int port, const ByteArray& frame);
    // The window accepted `reply` (its CRC checked) on `port`: the echo of
    // the write waiting for it records the write's registers.
    void accepted(int port, const ByteArray& reply);
    // The unit sheet read hardware id `id` on `port`. A record made for
    // another id was for another unit and goes, with everything recorded
    // before it; the writes from now on are this unit's.
    void unitIs(int port, std::uint16_t id);
    // The unit the records of `port` are for, when the sheet has told it.
    std::optional<std::uint16_t> unit(int port) const;
    Pending pending(int port) const;
    // The port was closed, lost or opened again, or the unit restarted:
    // nothing is pending and the unit is not known.
    void forget(int port);

private:
    struct Port {
        std::optional<ByteArray> awaiting;
        std::optional<std::uint16_t> unit;
        Pending pending;
    };
    std::map<int, Port> ports_;
};

}  // namespace sheet

}  // namespace qm571
