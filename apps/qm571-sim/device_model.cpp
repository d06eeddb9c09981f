/*
 * Implements the simulated unit's Modbus RTU answers. handleFrame first filters out frames the
 * unit would not answer (switched off, too short, bad CRC, another station), then dispatches on
 * the function code to reading holding registers, writing one register (including the
 * enter-settings register) or writing several. Settings writes never change in-force values
 * directly: they collect in pending_, and powerUp moves them into inForce_, except for a LoseWrite
 * fault's address. Writes outside settings mode, or under a RefuseWrites fault, get exception 04.
 * revision_ grows whenever in-force or pending values change, so the caller saves state only then.
 */
#include "device_model.h"

#include "protocol/rtu.h"
#include "register_map.h"

#include <string>

using namespace qm571;

namespace qm571sim {

namespace {

using std::chrono::duration_cast;
using std::chrono::microseconds;
using std::chrono::milliseconds;

// Standard Modbus function codes: read holding registers, write single register, write multiple
// registers.
constexpr std::uint8_t kReadHolding = 0x03;
constexpr std::uint8_t kWriteSingle = 0x06;
constexpr std::uint8_t kWriteMultiple = 0x10;

using qm571::rtu::kMaxReadCount;
using qm571::rtu::kMaxWriteCount;

// Gives the low 16 bits as four uppercase hex digits, e.g. 300 becomes "0x012C".
std::string hex4(unsigned v) {
    static const char* digits = "0123456789ABCDEF";
    std::string s = "0x";
    for (int shift = 12; shift >= 0; shift -= 4) s += digits[(v >> shift) & 0xF];
    return s;
}

Outcome exception(const ByteArray& frame, ModbusException code, std::string note) {
    return Outcome{Verdict::Exception, exceptionReply(frame, code), std::move(note)};
}

// Payload length (without CRC) of a frame.
std::size_t payloadSize(const ByteArray& frame) {
    // Needs at least two bytes; every caller runs after handleFrame has rejected frames under four
    // bytes. For example, an 8-byte frame has a payload of 6.
    return frame.size() - 2;
}

}  // namespace

ByteArray exceptionReply(const ByteArray& request, ModbusException code) {
    // Station, the function with its high bit set, and the code. For example, a rejected write
    // single (0x06) with IllegalDataAddress gives 0x86 0x02 followed by the CRC.
    ByteArray reply{request.at(0), static_cast<std::uint8_t>(request.at(1) | 0x80),
                    static_cast<std::uint8_t>(code)};
    SealFrame(reply);
    return reply;
}

DeviceModel::DeviceModel(Config config, std::optional<std::uint16_t> hardwareId)
    : config_(config), hardwareId_(hardwareId) {
    // Every mapped register gets an entry here, which is why the inForce_.at() lookups later
    // cannot miss for a mapped address.
    for (const RegisterSpec& spec : registerTable()) inForce_[spec.address] = spec.defaultValue;
    if (hardwareId_) inForce_[kHardwareIdRegister] = *hardwareId_;
}

void DeviceModel::powerUp(microseconds now) {
    // Revision only grows when something was pending, so a power-up with nothing pending causes no
    // save. A lost write is still removed from pending_.
    if (!pending_.empty()) {
        for (const auto& [address, value] : pending_) {
            const bool lost =
                unitFault_.kind == UnitFault::Kind::LoseWrite && unitFault_.address == address;
            if (!lost) inForce_[address] = value;
        }
        pending_.clear();
        ++revision_;
    }
    // Settings mode closes at every power-up, and poweredUpAt_ restarts the enter-settings window.
    settingsMode_ = false;
    poweredOn_ = true;
    poweredUpAt_ = now;
}

// inForce_ and pending_ are left untouched, so pending writes take effect at the next powerUp.
void DeviceModel::powerOff() {
    poweredOn_ = false;
    settingsMode_ = false;
}

void DeviceModel::newUnit(std::uint16_t hardwareId) {
    for (const RegisterSpec& spec : registerTable()) inForce_[spec.address] = spec.defaultValue;
    inForce_[kHardwareIdRegister] = hardwareId;
    pending_.clear();
    unitFault_ = {};
    powerOff();
    // Revision grows so that the fresh factory state gets saved. The unit stays off until powerUp
    // is called.
    ++revision_;
}

RegisterSnapshot DeviceModel::snapshot() const {
    return RegisterSnapshot{settingsMode_, inForce_, pending_};
}

void DeviceModel::restore(const RegisterSnapshot& saved) {
    for (const auto& [address, value] : saved.inForce) {
        // A hardware id given at construction beats the saved one, so it holds over restored
        // state.
        if (address == kHardwareIdRegister && hardwareId_) continue;
        if (findRegister(address)) inForce_[address] = value;
    }
    pending_.clear();
    for (const auto& [address, value] : saved.pending) {
        const RegisterSpec* spec = findRegister(address);
        // Only settings registers can be pending; addresses that are unknown or not ReadWrite are
        // dropped, and settingsMode in saved is ignored.
        if (spec && spec->access == Access::ReadWrite) pending_[address] = value;
    }
    ++revision_;
}

Outcome DeviceModel::handleFrame(const ByteArray& frame, microseconds now) {
    // Checked in order: power, length, CRC, station. Every silent outcome has no reply.
    if (!poweredOn_)
        return Outcome{Verdict::SwitchedOff, std::nullopt, "switched off, frame unheard"};
    // Station and function plus the CRC: anything shorter is line noise.
    if (frame.size() < 4) {
        return Outcome{Verdict::TooShort, std::nullopt,
                       "frame of " + std::to_string(frame.size()) + " bytes is too short, ignored"};
    }
    if (!CheckCRC(frame, static_cast<std::int16_t>(frame.size()))) {
        return Outcome{Verdict::BadCrc, std::nullopt, "CRC mismatch, frame ignored"};
    }
    // Station 0 is Modbus's broadcast address, where devices normally keep
    // quiet. This device answers it, and the configuration tool relies on
    // that: it addresses every request to station 0.
    const std::uint8_t station = frame[0];
    // Station 0 is accepted alongside the configured station.
    if (station != 0 && station != config_.station) {
        return Outcome{Verdict::OtherStation, std::nullopt,
                       "frame for station " + std::to_string(station) + ", not ours, ignored"};
    }
    switch (frame[1]) {
        case kReadHolding:
            return readHolding(frame);
        case kWriteSingle:
            return writeSingle(frame, now);
        case kWriteMultiple:
            return writeMultiple(frame);
        default:
            return exception(frame, ModbusException::IllegalFunction,
                             "function " + std::to_string(frame[1]) + " not supported");
    }
}

Outcome DeviceModel::readHolding(const ByteArray& frame) {
    // Station, function, a two-byte start and a two-byte count make exactly 6 payload bytes.
    if (payloadSize(frame) != 6) {
        return exception(frame, ModbusException::IllegalDataValue, "read request of wrong length");
    }
    const std::uint16_t start = WordAt(frame, 2);
    const std::uint16_t count = WordAt(frame, 4);
    if (count < 1 || count > kMaxReadCount) {
        return exception(frame, ModbusException::IllegalDataValue,
                         "read of " + std::to_string(count) + " registers");
    }
    // The byte count is two per register, e.g. 3 registers gives 6.
    ByteArray reply{frame[0], frame[1], static_cast<std::uint8_t>(count * 2)};
    // The loop runs on unsigned, so a range past 0xFFFF does not wrap to 0; start 0xFFFF with
    // count 2 reaches 0x10000 and is rejected. Any unmapped address in the range discards the
    // partly built reply and gives exception 02 instead.
    for (unsigned address = start; address < unsigned{start} + count; ++address) {
        if (address > 0xFFFF || !findRegister(static_cast<std::uint16_t>(address))) {
            return exception(frame, ModbusException::IllegalDataAddress,
                             "read of unmapped register " + std::to_string(address));
        }
        PutWord(reply, inForce_.at(static_cast<std::uint16_t>(address)));
    }
    SealFrame(reply);
    return Outcome{Verdict::Answered, std::move(reply),
                   "read " + std::to_string(count) + " from register " + std::to_string(start)};
}

Outcome DeviceModel::enterSettings(const ByteArray& frame, microseconds now) {
    // A successful write single is answered by echoing the request.
    ByteArray echo(frame.begin(), frame.end());
    // A second enter-settings while already open is answered whatever the time since power-up.
    if (settingsMode_) {
        return Outcome{Verdict::Answered, std::move(echo),
                       "enter-settings: already in settings mode"};
    }
    const auto sincePowerUp = duration_cast<milliseconds>(now - poweredUpAt_).count();
    // The comparison is strict, so a request exactly at the end of the window is accepted. For
    // example, with a 2 s window a request 2500 ms after power-up is refused, and the note says
    // 2500 ms.
    if (now - poweredUpAt_ > config_.settingsWindow) {
        return Outcome{Verdict::Refused, exceptionReply(frame, ModbusException::SlaveDeviceFailure),
                       "enter-settings " + std::to_string(sincePowerUp) +
                           " ms after power-up is too late, refused (exception 04)"};
    }
    settingsMode_ = true;
    return Outcome{Verdict::Answered, std::move(echo),
                   "enter-settings accepted " + std::to_string(sincePowerUp) +
                       " ms after power-up: settings mode open"};
}

Outcome DeviceModel::writeSingle(const ByteArray& frame, microseconds now) {
    // Station, function, a two-byte address and a two-byte value.
    if (payloadSize(frame) != 6) {
        return exception(frame, ModbusException::IllegalDataValue, "write request of wrong length");
    }
    const std::uint16_t address = WordAt(frame, 2);
    const std::uint16_t value = WordAt(frame, 4);
    const RegisterSpec* spec = findRegister(address);
    if (!spec || spec->access == Access::ReadOnly) {
        return exception(frame, ModbusException::IllegalDataAddress,
                         "write to " + std::string(spec ? "read-only" : "unmapped") + " register " +
                             std::to_string(address));
    }
    // The enter-settings register is handled before the settings-mode check, since it is the way
    // into settings mode.
    if (spec->access == Access::EnterSettings) {
        if (value != kEnterSettingsValue) {
            return exception(
                frame, ModbusException::IllegalDataValue,
                "register 0 takes only the enter-settings value 1, got " + std::to_string(value));
        }
        return enterSettings(frame, now);
    }
    // Settings mode is checked before the unit fault, so outside settings mode the note always
    // names the mode.
    if (!settingsMode_) {
        return Outcome{Verdict::Refused, exceptionReply(frame, ModbusException::SlaveDeviceFailure),
                       "write to register " + std::to_string(address) +
                           " outside settings mode refused (exception 04)"};
    }
    if (unitFault_.kind == UnitFault::Kind::RefuseWrites) {
        return Outcome{Verdict::Refused, exceptionReply(frame, ModbusException::SlaveDeviceFailure),
                       "unit fault refuse-writes: write to register " + std::to_string(address) +
                           " refused (exception 04)"};
    }
    // A later write to the same address replaces the pending value: the last write wins.
    pending_[address] = value;
    ++revision_;
    return Outcome{Verdict::Answered, ByteArray(frame.begin(), frame.end()),
                   "register " + std::to_string(address) + " (" + spec->name + ") = " +
                       std::to_string(value) + " " + hex4(value) + " pending until next power-up"};
}

Outcome DeviceModel::writeMultiple(const ByteArray& frame) {
    // Seven bytes is the header alone: station, function, start, count and byte count. A header
    // with no data still fails the count check below.
    if (payloadSize(frame) < 7) {
        return exception(frame, ModbusException::IllegalDataValue, "write request too short");
    }
    const std::uint16_t start = WordAt(frame, 2);
    const std::uint16_t count = WordAt(frame, 4);
    const std::uint8_t byteCount = frame[6];
    // The count, byte count and frame length must agree. For example, count 2 needs byte count 4
    // and a payload of 7 + 4 = 11 bytes.
    if (count < 1 || count > kMaxWriteCount || byteCount != count * 2 ||
        payloadSize(frame) != 7u + byteCount) {
        return exception(frame, ModbusException::IllegalDataValue,
                         "write of " + std::to_string(count) + " registers with byte count " +
                             std::to_string(byteCount) + " in a frame of " +
                             std::to_string(frame.size()) + " bytes");
    }
    // Every address is checked before anything is stored, so a rejected write leaves pending_
    // unchanged. Only ReadWrite registers qualify, which keeps the enter-settings register out of
    // multiple writes.
    for (unsigned address = start; address < unsigned{start} + count; ++address) {
        const RegisterSpec* spec =
            address > 0xFFFF ? nullptr : findRegister(static_cast<std::uint16_t>(address));
        if (!spec || spec->access != Access::ReadWrite) {
            return exception(frame, ModbusException::IllegalDataAddress,
                             "multiple write covers register " + std::to_string(address) +
                                 ", which is not a setting");
        }
    }
    // Format and address errors (03, 02) take precedence over this refusal (04).
    if (!settingsMode_ || unitFault_.kind == UnitFault::Kind::RefuseWrites) {
        return Outcome{Verdict::Refused, exceptionReply(frame, ModbusException::SlaveDeviceFailure),
                       "write to registers " + std::to_string(start) + ".." +
                           std::to_string(start + count - 1) +
                           (settingsMode_ ? " refused by unit fault refuse-writes (exception 04)"
                                          : " outside settings mode refused (exception 04)")};
    }
    std::string note = "registers";
    for (std::uint16_t i = 0; i < count; ++i) {
        // This fits in 16 bits because the loop above rejected any address past 0xFFFF. The data
        // words start at offset 7, then 9, and so on.
        const auto address = static_cast<std::uint16_t>(start + i);
        const std::uint16_t value = WordAt(frame, 7 + 2u * i);
        pending_[address] = value;
        note += " " + std::to_string(address) + "=" + std::to_string(value);
    }
    ++revision_;
    // The reply repeats station, function, start and count, with a new CRC.
    ByteArray reply{frame[0], frame[1], frame[2], frame[3], frame[4], frame[5]};
    SealFrame(reply);
    return Outcome{Verdict::Answered, std::move(reply), note + " pending until next power-up"};
}

}  // namespace qm571sim
