// qm571-sim --plant: the units of plant.h behind TCP ports, on one thread
// with one epoll loop.
#pragma once

#include "sim_text.h"

#include <string_view>

namespace qm571sim {

using LogLine = void (*)(std::string_view tag, std::string_view text);

// Runs the plant until a byte other than SIGHUP arrives on `signalFd` (the
// read end of the signal handler's pipe). Gives the exit status: 0 when
// stopped, 1 when it could not start.
int runPlant(const Options& options, int signalFd, LogLine log);

}  // namespace qm571sim
