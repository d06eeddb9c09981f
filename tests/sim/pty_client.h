// A bare termios client for the simulator's pseudo-terminal: sets a line
// rate, writes frames and records when reply bytes arrive. It sees what a
// Modbus library hides: stray bytes, pauses inside a reply, silence.
#pragma once

#include "protocol/codec.h"

#include <chrono>
#include <string>
#include <vector>

class PtyClient {
public:
    using Clock = std::chrono::steady_clock;

    struct Chunk {
        qm571::ByteArray bytes;
        Clock::time_point at;
    };

    explicit PtyClient(const std::string& path, int baud = 9600, int stopBits = 2);
    ~PtyClient();
    PtyClient(const PtyClient&) = delete;
    PtyClient& operator=(const PtyClient&) = delete;

    bool ok() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    bool setLine(int baud, int stopBits);
    bool write(const qm571::ByteArray& bytes);

    // Reads until `count` bytes have come or `timeout` has passed.
    std::vector<Chunk> read(std::size_t count, std::chrono::milliseconds timeout);
    // Reads until the line has been quiet for `quiet`, at most `timeout`.
    qm571::ByteArray readUntilQuiet(std::chrono::milliseconds quiet,
                                    std::chrono::milliseconds timeout);

    static qm571::ByteArray join(const std::vector<Chunk>& chunks);

private:
    int fd_ = -1;
};

// Frame text plus its CRC.
qm571::ByteArray sealed(const std::string& hex);
