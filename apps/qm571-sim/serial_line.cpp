/*
 * Opens the simulator's end of a serial link and sets it to raw 8-bit mode at a given rate, parity
 * and stop bits; the end is either a new pseudo-terminal or an existing tty. openPtyLine and
 * openDeviceLine both fill a SerialLine and rely on setRaw, which maps the numeric rate to a
 * termios constant through kRates. On any failure they release what they had opened through
 * closeLine and return nullopt, with the reason in *error. isPseudoTerminal and isStandardRate
 * inspect a path or a rate without opening a line.
 */
#include "serial_line.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace qm571sim {

namespace {

// Rates that have a termios constant. A rate missing here cannot be set by setRaw, and
// isStandardRate reports false for it.
constexpr std::array<std::pair<int, speed_t>, 30> kRates{{
    {50, B50},           {75, B75},           {110, B110},         {134, B134},
    {150, B150},         {200, B200},         {300, B300},         {600, B600},
    {1200, B1200},       {1800, B1800},       {2400, B2400},       {4800, B4800},
    {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
    {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
    {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
    {3500000, B3500000}, {4000000, B4000000},
}};

std::optional<speed_t> speedOf(int baud) {
    for (const auto& [rate, speed] : kRates) {
        if (rate == baud) return speed;
    }
    return std::nullopt;
}

std::string errnoText(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

// error must not be null; every failure path writes to it before returning false.
bool setRaw(int fd, const LineFormat& format, std::string* error) {
    const auto speed = speedOf(format.baud);
    if (!speed) {
        *error = "line rate " + std::to_string(format.baud) + " has no termios setting";
        return false;
    }
    termios t{};
    if (tcgetattr(fd, &t) != 0) {
        *error = errnoText("tcgetattr");
        return false;
    }
    // cfmakeraw turns off echo, line editing and character translation. The flags after it pin 8
    // data bits, drop hardware flow control, ignore modem control lines (CLOCAL) and enable the
    // receiver (CREAD).
    cfmakeraw(&t);
    t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | CSTOPB | PARENB | PARODD | CRTSCTS);
    t.c_cflag |= CS8 | CLOCAL | CREAD;
    // Any stopBits other than 2 gives one stop bit. Even parity is PARENB without PARODD.
    if (format.stopBits == 2) t.c_cflag |= CSTOPB;
    if (format.parity != Parity::None) t.c_cflag |= PARENB;
    if (format.parity == Parity::Odd) t.c_cflag |= PARODD;
    t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    // With VMIN and VTIME both zero, a read returns at once with whatever is waiting, possibly
    // nothing.
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    cfsetispeed(&t, *speed);
    cfsetospeed(&t, *speed);
    if (tcsetattr(fd, TCSANOW, &t) != 0) {
        *error = errnoText("tcsetattr");
        return false;
    }
    return true;
}

}  // namespace

bool isPseudoTerminal(const std::string& path) {
    struct stat st {};
    // stat follows symbolic links, so a link that leads to a pty slave also counts.
    if (stat(path.c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) return false;
    // Linux gives pseudo-terminal slaves the majors 136 to 143.
    const unsigned int m = major(st.st_rdev);
    return m >= 136 && m <= 143;
}

bool isStandardRate(int baud) {
    return speedOf(baud).has_value();
}

std::optional<SerialLine> openPtyLine(const LineFormat& format, std::string* error) {
    SerialLine line;
    line.pty = true;
    // The master is non-blocking and is not made the controlling terminal. The client opens the
    // slave under line.path.
    line.fd = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (line.fd < 0) {
        *error = errnoText("posix_openpt");
        return std::nullopt;
    }
    if (grantpt(line.fd) != 0 || unlockpt(line.fd) != 0) {
        *error = errnoText("grantpt/unlockpt");
        closeLine(line);
        return std::nullopt;
    }
    char name[128] = {};
    if (ptsname_r(line.fd, name, sizeof name) != 0) {
        *error = errnoText("ptsname_r");
        closeLine(line);
        return std::nullopt;
    }
    line.path = name;
    // Holding the slave open ourselves keeps the master readable when a client
    // closes its port and opens it again (the port search does that at every
    // rate); without it the master would report a hang-up in between.
    line.slaveKeeper = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (line.slaveKeeper < 0) {
        *error = errnoText(std::string("open ") + name);
        closeLine(line);
        return std::nullopt;
    }
    // The line settings are applied through the slave descriptor held here, not through the
    // master.
    if (!setRaw(line.slaveKeeper, format, error)) {
        closeLine(line);
        return std::nullopt;
    }
    return line;
}

std::optional<SerialLine> openDeviceLine(const std::string& path, const LineFormat& format,
                                         std::string* error) {
    SerialLine line;
    line.path = path;
    line.fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (line.fd < 0) {
        *error = errnoText("open " + path);
        return std::nullopt;
    }
    // A regular file or pipe opens fine but has no termios, so it is refused before setRaw is
    // tried.
    if (!isatty(line.fd)) {
        *error = path + " is not a terminal device";
        closeLine(line);
        return std::nullopt;
    }
    if (!setRaw(line.fd, format, error)) {
        closeLine(line);
        return std::nullopt;
    }
    // Discards bytes waiting in both directions from before setup, so the first frame read is not
    // mixed with stale input.
    tcflush(line.fd, TCIOFLUSH);
    return line;
}

// Each descriptor is closed only when set and then marked -1, so a partly opened line can be
// closed and a second call does nothing.
void closeLine(SerialLine& line) {
    if (line.slaveKeeper >= 0) close(line.slaveKeeper);
    if (line.fd >= 0) close(line.fd);
    line.slaveKeeper = -1;
    line.fd = -1;
}

}  // namespace qm571sim
