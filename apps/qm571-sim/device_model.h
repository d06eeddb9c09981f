// The simulated QM571: its registers and how it answers one received frame.
//
// Pure logic: time comes in as a value, frames come in as bytes and the answer
// goes out as bytes. The program around it does the waiting and the I/O.
#pragma once

#include "codec.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace qm571sim {

// Standard Modbus exception codes.
enum class ModbusException : std::uint8_t {
    IllegalFunction = 0x01,
    IllegalDataAddress = 0x02,
    IllegalDataValue = 0x03,
    SlaveDeviceFailure = 0x04,
};

// In-force values, the writes waiting for the next power-up, and whether
// settings mode is open.
struct RegisterSnapshot {
    bool settingsMode = false;
    std::map<std::uint16_t, std::uint16_t> inForce;
    std::map<std::uint16_t, std::uint16_t> pending;
};

enum class Verdict {
    Answered,      // normal reply
    Exception,     // Modbus exception reply
    Refused,       // write outside settings mode: exception 04, nothing changed
    BadCrc,        // silence: a frame whose CRC does not match is not ours to answer
    OtherStation,  // silence: addressed to a station we are not
    TooShort,      // silence: fewer bytes than station, function and CRC
};

struct Outcome {
    Verdict verdict = Verdict::BadCrc;
    std::optional<ByteArray> reply;  // sealed with its CRC; empty when the device stays silent
    std::string note;                // one line for the log, explaining the decision
};

class DeviceModel {
public:
    struct Config {
        std::uint8_t station = 1;
        // How long after power-up the enter-settings write is still accepted.
        std::chrono::microseconds settingsWindow = std::chrono::seconds(2);
    };

    explicit DeviceModel(Config config);

    // Power-up (program start, power cycle): writes held as pending take
    // effect, settings mode is closed and the enter-settings window opens.
    void powerUp(std::chrono::microseconds now);

    // Handles one complete frame (CRC included) received at `now`.
    Outcome handleFrame(const ByteArray& frame, std::chrono::microseconds now);

    RegisterSnapshot snapshot() const;

    // Replaces the registers with saved ones. Unknown addresses are skipped,
    // registers missing from `saved` keep their values. Settings mode is not
    // restored: it never outlives a power-up.
    void restore(const RegisterSnapshot& saved);

    // Grows whenever in-force or pending values change; lets the caller save
    // the state only when there is something new.
    std::uint64_t revision() const { return revision_; }

    const Config& config() const { return config_; }

private:
    Outcome readHolding(const ByteArray& frame);
    Outcome writeSingle(const ByteArray& frame, std::chrono::microseconds now);
    Outcome writeMultiple(const ByteArray& frame);
    Outcome enterSettings(const ByteArray& frame, std::chrono::microseconds now);

    Config config_;
    std::map<std::uint16_t, std::uint16_t> inForce_;
    std::map<std::uint16_t, std::uint16_t> pending_;
    bool settingsMode_ = false;
    std::chrono::microseconds poweredUpAt_{0};
    std::uint64_t revision_ = 0;
};

// Exception reply for `request` (station and function taken from it).
ByteArray exceptionReply(const ByteArray& request, ModbusException code);

}  // namespace qm571sim
