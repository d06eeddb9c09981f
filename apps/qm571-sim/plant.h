// A plant of simulated units behind device-server ports: each unit is the
// device model with its own line, reached over TCP either as raw bytes or as
// RFC 2217 (Telnet with the COM-PORT-OPTION). Pure logic with injected time:
// bytes come in with the time they arrived, and what goes back is handed out
// when its last byte would have left the unit's line. The program around it
// (plant_server.cpp) does the sockets and the waiting.
//
// Pacing is one due time per frame, not one per byte: a reply is written in
// one piece once the request's and the reply's character times and the
// turnaround have passed, so a thousand units cost a timer each at most.
#pragma once

#include "device_model.h"
#include "frame_assembler.h"
#include "reply_plan.h"
#include "sim_text.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qm571sim {

// Hands out hardware ids from a seed: the same seed gives the same ids in the
// same order, and no id is handed out twice (until all 65536 have been).
class HardwareIdDrawer {
public:
    explicit HardwareIdDrawer(std::uint64_t seed);
    std::uint16_t next();

private:
    // mt19937_64's output is fixed by the C++ standard, so the ids are the
    // same on every platform (a distribution's would not be).
    std::mt19937_64 engine_;
    // A shuffle done as far as needed: ids_[0, drawn_) are handed out.
    std::vector<std::uint16_t> ids_;
    std::size_t drawn_ = 0;
};

// The first `count` ids of a drawer seeded with `seed`.
std::vector<std::uint16_t> drawHardwareIds(std::size_t count, std::uint64_t seed);

// One line of a plant's standard input: "unit K COMMAND" gives COMMAND (any
// of the single simulator's) to unit K of `units`; "help" and blank lines
// stand alone. Anything else is Invalid with its reason.
struct PlantCommand {
    std::size_t unit = 0;  // 1-based; 0 for a line that names no unit
    Command command;
};
PlantCommand parsePlantCommand(std::string_view line, std::size_t units);

// The server's side of a Telnet connection with the COM-PORT-OPTION: it
// agrees to binary and suppress-go-ahead both ways and to the client's
// COM-PORT-OPTION, refuses every other option, and acknowledges each line
// setting the client sets with the value it now uses (a query, value 0, with
// the current one). Nobody is answered for a state already in force, so the
// two ends cannot loop.
class TelnetServer {
public:
    explicit TelnetServer(const LineFormat& line) : line_(line) {}

    // Takes the client's bytes in any segmentation; appends the line's data
    // bytes to `data` and what the server owes the client to `reply`.
    void feed(std::span<const std::uint8_t> bytes, ByteArray& data, ByteArray& reply);

    // The line as the client set it (the unit's until it sets one).
    const LineFormat& line() const { return line_; }
    int dataBits() const { return dataBits_; }

    // Data bytes as a Telnet stream: each 0xFF doubled.
    static ByteArray escape(const ByteArray& data);

private:
    void negotiate(std::uint8_t verb, std::uint8_t option, ByteArray& reply);
    void comPort(ByteArray& reply);

    enum class Mode { Data, Command, Verb, Sub, SubIac };
    Mode mode_ = Mode::Data;
    std::uint8_t verb_ = 0;
    ByteArray sub_;
    bool him_[256] = {};  // the client's side of each option, as agreed
    bool us_[256] = {};   // the server's side
    LineFormat line_;
    int dataBits_ = 8;
};

// One unit of the plant: its device model and line, and the state of the
// connection its port has (one client at a time).
class PlantUnit {
public:
    using Log = std::function<void(std::string_view tag, const std::string& text)>;

    PlantUnit(const Options& options, std::uint16_t hardwareId, Log log);

    // A client connected (its Telnet state and line settings start afresh)
    // or left (whatever was on its way to it is dropped).
    void connect(std::chrono::microseconds now);
    void disconnect();

    // Bytes from the client at `now`; gives what is owed at once (Telnet
    // answers). Data bytes reach the unit when they would have crossed its
    // line.
    ByteArray receive(std::span<const std::uint8_t> bytes, std::chrono::microseconds now);

    // When advance() has work: a frame's end, a reply's due time or the next
    // burst of a flood. Nothing when the unit waits for bytes.
    std::optional<std::chrono::microseconds> nextDue() const;

    // Answers the frames complete by `now` and gives the bytes due by then,
    // as they go on the connection (escaped for Telnet).
    ByteArray advance(std::chrono::microseconds now);

    // Runs a command of standard input; `nextId` is called for new-unit's
    // hardware id. Gives the dump line for Dump, else nothing.
    std::optional<std::string> command(const Command& command, std::chrono::microseconds now,
                                       const std::function<std::uint16_t()>& nextId);

    void powerUp(std::chrono::microseconds now);
    std::uint16_t hardwareId() const;
    const DeviceModel& model() const { return model_; }

private:
    struct Due {
        std::chrono::microseconds at;
        ByteArray bytes;
    };
    void handleFrame(const RxFrame& frame, std::chrono::microseconds now);
    bool offRate() const;
    void dropTraffic();

    Options options_;
    Log log_;
    DeviceModel model_;
    FrameAssembler assembler_;
    Fault fault_;
    NoiseSource noise_;
    NoiseSource floodNoise_{0xF100Du};
    std::optional<TelnetServer> telnet_;
    std::chrono::microseconds byteTime_;
    std::chrono::microseconds rxFreeAt_{0};
    std::chrono::microseconds txFreeAt_{0};
    std::deque<Due> out_;
    bool connected_ = false;
    bool flooding_ = false;
    std::chrono::microseconds floodFrom_{0};
};

}  // namespace qm571sim
