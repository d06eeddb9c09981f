// Standard input cut into command lines. Whatever comes in, the simulator
// holds at most one line's worth of it: a line longer than kMaxLine bytes is
// reported once and dropped up to its end, so an input without line ends
// ("qm571-sim < /dev/zero") costs no memory.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace qm571sim {

class CommandInput {
public:
    static constexpr std::size_t kMaxLine = 4096;  // bytes, the line end not counted

    struct Item {
        enum class Kind { Line, TooLong } kind = Kind::Line;
        std::string text;  // Line: the line without its end; TooLong: empty
    };

    // Takes the next bytes read; gives the complete lines in them, and one
    // TooLong as soon as a line passes kMaxLine.
    std::vector<Item> feed(std::string_view bytes);

    // Bytes held for the line not yet ended; never more than kMaxLine.
    std::size_t pending() const { return partial_.size(); }

private:
    std::string partial_;
    bool dropping_ = false;  // inside a line already reported as too long
};

}  // namespace qm571sim
