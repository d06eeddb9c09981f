// The port search's probe, as the window's search and qm571ctl search both
// send it: the rates it tries, and how long it waits for an answer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qm571::search {

// The rates a search tries on each port, in order (56000 included: a unit
// set to it by another tool is found too).
std::vector<std::int32_t> SearchBaudList();

// How long a search waits for an answer to a probe of `probeBytes` bytes at
// `rate`: 4.5 times the probe's time on the line at 10 bits per byte (room
// for the probe, the device's turnaround and its answer), rounded half to
// even, at least 100 ms.
int ProbeWaitMs(std::size_t probeBytes, std::int32_t rate);

}  // namespace qm571::search
