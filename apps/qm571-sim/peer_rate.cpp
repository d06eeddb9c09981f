// Kept apart from the termios code: the kernel's termios2, which carries the
// rate as a plain number, clashes with the C library's <termios.h>.
#include <asm/termbits.h>
#include <sys/ioctl.h>

#include <optional>

namespace qm571sim {

std::optional<int> peerLineRate(int masterFd) {
    struct termios2 settings {};
    if (ioctl(masterFd, TCGETS2, &settings) != 0) return std::nullopt;
    return static_cast<int>(settings.c_ospeed);
}

}  // namespace qm571sim
