/*
 * Cuts incoming chunks at '\n' and joins a line split over several feeds in partial_. dropping_
 * persists across feeds, so an over-long line yields exactly one TooLong and its remainder, up to
 * its newline, is discarded.
 */
#include "command_input.h"

namespace qm571sim {

std::vector<CommandInput::Item> CommandInput::feed(std::string_view bytes) {
    std::vector<Item> items;
    while (!bytes.empty()) {
        const auto end = bytes.find('\n');
        const std::string_view piece = bytes.substr(0, end);
        if (!dropping_) {
            // A line of exactly kMaxLine bytes is still accepted; one byte more triggers TooLong.
            if (partial_.size() + piece.size() > kMaxLine) {
                partial_.clear();
                partial_.shrink_to_fit();
                dropping_ = true;
                items.push_back({Item::Kind::TooLong, {}});
            } else {
                partial_.append(piece);
            }
        }
        if (end == std::string_view::npos) break;
        // The dropped line's end yields nothing, and dropping_ is reset so the next line starts
        // fresh.
        if (!dropping_) items.push_back({Item::Kind::Line, std::move(partial_)});
        partial_.clear();
        dropping_ = false;
        bytes.remove_prefix(end + 1);
    }
    return items;
}

}  // namespace qm571sim
