/*
 * Recovers what a write button set from the frame it sent, and recognises the device's echo of it.
 * WrittenValues reads the register words out of a 06 or 10 hex frame. It then lays consecutive
 * words onto the button's rows: the device row, the selected channel's, or every channel's in
 * order. An unlisted row, a misplaced address or leftover words give an empty result.
 */
#include "ui/window_written.h"

#include <algorithm>

#include "protocol/registers.h"

namespace qm571 {

namespace {

// The register words a 06 or 10 hex request carries, in register order.
std::optional<params::Words> WordsOfWrite(const ByteArray& frame) {
    if (frame.size() == 8 && frame[1] == kFnWriteRegister) return params::Words{WordAt(frame, 4)};
    if (frame.size() < 11 || frame[1] != kFnWriteRegisters) return std::nullopt;
    const std::size_t count = WordAt(frame, 4);
    // The byte count must be twice the register count, and the frame must hold exactly nine bytes
    // around the data: three registers mean 6 data bytes and 15 bytes in all.
    if (frame[6] != 2 * count || frame.size() != 9 + 2 * count) return std::nullopt;
    params::Words words;
    for (std::size_t k = 0; k < count; ++k) words.push_back(WordAt(frame, 7 + 2 * k));
    return words;
}

}  // namespace

std::vector<WrittenValue> WrittenValues(Button b, int ch, const ByteArray& frame) {
    const WindowRequest& r = WindowRequests()[static_cast<std::size_t>(b)];
    if (r.op == Operation::Read) return {};
    const auto words = WordsOfWrite(frame);
    if (!words) return {};
    std::vector<const params::Parameter*> rows;
    if (r.channels == ChannelSource::Device)
        rows.push_back(params::FindRow(r.row));
    else if (r.channels == ChannelSource::Selected)
        rows.push_back(params::ChannelRow(r.row, ch));
    else
        for (int c = 0; c < kChannelCount; ++c) rows.push_back(params::ChannelRow(r.row, c));

    std::vector<WrittenValue> out;
    std::size_t at = 0;
    for (const params::Parameter* row : rows) {
        // Each row must be listed and start where the previous one ended, counting from the
        // frame's first register; otherwise the frame is not this button's write.
        if (!row || !row->listed || row->address != WordAt(frame, 2) + at) return {};
        if (at + row->registerCount > words->size()) return {};
        const auto first = words->begin() + static_cast<std::ptrdiff_t>(at);
        out.push_back({row, params::Words(first, first + row->registerCount)});
        at += row->registerCount;
    }
    if (at != words->size()) return {};
    return out;
}

bool IsEchoOf(const ByteArray& frame, const ByteArray& reply) {
    if (frame.size() < 8 || reply.size() != 8) return false;
    if (frame[1] == kFnWriteRegister) return reply == frame;
    // 10 hex: the first six bytes again, sealed with their own CRC.
    if (frame[1] != kFnWriteRegisters ||
        !std::equal(frame.begin(), frame.begin() + 6, reply.begin()))
        return false;
    return CheckCRC(reply, static_cast<std::int16_t>(reply.size()));
}

}  // namespace qm571
