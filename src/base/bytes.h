// A frame, or any run of bytes to or from a line, as every layer passes it:
// the link (serial, the Telnet stream of a device server), the protocol core
// and everything above them.
#pragma once

#include <cstdint>
#include <vector>

namespace qm571 {

using ByteArray = std::vector<std::uint8_t>;

}  // namespace qm571
