// The simulated QM571: its registers and how it answers one received frame.
//
// Pure logic: time comes in as a value, frames come in as bytes and the answer
// goes out as bytes. The program around it does the waiting and the I/O.
#pragma once

#include "protocol/codec.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace qm571sim {

using qm571::ByteArray;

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
    SwitchedOff,   // silence: the unit is off (or unplugged) and hears nothing
};

// Faults of the unit itself, as opposed to faults of the line: what a
// production line meets now and then.
struct UnitFault {
    enum class Kind {
        None,
        RefuseWrites,  // enter-settings is taken, every settings write gets exception 04
        LoseWrite,     // a write to `address` is taken but never takes effect at power-up
    };
    Kind kind = Kind::None;
    std::uint16_t address = 0;  // LoseWrite
    bool operator==(const UnitFault&) const = default;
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

    // `hardwareId`: the unit's when not the factory's; it holds over a
    // restored state too (new-unit gives another).
    explicit DeviceModel(Config config, std::optional<std::uint16_t> hardwareId = std::nullopt);

    // Power-up (program start, power cycle): writes held as pending take
    // effect, settings mode is closed and the enter-settings window opens.
    void powerUp(std::chrono::microseconds now);

    // Switched off or unplugged: the unit answers nothing until the next
    // power-up. Writes held as pending survive, as in the unit's own memory.
    void powerOff();
    bool poweredOn() const { return poweredOn_; }

    // The next unit on the same adapter: factory defaults, nothing pending,
    // no unit fault, the given hardware id, and switched off (a unit is
    // plugged in switched off).
    void newUnit(std::uint16_t hardwareId);

    void setUnitFault(const UnitFault& fault) { unitFault_ = fault; }
    const UnitFault& unitFault() const { return unitFault_; }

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
    std::optional<std::uint16_t> hardwareId_;
    std::map<std::uint16_t, std::uint16_t> inForce_;
    std::map<std::uint16_t, std::uint16_t> pending_;
    bool settingsMode_ = false;
    bool poweredOn_ = true;  // a model is built switched on, as the program starts it
    UnitFault unitFault_;
    std::chrono::microseconds poweredUpAt_{0};
    std::uint64_t revision_ = 0;
};

// Exception reply for `request` (station and function taken from it).
ByteArray exceptionReply(const ByteArray& request, ModbusException code);

}  // namespace qm571sim
