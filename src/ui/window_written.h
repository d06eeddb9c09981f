// What a write of the window's request buttons sets, told back from the frame
// it sent, so that the log can say it in words once the device has echoed
// it: the parameter (a channel's, or all three for "ALL SET") and the value
// the device now holds pending until it restarts.
//
// Pure functions of the values passed in: no Qt, no state.
#pragma once

#include <vector>

#include "protocol/codec.h"
#include "protocol/parameters.h"
#include "ui/window_requests.h"

namespace qm571 {

struct WrittenValue {
    const params::Parameter* row = nullptr;
    params::Words words;  // as they went to the device's registers
    bool operator==(const WrittenValue&) const = default;
};

// The values button `b` wrote to channel `ch` (ignored where the button has
// no channel choice) with `frame`, the sealed request it sent: one for a
// write, one per channel for "ALL SET", in channel order. Empty for a read,
// for the rows only the window uses (the hidden auto-send settings), and for
// a frame that is not the button's write.
std::vector<WrittenValue> WrittenValues(Button b, int ch, const ByteArray& frame);

// True when `reply` (its CRC checked) is the device's echo of the write
// `frame`: station, function, first register and the value (06) or the
// register count (10 hex) repeated, CRC included.
bool IsEchoOf(const ByteArray& frame, const ByteArray& reply);

}  // namespace qm571
