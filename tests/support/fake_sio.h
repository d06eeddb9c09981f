// A serial library that records every call and returns scripted results.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "serial/sio.h"

namespace qm571 {

class FakeSio final : public ISio {
public:
    // Every call, as text: "sio_open(1)", "sio_ioctl(1,12,7)", "sio_write(1,8)", ...
    // sio_read is recorded only when it returns bytes (it is called every poll).
    std::vector<std::string> calls;
    // Ports that open; every other number fails sio_open.
    std::set<int> openable{1};
    // Per-call result overrides, by name ("sio_ioctl", "sio_DTR", ...).
    std::map<std::string, int> results;
    // sio_getbaud result; unset = the rate of the last sio_ioctl code.
    std::optional<long> baudOverride;
    // Bytes waiting to be read, per port; each sio_read takes up to len.
    std::map<int, std::deque<std::uint8_t>> rx;
    // Everything written, per port.
    std::map<int, std::vector<std::uint8_t>> tx;
    // Write time-out in force at each sio_write, in order.
    std::vector<std::uint32_t> writeTimeoutsAtWrite;
    std::map<int, std::uint32_t> writeTimeout;
    std::set<int> isOpen;
    // Called inside sio_write, e.g. to script a device's answer.
    std::function<void(int port, const std::vector<std::uint8_t>&)> onWrite;

    // Bytes arrive on the line; on an open port InputArrived says so, as the
    // event loop would.
    void feed(int port, const std::vector<std::uint8_t>& bytes) {
        rx[port].insert(rx[port].end(), bytes.begin(), bytes.end());
        if (isOpen.count(port) && !bytes.empty()) InputArrived.raise(port);
    }
    // The line of an open port goes away (adapter pulled): reads give
    // nothing, writes fail, sio_error says `why`, and PortLost says so, as
    // the event loop would.
    void lose(int port, const std::string& why) {
        lost.insert(port);
        errors[port] = why;
        if (isOpen.count(port)) PortLost.raise(port);
    }
    std::set<int> lost;
    // sio_error's text per port (also a failed open's cause).
    std::map<int, std::string> errors;
    // Bytes the library dropped per port, handed out by sio_dropped.
    std::map<int, long long> dropped;
    void clearCalls() { calls.clear(); }
    // The rate the line of `port` was last set to (its last sio_ioctl), 0 if never.
    int lastLineRate(int port) const;
    // Calls whose text starts with prefix.
    std::vector<std::string> callsOf(const std::string& prefix) const;

    // Ports whose sio_open_nowait leaves the open pending (a device
    // server's); finishOpen ends it as sio_open would have.
    std::set<int> connecting;
    void finishOpen(int port) { OpenEnded.raise(port, sio_open(port)); }
    // Warnings per port, handed out one by one by sio_warning.
    std::map<int, std::deque<std::string>> warnings;

    int sio_open(int port) override;
    int sio_open_nowait(int port, const LinkSettings& line, bool dtr, bool rts) override {
        if (!connecting.count(port)) return ISio::sio_open_nowait(port, line, dtr, rts);
        calls.push_back("sio_open_nowait(" + std::to_string(port) + ")");
        return SIO_PENDING;
    }
    std::string sio_warning(int port) override {
        auto& w = warnings[port];
        if (w.empty()) return {};
        std::string first = w.front();
        w.pop_front();
        return first;
    }
    int sio_close(int port) override;
    int sio_ioctl(int port, int baud, int mode) override;
    int sio_flowctrl(int port, int mode) override;
    int sio_DTR(int port, int mode) override;
    int sio_RTS(int port, int mode) override;
    long sio_getbaud(int port) override;
    int sio_read(int port, std::uint8_t* buf, int len) override;
    int sio_write(int port, const std::uint8_t* buf, int len) override;
    int sio_GetWriteTimeouts(int port, std::uint32_t* timeout) override;
    int sio_SetWriteTimeouts(int port, std::uint32_t timeout) override;
    // Device servers' ports: listed without opening, and those whose rate
    // the server fixes.
    std::set<int> listedUnopened, rateFixed;
    // Round trips of device servers' ports, by port (ms); others have none.
    std::map<int, int> roundTrip;
    bool sio_listedunopened(int port) override { return listedUnopened.count(port) > 0; }
    bool sio_fixedrate(int port) override { return rateFixed.count(port) > 0; }
    long long sio_dropped(int port) override { return std::exchange(dropped[port], 0); }
    std::string sio_error(int port) override {
        const auto it = errors.find(port);
        return it == errors.end() ? std::string() : it->second;
    }
    int sio_roundtrip(int port) override {
        const auto it = roundTrip.find(port);
        return it == roundTrip.end() ? 0 : it->second;
    }

private:
    int result(const std::string& name, int dflt = 0) const {
        const auto it = results.find(name);
        return it == results.end() ? dflt : it->second;
    }
    std::map<int, int> lastBaudCode_;
};

}  // namespace qm571
