// A serial line for the Modbus master whose clock moves only while the master
// waits for input. A test scripts what "arrives" and when, relative to each
// request written; nothing sleeps.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "modbus/rtu_line.h"

namespace qm571 {

class FakeRtuLine final : public IRtuLine {
public:
    using us = std::chrono::microseconds;

    // Every frame written, in order.
    std::vector<ByteArray> writes;
    // Time of each write.
    std::vector<us> writeTimes;
    // Called after each write (with its index), e.g. to schedule an answer.
    std::function<void(std::size_t index, const ByteArray& request)> onWrite;
    // When false, write() fails.
    bool writable = true;
    // What lost() says: set it to have the line go away.
    std::string lostReason;
    // Set: the line can be reopened, and this says whether a try succeeds
    // (a success makes it writable again and clears lostReason).
    std::function<bool()> onReopen;
    int reopens = 0;   // tries
    int abandons = 0;  // abandon() calls
    // What roundTrip() says: a device server's measured round trip.
    std::chrono::milliseconds measuredRoundTrip{0};
    // A lent line's stop flag: while set, every wait ends at once, as a lent
    // line's does when its run is stopped; waitThroughStop() clears it.
    bool stopped = false;

    // `bytes` arrive `after` from now, byte by byte at `perByte` apart (all at
    // once when perByte is zero).
    void arrive(us after, const ByteArray& bytes, us perByte = us::zero());
    // Moves the clock (as time passing between two calls of the master).
    void advance(us by) { now_ += by; }
    // Bytes scheduled but not yet arrived.
    std::size_t scheduled() const { return pending_.size(); }

    bool write(const ByteArray& bytes) override;
    ByteArray takeInput() override;
    ByteArray discardInput() override;
    bool waitForInput(us wait) override;
    void waitThroughStop() override { stopped = false; }
    us now() const override { return now_; }
    std::chrono::milliseconds roundTrip() const override { return measuredRoundTrip; }
    std::string lost() const override { return lostReason; }
    bool reopenable() const override { return static_cast<bool>(onReopen); }
    bool reopen(std::string& why) override;
    void abandon() override { ++abandons; }

private:
    void deliver();
    us now_{1'000'000};
    std::multimap<us, std::uint8_t> pending_;  // arrival time -> byte, in order
    ByteArray arrived_;
};

}  // namespace qm571
