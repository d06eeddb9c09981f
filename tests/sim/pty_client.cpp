/*
 * Opens the pseudo-terminal path without waiting and sets the line to raw mode, with a rate from a
 * fixed table and one or two stop bits. If the open or the line setup fails, fd_ is left at -1,
 * which ok() reports, and the destructor closes only a real descriptor. Writes must go out whole
 * in one call. Reads wait with poll against a deadline and return either timed chunks up to a byte
 * count or everything that arrives before the line goes quiet. sealed turns spaced hex text into a
 * frame and appends its CRC with SealFrame.
 */
#include "pty_client.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>

using namespace qm571;

namespace {

// Any rate not in this table gives B0, and setLine then fails before it touches the line. For
// example, 14400 leaves the line unchanged, so the constructor closes the descriptor.
speed_t speedOf(int baud) {
    switch (baud) {
        case 300:
            return B300;
        case 1200:
            return B1200;
        case 2400:
            return B2400;
        case 4800:
            return B4800;
        case 9600:
            return B9600;
        case 19200:
            return B19200;
        case 38400:
            return B38400;
        case 57600:
            return B57600;
        case 115200:
            return B115200;
        default:
            return B0;
    }
}

}  // namespace

PtyClient::PtyClient(const std::string& path, int baud, int stopBits) {
    // O_NOCTTY keeps the pseudo-terminal from becoming the process's controlling terminal.
    // O_NONBLOCK keeps read and write from blocking, because all waiting is done by poll in read
    // and readUntilQuiet.
    fd_ = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    // A descriptor whose line cannot be set is closed at once and fd_ is set back to -1, so the
    // destructor never closes it a second time.
    if (fd_ >= 0 && !setLine(baud, stopBits)) {
        close(fd_);
        fd_ = -1;
    }
}

PtyClient::~PtyClient() {
    if (fd_ >= 0) close(fd_);
}

bool PtyClient::setLine(int baud, int stopBits) {
    termios t{};
    // The rate is checked before tcgetattr, so an unsupported rate fails even on a good
    // descriptor. tcgetattr fills t so that cfmakeraw edits a complete set of attributes.
    if (speedOf(baud) == B0 || tcgetattr(fd_, &t) != 0) return false;
    cfmakeraw(&t);
    // cfmakeraw turns off echo and line editing. CLOCAL makes the line ignore modem control lines,
    // and CREAD turns the receiver on.
    t.c_cflag |= CLOCAL | CREAD;
    // Only 2 sets CSTOPB; every other value, including 0 or 3, gives one stop bit.
    if (stopBits == 2) {
        t.c_cflag |= CSTOPB;
    } else {
        t.c_cflag &= ~static_cast<tcflag_t>(CSTOPB);
    }
    cfsetispeed(&t, speedOf(baud));
    cfsetospeed(&t, speedOf(baud));
    return tcsetattr(fd_, TCSANOW, &t) == 0;
}

bool PtyClient::write(const ByteArray& bytes) {
    // A partial write counts as a failure and the rest is never retried. On this non-blocking
    // descriptor a full buffer makes the call fail instead of wait.
    return ::write(fd_, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
}

// Each poll waits only for the time left, and a poll that times out or fails loops back to the
// deadline check. Each read asks for at most count minus got bytes, capped at 256, so the chunks
// never go past count. For example, with count 8 and two arrivals of 5 and 3 bytes, it returns two
// time-stamped chunks. On timeout the chunks may hold fewer bytes than asked, or none at all.
std::vector<PtyClient::Chunk> PtyClient::read(std::size_t count,
                                              std::chrono::milliseconds timeout) {
    std::vector<Chunk> chunks;
    std::size_t got = 0;
    const auto deadline = Clock::now() + timeout;
    while (got < count) {
        // duration_cast truncates, so less than 1 ms left becomes 0 and ends the loop.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) break;
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        std::uint8_t buffer[256];
        const ssize_t n = ::read(fd_, buffer, std::min(sizeof buffer, count - got));
        if (n <= 0) continue;
        chunks.push_back({ByteArray(buffer, buffer + n), Clock::now()});
        got += static_cast<std::size_t>(n);
    }
    return chunks;
}

// Each poll waits one quiet period, and the first one that sees no data ends the read. The
// deadline is checked only between polls, so the call can run past timeout by up to one quiet
// period.
ByteArray PtyClient::readUntilQuiet(std::chrono::milliseconds quiet,
                                    std::chrono::milliseconds timeout) {
    ByteArray out;
    const auto deadline = Clock::now() + timeout;
    while (Clock::now() < deadline) {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(quiet.count())) <= 0) break;
        std::uint8_t buffer[256];
        const ssize_t n = ::read(fd_, buffer, sizeof buffer);
        if (n > 0) out.insert(out.end(), buffer, buffer + n);
    }
    return out;
}

// Joins the chunks' bytes in order and drops their times.
ByteArray PtyClient::join(const std::vector<Chunk>& chunks) {
    ByteArray out;
    for (const Chunk& c : chunks) out.insert(out.end(), c.bytes.begin(), c.bytes.end());
    return out;
}

// Unlike the device test's own sealed, this one does not check the parse: it calls value() on the
// result directly.
ByteArray sealed(const std::string& hex) {
    ByteArray bytes = GetByteArrForHexString(hex, " ").value();
    SealFrame(bytes);
    return bytes;
}
