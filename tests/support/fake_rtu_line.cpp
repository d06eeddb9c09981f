/*
 * Implements the scripted line: arrive() queues bytes by arrival time, deliver() moves those whose
 * time has come into the readable buffer, and waitForInput() moves the clock forward to the next
 * scheduled byte or by the whole wait.
 */
#include "fake_rtu_line.h"

using namespace qm571;

namespace qm571 {

// Bytes are keyed by arrival time in a multimap, so equal times keep insertion order; e.g. after 5
// ms with perByte 1 ms, three bytes land at now+5, now+6 and now+7 ms.
void FakeRtuLine::arrive(us after, const ByteArray& bytes, us perByte) {
    us at = now_ + after;
    for (std::uint8_t b : bytes) {
        pending_.emplace(at, b);
        at += perByte;
    }
}

void FakeRtuLine::deliver() {
    while (!pending_.empty() && pending_.begin()->first <= now_) {
        arrived_.push_back(pending_.begin()->second);
        pending_.erase(pending_.begin());
    }
}

bool FakeRtuLine::write(const ByteArray& bytes) {
    if (!writable) return false;
    writes.push_back(bytes);
    writeTimes.push_back(now_);
    if (onWrite) onWrite(writes.size() - 1, bytes);
    return true;
}

ByteArray FakeRtuLine::takeInput() {
    deliver();
    ByteArray out;
    out.swap(arrived_);
    return out;
}

ByteArray FakeRtuLine::discardInput() {
    return takeInput();
}

bool FakeRtuLine::waitForInput(us wait) {
    deliver();
    if (!arrived_.empty()) return true;
    if (stopped) return false;
    // The clock jumps only to the first scheduled byte, not to the end of the wait, so the waiter
    // sees input the moment it would arrive and later bytes stay pending.
    if (!pending_.empty() && pending_.begin()->first <= now_ + wait) {
        now_ = pending_.begin()->first;
        deliver();
        return true;
    }
    // Nothing is due within the wait, so the whole wait elapses, as a timed-out read would.
    if (wait > us::zero()) now_ += wait;
    return false;
}

bool FakeRtuLine::reopen(std::string& why) {
    ++reopens;
    if (!onReopen || !onReopen()) {
        why = "no such device";
        return false;
    }
    writable = true;
    lostReason.clear();
    return true;
}

}  // namespace qm571
