// Profile files as both front ends read and write them: qm571ctl's dump,
// apply and batch and the unit sheet's Open and Save.
#pragma once

#include <QDateTime>
#include <QString>
#include <functional>
#include <optional>
#include <vector>

#include "files/files.h"
#include "protocol/profile.h"

namespace qm571::plant {

// The header of a profile made from a unit: the program ("qm571ctl") and
// this build's version, when (UTC, to the second), the port it was read on (empty: none said) and
// the hardware id it answered with.
profile::Header DumpHeader(const QString& program, const QDateTime& when, const QString& port,
                           std::optional<std::uint16_t> hardwareId);

// How a port is named in the header: "COM1 (/dev/ttyUSB0)", or the path
// alone when it was named by its path.
QString PortInHeader(const QString& name, const QString& path);

struct LoadedProfile {
    enum class Failure {
        None,
        Unreadable,   // `read` (a regular file) or `why` (a FIFO) says why
        TooLarge,     // over profile::kMaxBytes: no profile is
        Errors,       // `errors`, each by its line
        Interrupted,  // `stop` ended the wait on a FIFO
    };
    Failure failure = Failure::None;
    files::Result read;  // the read of a regular file
    QString why;         // Unreadable, in English
    std::vector<profile::Error> errors;
    std::vector<profile::Entry> entries;  // Failure::None (may be empty)
    bool ok() const { return failure == Failure::None; }
};

struct ProfileReading {
    // A FIFO: read from its writer, waited for a bounded time (files::
    // kFifoWait) and ended by `stop` (qm571ctl); without it a FIFO is refused
    // unread, as is a device or a folder (the window, which must not freeze).
    bool fifo = false;
    std::function<bool()> stop;
};

// Reads and parses the profile `file` (its errors name it as given).
LoadedProfile LoadProfile(const QString& file, const ProfileReading& how = {});

}  // namespace qm571::plant
