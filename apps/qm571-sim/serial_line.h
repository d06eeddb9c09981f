// The simulator's end of the line: a pseudo-terminal it creates, or an
// existing serial device it serves.
#pragma once

#include "line_timing.h"

#include <optional>
#include <string>

namespace qm571sim {

struct SerialLine {
    int fd = -1;           // the side the simulator reads and writes
    int slaveKeeper = -1;  // pty only: our own open slave, so the master never sees a hang-up
    std::string path;      // what a client opens
    bool pty = false;
};

// Creates a pseudo-terminal whose slave is set up raw at `format`, so that
// nothing is echoed back before a client sets its own mode.
std::optional<SerialLine> openPtyLine(const LineFormat& format, std::string* error);

// Opens `path` and sets it up raw at `format`.
std::optional<SerialLine> openDeviceLine(const std::string& path, const LineFormat& format,
                                         std::string* error);

void closeLine(SerialLine& line);

// True when `path` leads to the slave side of a pseudo-terminal.
bool isPseudoTerminal(const std::string& path);

// True when termios has a constant for the rate.
bool isStandardRate(int baud);

// The line rate the client set on the slave of a pty, read through the master
// (Linux hands the slave's termios to the master's ioctls).
std::optional<int> peerLineRate(int masterFd);

}  // namespace qm571sim
