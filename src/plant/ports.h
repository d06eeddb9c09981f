// Which port a name means, and how a port is opened: the one policy of
// qm571ctl's commands and of the fleet audit.
//
// A port is named as COMn (any case), a bare number n (COMn), a device path
// or a device server's URL. A COM number is looked up in the [Ports] section
// of the window's settings store first and in the full port table (the
// system's serial devices) only when [Ports] cannot answer, since listing
// the devices walks sysfs. No port at all means the port the window opened
// last, by its position among the ports that open now.
#pragma once

#include <QString>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "modbus/audit.h"
#include "modbus/link_rtu_line.h"
#include "serial/link_settings.h"
#include "serial/port_table.h"

class QSettings;

namespace qm571::plant {

// The COM numbers of the window's settings store, read once.
class PortNames {
public:
    // `fullTable` gives the full port table when [Ports] cannot answer
    // (default: PortTableFromStore on `store`).
    explicit PortNames(QSettings& store, std::function<PortTable()> fullTable = {});

    // The path of COMn, or empty when no port has that number.
    QString pathOfNumber(int n);
    // The COM number a path has in [Ports], if any.
    std::optional<int> numberOfPath(const QString& path) const;
    // The path a fleet file's port names: COMn or n through the store, a
    // path or a URL as it is; empty when a COM number names no port.
    QString pathOf(const QString& port);
    const PortTable& table();
    QSettings& store() { return store_; }

private:
    QSettings& store_;
    std::function<PortTable()> fullTable_;
    std::map<int, QString> mapped_;
    std::optional<PortTable> table_;
};

// What --port (or its absence) names.
struct ResolvedPort {
    enum class Failure {
        None,
        NoneRemembered,  // no --port, and the window remembers none that opens now
        NoSuchPort,      // COMn that names no port
    };
    Failure failure = Failure::None;
    QString name;             // COMn, or the path when given as a path
    QString path;             // what is opened
    bool remembered = false;  // the port the window opened last
    QString given;            // NoSuchPort: the name as COMn
};

// The COM numbers of the ports that open now, in order (the window's list).
using PortsThatOpenFn = std::function<std::vector<int>(const PortTable&)>;

// Resolves `given` (empty: the remembered port). `portsThatOpen` is asked
// only for the remembered port (default: the window's serial library
// trying each port of the table).
ResolvedPort ResolvePort(const QString& given, PortNames& names,
                         const PortsThatOpenFn& portsThatOpen = {});

// "PATH: not a serial device (a directory)" when `path`, which did not open
// with `error`, is a regular file, a directory, a FIFO, a socket or a device
// that is no terminal (/dev/null); empty otherwise. Safe on any thread.
QString NotASerialDevice(const QString& path, LinkRtuLine::OpenError error);

// Why `path` did not open, in words for the technician: not a serial device
// (a regular file, a directory, /dev/null), permission denied (and who may
// open it), in use. `hint`: what `program` prints on standard error first
// when joining a group would help; empty otherwise.
struct NotOpened {
    QString why;
    QString hint;
};
NotOpened WhyNotOpened(const QString& program, const QString& path,
                       const LinkRtuLine::Opened& opened);

// True when this process cannot open one more file: the failure of the open
// just before (`why`) was its own, not the line's.
bool NoDescriptorLeft(const QString& why);

// Opens a fleet unit's line at `line` settings, as the audit opens each:
// a COM number that named no port, a folder or a regular file is said to be
// what it is, and a failure for want of descriptors is told apart. The link
// takes its bounds and TLS settings from `options`, never from the
// program's defaults. Safe on any thread.
audit::OpenedLine OpenAuditLine(const std::string& path, const LinkSettings& line,
                                const LinkOptions& options);

}  // namespace qm571::plant
