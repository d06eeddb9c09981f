/*
 * Turns a tester's fault text into a Fault and back, shapes an encoded reply into timed pieces
 * under that fault, and times those pieces onto the wire. planReply sits between the two: it takes
 * the reply and the active Fault and yields TxPieces, which TxScheduler::enqueue turns into one
 * due time per byte. The caller then polls nextDue and takeDue to write bytes as their time comes.
 * NoiseSource gives repeatable garbage in two places: for the noise fault, through a generator the
 * caller passes in, and for the flood, through the scheduler's own generator, whose bytes takeDue
 * emits beside the queue.
 */
#include "reply_plan.h"

#include <algorithm>
#include <limits>

#include "text/number.h"

using namespace qm571;

namespace qm571sim {

using std::chrono::microseconds;
using std::chrono::milliseconds;

namespace {

// Strips blanks and tabs at the front, and blanks, tabs and carriage returns at the back, so text
// that ends in a carriage return still matches a fault name.
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) {
        s.remove_suffix(1);
    }
    return s;
}

// A decimal number in an int, a minus sign but no plus sign taken.
std::optional<int> parseInt(std::string_view s) {
    const auto v = text::WholeNumber(s, {.plus = false,
                                         .min = std::numeric_limits<int>::min(),
                                         .max = std::numeric_limits<int>::max()});
    if (!v) return std::nullopt;
    return static_cast<int>(*v);
}

}  // namespace

std::optional<Fault> parseFault(std::string_view text, std::string* error) {
    text = trim(text);
    // The name runs to the first blank or tab, and the trimmed rest is the argument: "split 150"
    // gives name "split" and arg "150", while "flood" gives an empty arg.
    const auto space = text.find_first_of(" \t");
    const std::string_view name = text.substr(0, space);
    const std::string_view arg =
        space == std::string_view::npos ? std::string_view{} : trim(text.substr(space));
    auto fail = [&](std::string why) -> std::optional<Fault> {
        if (error) *error = std::move(why);
        return std::nullopt;
    };
    // Keyword faults refuse any argument, so "flood 3" is an error rather than a flood.
    auto simple = [&](FaultKind kind) -> std::optional<Fault> {
        if (!arg.empty()) return fail("fault " + std::string(name) + " takes no argument");
        return Fault{kind};
    };
    if (name == "none") return simple(FaultKind::None);
    if (name == "no-reply") return simple(FaultKind::NoReply);
    if (name == "bad-crc") return simple(FaultKind::BadCrc);
    if (name == "flood") return simple(FaultKind::Flood);
    if (name == "split") {
        const auto ms = parseInt(arg);
        if (!ms || *ms < 1 || *ms > 60000) return fail("fault split needs a pause of 1..60000 ms");
        // Only splitMs is set; noiseBytes keeps its default, which operator== still compares.
        return Fault{FaultKind::Split, *ms};
    }
    if (name == "noise") {
        // A bare "noise" keeps Fault's default byte count. With an argument, the count must be
        // 1..64.
        if (arg.empty()) return Fault{FaultKind::Noise};
        const auto n = parseInt(arg);
        if (!n || *n < 1 || *n > 64) return fail("fault noise takes a count of 1..64 bytes");
        return Fault{FaultKind::Noise, 0, *n};
    }
    return fail("unknown fault '" + std::string(text) +
                "' (none, no-reply, bad-crc, split MS, noise [N], flood)");
}

std::string faultText(const Fault& fault) {
    switch (fault.kind) {
        case FaultKind::None:
            return "none";
        case FaultKind::NoReply:
            return "no-reply";
        case FaultKind::BadCrc:
            return "bad-crc";
        case FaultKind::Split:
            return "split " + std::to_string(fault.splitMs);
        case FaultKind::Noise:
            return "noise " + std::to_string(fault.noiseBytes);
        case FaultKind::Flood:
            return "flood";
    }
    // Reached only for a kind value outside the enumerators.
    return "none";
}

// Three shift-xor steps on a state the constructor keeps nonzero, which xorshift never turns to
// zero. The byte returned is the top eight bits of the new state.
std::uint8_t NoiseSource::next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 17;
    state_ ^= state_ << 5;
    return static_cast<std::uint8_t>(state_ >> 24);
}

