#include "register_map.h"

#include <algorithm>
#include <array>

namespace qm571sim {

namespace {

// Defaults of a device fresh from the factory: every channel at 9600 baud,
// one stop bit, no parity, 8-bit bytes and a gap of 4 byte times.
constexpr std::array kRegisters{
    RegisterSpec{0, Access::EnterSettings, 253, "real-time temperature / enter settings"},
    // 1..4 are reserved words between the two temperatures. They read as 0 so
    // that a block read from register 0 (the port search's probe reads five
    // registers) gets a normal answer.
    RegisterSpec{1, Access::ReadOnly, 0, "reserved"},
    RegisterSpec{2, Access::ReadOnly, 0, "reserved"},
    RegisterSpec{3, Access::ReadOnly, 0, "reserved"},
    RegisterSpec{4, Access::ReadOnly, 0, "reserved"},
    RegisterSpec{5, Access::ReadOnly, 310, "module temperature"},
    RegisterSpec{10, Access::ReadWrite, 0, "stop bits ch0 / auto-send on-off"},
    RegisterSpec{11, Access::ReadWrite, 0, "stop bits ch1 / auto-send interval"},
    RegisterSpec{12, Access::ReadWrite, 0, "stop bits ch2 / auto-send protocol"},
    RegisterSpec{20, Access::ReadWrite, 0, "parity ch0"},
    RegisterSpec{21, Access::ReadWrite, 0, "parity ch1"},
    RegisterSpec{22, Access::ReadWrite, 0, "parity ch2"},
    RegisterSpec{30, Access::ReadWrite, 0, "byte length ch0"},
    RegisterSpec{31, Access::ReadWrite, 0, "byte length ch1"},
    RegisterSpec{32, Access::ReadWrite, 0, "byte length ch2"},
    RegisterSpec{33, Access::ReadOnly, 23063, "hardware ID"},
    RegisterSpec{40, Access::ReadWrite, 4, "gap time ch0"},
    RegisterSpec{41, Access::ReadWrite, 4, "gap time ch1"},
    RegisterSpec{42, Access::ReadWrite, 4, "gap time ch2"},
    RegisterSpec{50, Access::ReadWrite, 10, "slave no-data overflow time"},
    RegisterSpec{51, Access::ReadWrite, 0, "work mode"},
    RegisterSpec{60, Access::ReadWrite, 0, "baud ch0 high"},
    RegisterSpec{61, Access::ReadWrite, 9600, "baud ch0 low"},
    RegisterSpec{62, Access::ReadWrite, 0, "baud ch1 high"},
    RegisterSpec{63, Access::ReadWrite, 9600, "baud ch1 low"},
    RegisterSpec{64, Access::ReadWrite, 0, "baud ch2 high"},
    RegisterSpec{65, Access::ReadWrite, 9600, "baud ch2 low"},
};

}  // namespace

std::span<const RegisterSpec> registerTable() {
    return kRegisters;
}

const RegisterSpec* findRegister(std::uint16_t address) {
    const auto it = std::lower_bound(
        kRegisters.begin(), kRegisters.end(), address,
        [](const RegisterSpec& spec, std::uint16_t a) { return spec.address < a; });
    return (it != kRegisters.end() && it->address == address) ? &*it : nullptr;
}

}  // namespace qm571sim
