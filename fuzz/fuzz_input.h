// Reads a fuzzer's input as a little script: bytes, small numbers, flags and
// texts, taken from the front. Past the end every read gives zero or the
// empty text, so a target never has to check the length itself.
// Also the check that ends a fuzz run on a broken promise.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

class FuzzInput {
public:
    FuzzInput(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    bool empty() const { return pos_ >= size_; }
    std::size_t left() const { return size_ - pos_; }

    std::uint8_t byte() { return empty() ? 0 : data_[pos_++]; }
    bool flag() { return byte() & 1u; }
    std::uint16_t u16() { return static_cast<std::uint16_t>(byte() | byte() << 8); }
    std::uint32_t u32() { return static_cast<std::uint32_t>(u16()) | std::uint32_t{u16()} << 16; }
    // A number below n (n > 0).
    std::size_t below(std::size_t n) { return u16() % n; }

    // A text of at most maxLen bytes, its length read first.
    std::string_view text(std::size_t maxLen) { return take(std::size_t{byte()} % (maxLen + 1)); }
    // Everything up to the next byte `stop` (dropped), or to the end.
    std::string_view until(char stop) {
        std::size_t n = 0;
        while (pos_ + n < size_ && data_[pos_ + n] != static_cast<std::uint8_t>(stop)) ++n;
        const std::string_view out = take(n);
        if (!empty()) ++pos_;
        return out;
    }
    std::string_view rest() { return take(left()); }

private:
    std::string_view take(std::size_t n) {
        if (n > left()) n = left();
        const std::string_view out(reinterpret_cast<const char*>(data_ + pos_), n);
        pos_ += n;
        return out;
    }

    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

// Like assert, but also in release builds: the fuzzer and the replay both
// stop on it and show the promise that failed.
#define FUZZ_CHECK(cond)                                                                  \
    do {                                                                                  \
        if (!(cond)) {                                                                    \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
            std::abort();                                                                 \
        }                                                                                 \
    } while (0)