std::vector<TxPiece> planReply(const ByteArray& reply, const Fault& fault, NoiseSource& noise) {
    switch (fault.kind) {
        case FaultKind::None:
            return {TxPiece{reply}};
        case FaultKind::NoReply:
        case FaultKind::Flood:
            return {};
        case FaultKind::BadCrc: {
            ByteArray damaged = reply;
            // Every bit of the final byte is flipped, so the reply cannot pass its CRC. An empty
            // reply goes out empty.
            if (!damaged.empty()) damaged.back() ^= 0xFF;
            return {TxPiece{std::move(damaged)}};
        }
        case FaultKind::Split: {
            // The first piece gets size/2 bytes, rounded down. A 7-byte reply leaves as 3 bytes,
            // then after splitMs the other 4. The pause rides on the second piece because enqueue
            // never applies the first piece's pauseBefore.
            const auto half = static_cast<std::ptrdiff_t>(reply.size() / 2);
            return {
                TxPiece{ByteArray(reply.begin(), reply.begin() + half)},
                TxPiece{ByteArray(reply.begin() + half, reply.end()), milliseconds(fault.splitMs)}};
        }
        case FaultKind::Noise: {
            ByteArray out;
            // A receiver that takes the whole burst must see a broken frame;
            // draw again in the rare case that the garbage happens to fit.
            do {
                out.clear();
                // Each retry draws fresh bytes, because the generator has moved on, so a retry
                // cannot repeat the same burst.
                for (int i = 0; i < fault.noiseBytes; ++i) out.push_back(noise.next());
                out.insert(out.end(), reply.begin(), reply.end());
            } while (CheckCRC(out, static_cast<std::int16_t>(out.size())));
            return {TxPiece{std::move(out)}};
        }
    }
    return {};
}

TxScheduler::TxScheduler(microseconds byteTime, bool pacing)
    : byteTime_(byteTime), pacing_(pacing) {}

void TxScheduler::enqueue(const std::vector<TxPiece>& pieces, microseconds start) {
    const microseconds step = pacing_ ? byteTime_ : microseconds{0};
    // An empty queue means every earlier byte has been handed out, so only start counts. Otherwise
    // the new bytes wait for the line: with byteTime 1000 µs, start 5000 µs and a first piece of 4
    // bytes, the bytes fall at 5000, 6000, 7000 and 8000 µs.
    microseconds t = queue_.empty() ? start : std::max(start, lineFreeAt_);
    bool first = true;
    for (const TxPiece& piece : pieces) {
        // The pause is measured from the slot after the previous piece's last byte. In the example
        // above, a second piece after 150 ms begins at 159000 µs.
        if (!first) t += piece.pauseBefore;
        first = false;
        for (std::uint8_t b : piece.bytes) {
            queue_.emplace_back(t, b);
            t += step;
        }
    }
    // lineFreeAt_ becomes the slot just past the last queued byte (163000 µs for two 4-byte pieces
    // in the example). When both the pieces and the queue are empty, it is left alone.
    if (!queue_.empty()) lineFreeAt_ = t;
}

ByteArray TxScheduler::takeDue(microseconds now, std::size_t* fromQueue) {
    ByteArray out;
    while (!queue_.empty() && queue_.front().first <= now) {
        out.push_back(queue_.front().second);
        queue_.pop_front();
    }
    if (fromQueue) *fromQueue = out.size();
    if (flooding_) {
        // After a stall, catch up at most a short burst instead of a pile.
        constexpr int kMaxBurst = 64;
        // Caps the catch-up. With byteTime 1000 µs and a 200 ms stall, nextFloodByte_ moves to now
        // minus 64000 µs, and the loop emits 65 bytes instead of 201.
        if (now - nextFloodByte_ > byteTime_ * kMaxBurst)
            nextFloodByte_ = now - byteTime_ * kMaxBurst;
        while (nextFloodByte_ <= now) {
            out.push_back(floodNoise_.next());
            // The step is at least 1 µs, so a zero byte time still ends the loop after one byte.
            nextFloodByte_ += std::max(byteTime_, microseconds{1});
        }
    }
    return out;
}

std::optional<microseconds> TxScheduler::nextDue() const {
    std::optional<microseconds> due;
    if (!queue_.empty()) due = queue_.front().first;
    // Returns the earlier of the queue's front and the next flood byte. It is nullopt when nothing
    // is queued and no flood runs.
    if (flooding_ && (!due || nextFloodByte_ < *due)) due = nextFloodByte_;
    return due;
}

void TxScheduler::setFlood(bool on, microseconds now) {
    // Switching on a flood that already runs keeps its clock, so repeated calls do not restart the
    // burst.
    if (on && !flooding_) nextFloodByte_ = now;
    flooding_ = on;
}

void TxScheduler::clear() {
    // lineFreeAt_ stays as it was. enqueue ignores it while the queue is empty.
    queue_.clear();
}

}  // namespace qm571sim
