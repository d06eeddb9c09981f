/*
 * Accumulates received bytes in current_ until the line has been quiet for gap_, then queues the
 * frame as complete. Both feed and takeFrame close a quiet frame first, so calling late still
 * splits at the right place. deadline tells the poll loop when to wake.
 */
#include "frame_assembler.h"

using namespace qm571;

namespace qm571sim {

void FrameAssembler::closeIfQuiet(std::chrono::microseconds now) {
    // Silence equal to the gap ends the frame. For example, with a gap of 4000 µs and the last
    // byte at 10000, the frame closes at now 14000.
    if (receiving_ && now - lastByteAt_ >= gap_) {
        complete_.push_back(std::move(current_));
        current_ = RxFrame{};
        receiving_ = false;
    }
}

void FrameAssembler::feed(std::span<const std::uint8_t> bytes, std::chrono::microseconds now,
                          bool offRate) {
    // An empty read neither resets the silence timer nor opens a frame.
    if (bytes.empty()) return;
    // Closing first makes bytes that come after a long enough pause start a new frame.
    closeIfQuiet(now);
    receiving_ = true;
    lastByteAt_ = now;
    // Sticky: a single off-rate read marks the whole frame.
    current_.offRate = current_.offRate || offRate;
    for (std::uint8_t b : bytes) {
        if (current_.bytes.size() < kMaxFrame) {
            current_.bytes.push_back(b);
        } else {
            current_.overflow = true;
        }
    }
}

std::optional<RxFrame> FrameAssembler::takeFrame(std::chrono::microseconds now) {
    closeIfQuiet(now);
    if (complete_.empty()) return std::nullopt;
    RxFrame frame = std::move(complete_.front());
    complete_.pop_front();
    return frame;
}

std::optional<std::chrono::microseconds> FrameAssembler::deadline() const {
    // Zero is earlier than any current time, so the caller does not wait at all.
    if (!complete_.empty()) return std::chrono::microseconds{0};  // already due
    if (!receiving_) return std::nullopt;
    return lastByteAt_ + gap_;
}

void FrameAssembler::clear() {
    current_ = RxFrame{};
    receiving_ = false;
    complete_.clear();
}

}  // namespace qm571sim
