// What goes back on the line: line faults that a tester can switch on, and
// the schedule that puts reply bytes on the wire at the device's pace.
#pragma once

#include "protocol/codec.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qm571sim {

using qm571::ByteArray;

enum class FaultKind {
    None,     // answer normally
    NoReply,  // handle the request but lose the reply
    BadCrc,   // reply with a damaged CRC
    Split,    // pause in the middle of the reply
    Noise,    // a few garbage bytes right before the reply
    Flood,    // send garbage without end; requests go unanswered
};

struct Fault {
    FaultKind kind = FaultKind::None;
    int splitMs = 0;     // Split: pause between the two halves
    int noiseBytes = 3;  // Noise: how many bytes come before the reply

    bool operator==(const Fault&) const = default;
};

// Reads "none", "no-reply", "bad-crc", "split MS", "noise", "noise N", "flood".
// On failure returns nullopt and puts the reason in *error.
std::optional<Fault> parseFault(std::string_view text, std::string* error);

// The text parseFault reads back, e.g. "split 150".
std::string faultText(const Fault& fault);

// Deterministic garbage for the noise and flood faults (xorshift32), so that
// a run with the same inputs sends the same bytes.
class NoiseSource {
public:
    explicit NoiseSource(std::uint32_t seed = 0x5171A5u) : state_(seed ? seed : 1u) {}
    std::uint8_t next();

private:
    std::uint32_t state_;
};

// Bytes that leave together, after a pause measured from the end of the
// previous piece on the wire.
struct TxPiece {
    ByteArray bytes;
    std::chrono::microseconds pauseBefore{0};
};

// The pieces that carry `reply` under `fault`; empty when nothing is sent.
// The noise bytes are chosen so that noise plus reply never passes a CRC check.
std::vector<TxPiece> planReply(const ByteArray& reply, const Fault& fault, NoiseSource& noise);

// Holds outgoing bytes with the time each is due on the wire.
class TxScheduler {
public:
    // `byteTime` is one character at the line rate. With pacing off, every
    // piece leaves at once; a flood is always paced at the line rate.
    TxScheduler(std::chrono::microseconds byteTime, bool pacing);

    // Queues pieces whose first byte may leave at `start`, but never before
    // the bytes already queued have finished.
    void enqueue(const std::vector<TxPiece>& pieces, std::chrono::microseconds start);

    // Bytes whose time has come, in order: queued bytes first, then flood
    // bytes. `fromQueue`, if given, receives how many came from the queue.
    ByteArray takeDue(std::chrono::microseconds now, std::size_t* fromQueue = nullptr);

    std::optional<std::chrono::microseconds> nextDue() const;

    void setFlood(bool on, std::chrono::microseconds now);
    bool flooding() const { return flooding_; }

    // Drops queued bytes (a power cycle cuts a reply short). A flood goes on.
    void clear();

private:
    std::chrono::microseconds byteTime_;
    bool pacing_;
    std::deque<std::pair<std::chrono::microseconds, std::uint8_t>> queue_;
    std::chrono::microseconds lineFreeAt_{0};
    bool flooding_ = false;
    std::chrono::microseconds nextFloodByte_{0};
    NoiseSource floodNoise_{0xF100Du};
};

}  // namespace qm571sim
