#pragma once

#include <QString>

// A pseudo-terminal the test holds the master side of; the slave side is a
// device path anyone can open. The master is non-blocking.
struct Pty {
    Pty();
    ~Pty();
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;
    bool ok() const { return master >= 0 && !slavePath.isEmpty(); }

    int master = -1;
    QString slavePath;
};
