// How numbered ports ("COM1", "COM2", ...) reach real devices.
//
// On Windows port n is COMn. Elsewhere the table is made once per run:
//   1. the settings store's section "Ports", key "COM<n>" = a device path
//      (e.g. /dev/ttyUSB0 or a pseudo-terminal), taken as it stands;
//   2. then the system's serial devices, in this order: USB adapters
//      (ttyUSB*, ttyACM*) first, then all others, each group sorted by name
//      with numbers compared as numbers (ttyUSB2 before ttyUSB10). They take
//      the free numbers 1, 2, ... in turn, skipping numbers and devices that
//      the section already maps.
#pragma once

#include <QString>
#include <QStringList>
#include <map>

class QSettings;

namespace qm571 {

using PortTable = std::map<int, QString>;

// Pure: the rule above for given mappings and device paths.
PortTable BuildPortTable(const std::map<int, QString>& mapped, const QStringList& systemDevices);

// The "Ports" section of a settings store: COM<n> keys with a non-empty value.
std::map<int, QString> ReadMappedPorts(QSettings& settings);

// The window's remembered port, section "Config", key "ComPort": the 1-based
// position of the last opened port in its list of ports that open. 0 when
// the value is not a whole number of at least 1.
int RememberedPortPosition(QSettings& settings);

// Device paths of the serial ports the system lists now.
QStringList SystemSerialDevices();

// The table for this run from a settings store: its "Ports" section, then the
// system's serial devices. On Windows port n is COMn (1..100) and the store is
// not read.
PortTable PortTableFromStore(QSettings& store);

// True when `path` exists but this user may not both read and write it.
// (A busy device also fails to open with a permission error; this tells the
// two apart.)
bool AccessDenied(const QString& path);
// The group whose members may read and write `path`, which the user could
// join; empty when no group would help (the device's group is root's, or the
// group may not use it).
QString JoinableGroup(const QString& path);
// What to tell the user when AccessDenied(path): which group owns the device
// and the command that adds the user to it, or, when no group would help,
// who alone may open it ("only root may open it"). One or more lines, each
// ended by a newline, the first starting with "<program>: cannot open <path>".
QString PermissionHint(const QString& program, const QString& path);

}  // namespace qm571
