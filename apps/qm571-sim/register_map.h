// The register map of the QM571 as the simulated device holds it.
//
// Registers are 16 bits. Per-channel registers sit at a base plus the channel
// index (0 slave port, 1 master port 1, 2 master port 2); a baud rate takes two
// registers, high half first. Registers 10..12 are at the same time the stop
// bits of the three channels and the hidden auto-send switch, interval and
// protocol: there is one storage and the two meanings share it.
#pragma once

#include <cstdint>
#include <span>

namespace qm571sim {

enum class Access {
    ReadOnly,       // measured or fixed values: temperatures, hardware ID, reserved words
    ReadWrite,      // settings; writes are held until the next power-up
    EnterSettings,  // register 0: reads the temperature, a write of 1 opens settings mode
};

struct RegisterSpec {
    std::uint16_t address;
    Access access;
    std::uint16_t defaultValue;
    const char* name;
};

inline constexpr std::uint16_t kEnterSettingsRegister = 0;
inline constexpr std::uint16_t kEnterSettingsValue = 1;
inline constexpr std::uint16_t kHardwareIdRegister = 33;

// Every register the device has, in ascending address order.
std::span<const RegisterSpec> registerTable();

// nullptr for an address the device does not have.
const RegisterSpec* findRegister(std::uint16_t address);

}  // namespace qm571sim
