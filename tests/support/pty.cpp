/*
 * Opens and unlocks a pseudo-terminal, keeps its master non-blocking and records the slave's path;
 * the destructor closes the master.
 */
#include "pty.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

Pty::Pty() {
    master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return;
    slavePath = QString::fromLocal8Bit(::ptsname(master));
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
}

Pty::~Pty() {
    if (master >= 0) ::close(master);
}
