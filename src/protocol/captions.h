// The captions of the device's lists, in the order the device numbers them:
// the one place that spells them. The window fills its lists from here,
// qm571ctl accepts them as names of list values, and the unit sheet shows
// them. They are the Chinese source texts; the window translates them.
#pragma once

#include <array>
#include <string_view>

namespace qm571 {

// A list position is what the device stores, so the order here is part of
// the protocol.
inline constexpr std::array<std::string_view, 3> kChannelItems{"从机口", "主口1", "主口2"};
inline constexpr std::array<std::string_view, 22> kBaudListItems{
    "1200",   "2400",   "4800",   "9600",    "19200",   "38400",  "43000",  "56000",
    "57600",  "115200", "128000", "230400",  "256000",  "460800", "500000", "512000",
    "600000", "750000", "921600", "1000000", "1500000", "2000000"};
inline constexpr std::array<std::string_view, 3> kStopBitsItems{"1.0", "1.5", "2.0"};
inline constexpr std::array<std::string_view, 3> kParityItems{"NONE", "ODD", "EVEN"};
inline constexpr std::array<std::string_view, 2> kByteLengthItems{"8b", "9b"};
inline constexpr std::array<std::string_view, 2> kWorkModeItems{"边收边发", "收完再发"};
inline constexpr std::array<std::string_view, 2> kProtocolItems{"协议1", "协议2"};

}  // namespace qm571
