// Cuts the received byte stream into Modbus RTU frames by silence.
//
// A frame is every byte received until the line has been quiet for the frame
// gap. A request may arrive in one read or in several; two requests with a
// pause between them are two frames.
#pragma once

#include "protocol/codec.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>

namespace qm571sim {

using qm571::ByteArray;

struct RxFrame {
    ByteArray bytes;
    // Some of its bytes came while the peer's line rate was not the device's:
    // on a real line they would have been garbage, so the frame is noise.
    bool offRate = false;
    // More bytes than any Modbus frame holds; only the first ones are kept.
    bool overflow = false;
};

class FrameAssembler {
public:
    static constexpr std::size_t kMaxFrame = 256;

    explicit FrameAssembler(std::chrono::microseconds gap) : gap_(gap) {}

    // Bytes read at `now`. A frame whose gap had already passed is closed first.
    void feed(std::span<const std::uint8_t> bytes, std::chrono::microseconds now, bool offRate);

    // The oldest complete frame, if the silence after it has lasted long enough.
    std::optional<RxFrame> takeFrame(std::chrono::microseconds now);

    // When the frame being received will be complete if nothing else arrives.
    std::optional<std::chrono::microseconds> deadline() const;

    void clear();

private:
    void closeIfQuiet(std::chrono::microseconds now);

    std::chrono::microseconds gap_;
    RxFrame current_;
    bool receiving_ = false;
    std::chrono::microseconds lastByteAt_{0};
    std::deque<RxFrame> complete_;
};

}  // namespace qm571sim
