// The writes the main window made, per port, since the unit on it last
// restarted. The device takes a write into its pending settings and keeps
// answering reads with the old values until it is switched off and on, so a
// read right after such a write shows the old value: the unit sheet needs to
// know which values are pending so that its own write does not send the old
// ones back. A write counts once the device has echoed it.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "protocol/bytes.h"
#include "protocol/parameters.h"

namespace qm571 {

namespace sheet {

class WindowWrites {
public:
    // The window sent `frame` (without its CRC) on `port`: a write (function
    // 06 or 16) now waits for its echo; any other request ends that wait.
    void sent(int port, const ByteArray& frame);
    // The window accepted `reply` (its CRC checked) on `port`: the echo of
    // the write waiting for it records the write's registers.
    void accepted(int port, const ByteArray& reply);
    // The registers written on `port` since forget(), with their values.
    params::RegisterValues pending(int port) const;
    // The unit restarted (or another unit is in hand): nothing is pending.
    void forget(int port);

private:
    std::map<int, ByteArray> awaiting_;
    std::map<int, params::RegisterValues> pending_;
};

}  // namespace sheet

}  // namespace qm571
