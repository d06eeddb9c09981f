/*
 * Implements the recording serial library: each call appends its text form to calls and returns a
 * scripted result from results or a default, while per-port open, lost, receive and transmit state
 * follows what the calls do to a port.
 */
#include "fake_sio.h"

#include <algorithm>

#include "serial/baud_table.h"

using namespace qm571;

namespace qm571 {

namespace {
// Formats a call as name(arg,arg,...), e.g. "sio_ioctl" with {1,12,7} gives "sio_ioctl(1,12,7)",
// the text tests compare against.
std::string call(const char* name, std::initializer_list<long long> args) {
    std::string s = std::string(name) + "(";
    bool first = true;
    for (long long a : args) {
        if (!first) s += ",";
        s += std::to_string(a);
        first = false;
    }
    return s + ")";
}
}  // namespace

// rfind(prefix, 0) == 0 is a starts-with test: it only looks for a match at position 0.
std::vector<std::string> FakeSio::callsOf(const std::string& prefix) const {
    std::vector<std::string> out;
    for (const auto& c : calls)
        if (c.rfind(prefix, 0) == 0) out.push_back(c);
    return out;
}

// Maps the stored line code back to a rate through BaudOfCode; a port never given an ioctl yields
// 0.
int FakeSio::lastLineRate(int port) const {
    const auto it = lastBaudCode_.find(port);
    return it == lastBaudCode_.end() ? 0 : BaudOfCode(it->second);
}

int FakeSio::sio_open(int port) {
    calls.push_back(call("sio_open", {port}));
    // An unlisted port fails before any scripted result is consulted, so results["sio_open"]
    // cannot make it open.
    if (!openable.count(port)) return SIO_BADPORT;
    const int r = result("sio_open");
    // Only a successful open marks the port open and clears an earlier loss, so a lost port comes
    // back by reopening.
    if (r == SIO_OK) {
        isOpen.insert(port);
        lost.erase(port);
    }
    return r;
}

int FakeSio::sio_close(int port) {
    calls.push_back(call("sio_close", {port}));
    isOpen.erase(port);
    lost.erase(port);
    return result("sio_close");
}

int FakeSio::sio_ioctl(int port, int baud, int mode) {
    calls.push_back(call("sio_ioctl", {port, baud, mode}));
    // The code is kept even when the scripted result is a failure, so getbaud still reports it.
    lastBaudCode_[port] = baud;
    return result("sio_ioctl");
}

int FakeSio::sio_flowctrl(int port, int mode) {
    calls.push_back(call("sio_flowctrl", {port, mode}));
    return result("sio_flowctrl");
}

int FakeSio::sio_DTR(int port, int mode) {
    calls.push_back(call("sio_DTR", {port, mode}));
    return result("sio_DTR");
}

int FakeSio::sio_RTS(int port, int mode) {
    calls.push_back(call("sio_RTS", {port, mode}));
    return result("sio_RTS");
}

long FakeSio::sio_getbaud(int port) {
    calls.push_back(call("sio_getbaud", {port}));
    // A set override wins over the last ioctl's rate, so getbaud disagrees with the rate set only
    // when a test asks for it.
    if (baudOverride) return *baudOverride;
    return lastLineRate(port);
}

int FakeSio::sio_read(int port, std::uint8_t* buf, int len) {
    // Reads fail on a closed or lost port; fed bytes stay in rx until the port is readable again.
    if (!isOpen.count(port) || lost.count(port)) return SIO_BADPORT;
    auto& q = rx[port];
    const int n = std::min<int>(len, static_cast<int>(q.size()));
    for (int i = 0; i < n; ++i) {
        buf[i] = q.front();
        q.pop_front();
    }
    // Empty polls are not recorded, which keeps calls free of idle reads.
    if (n > 0) calls.push_back(call("sio_read", {port, n}));
    return n;
}

int FakeSio::sio_write(int port, const std::uint8_t* buf, int len) {
    calls.push_back(call("sio_write", {port, len}));
    // Recorded before the loss check, so a failed write still logs the time-out that was in force.
    writeTimeoutsAtWrite.push_back(writeTimeout[port]);
    if (lost.count(port)) return SIO_BADPORT;
    std::vector<std::uint8_t> bytes(buf, buf + len);
    auto& out = tx[port];
    out.insert(out.end(), bytes.begin(), bytes.end());
    if (onWrite) onWrite(port, bytes);
    // The default is len, a full write; a scripted sio_write result replaces it even though the
    // bytes were already stored in tx.
    return result("sio_write", len);
}

int FakeSio::sio_GetWriteTimeouts(int port, std::uint32_t* timeout) {
    calls.push_back(call("sio_GetWriteTimeouts", {port}));
    *timeout = writeTimeout[port];
    return result("sio_GetWriteTimeouts");
}

int FakeSio::sio_SetWriteTimeouts(int port, std::uint32_t timeout) {
    calls.push_back(call("sio_SetWriteTimeouts", {port, timeout}));
    writeTimeout[port] = timeout;
    return result("sio_SetWriteTimeouts");
}

}  // namespace qm571
