/*
 * Turns a port, as a user or a fleet file names it, into a path to open, and turns a failed open
 * into words. PortNames reads the [Ports] numbers once at construction and builds the full port
 * table only when a number is missing from them, so pathOfNumber, pathOf and ResolvePort look in
 * [Ports] first. When an open fails, NotASerialDevice looks at what the path is on Unix;
 * WhyNotOpened and OpenAuditLine build their messages from it, and NoDescriptorLeft tells a
 * process out of descriptors apart from a faulty line.
 */
#include "plant/ports.h"

#include <QFile>
#include <QRegularExpression>
#include <QSettings>
#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif
#include <cerrno>

#include "serial/link.h"
#include "serial/port_list.h"
#include "serial/qt_sio.h"

namespace qm571::plant {

PortNames::PortNames(QSettings& store, std::function<PortTable()> fullTable)
    : store_(store), fullTable_(std::move(fullTable)), mapped_(ReadMappedPorts(store)) {}

const PortTable& PortNames::table() {
    // The table is built on the first call and kept, so a device that appears later is not seen by
    // this PortNames.
    if (!table_) table_ = fullTable_ ? fullTable_() : PortTableFromStore(store_);
    return *table_;
}

QString PortNames::pathOfNumber(int n) {
    // A number in [Ports] wins even when the full table holds another path for it, and then the
    // table is never built.
    if (const auto it = mapped_.find(n); it != mapped_.end()) return it->second;
    if (const auto it = table().find(n); it != table().end()) return it->second;
    return {};
}

std::optional<int> PortNames::numberOfPath(const QString& path) const {
    std::optional<int> out;
    // std::map walks keys in ascending order, so the largest number wins: COM2 and COM5 both
    // mapped to one path give 5.
    for (const auto& [n, mapped] : mapped_)
        if (mapped == path) out = n;  // the last, as the window's own list has it
    return out;
}

QString PortNames::pathOf(const QString& port) {
    // "COM7", "com7" and "7" all give 7; "COM", "COM7a" or a URL come back unchanged as a path.
    static const QRegularExpression com("^(?:COM)?([0-9]+)$",
                                        QRegularExpression::CaseInsensitiveOption);
    const auto m = com.match(port);
    return m.hasMatch() ? pathOfNumber(m.captured(1).toInt()) : port;
}

ResolvedPort ResolvePort(const QString& given, PortNames& names,
                         const PortsThatOpenFn& portsThatOpen) {
    static const QRegularExpression comName("^COM([0-9]+)$",
                                            QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression number("^[0-9]+$");
    ResolvedPort out;
    QString port = given;
    // "--port 3" is COM3, as in search's --ports.
    if (number.match(port).hasMatch()) port = "COM" + port;
    // No port given: v is a 1-based position in the list of ports that open now. With v = 2 and a
    // list of {1, 4, 6}, the result is COM4. A v of 0 or one past the list is NoneRemembered.
    if (port.isEmpty()) {
        const int v = RememberedPortPosition(names.store());
        // Without a caller's function, a QtSio over the table tries each port in turn.
        const std::vector<int> listed = portsThatOpen ? portsThatOpen(names.table()) : [&] {
            QtSio sio(names.table());
            return PortsThatOpen(sio);
        }();
        if (v < 1 || v > static_cast<int>(listed.size())) {
            out.failure = ResolvedPort::Failure::NoneRemembered;
            return out;
        }
        const int n = listed[static_cast<std::size_t>(v - 1)];
        out.name = QString("COM%1").arg(n);
        out.path = names.table().at(n);
        out.remembered = true;
    } else if (const auto m = comName.match(port); m.hasMatch()) {
        const int n = m.captured(1).toInt();
        out.path = names.pathOfNumber(n);
        if (out.path.isEmpty()) {
            out.failure = ResolvedPort::Failure::NoSuchPort;
            // Upper-cased, so "com9" is reported as COM9. A bare "9" was already made "COM9"
            // above.
            out.given = port.toUpper();
            return out;
        }
        out.name = QString("COM%1").arg(n);
    } else {
        // Anything else is opened as given. It shows as COMn only when [Ports] maps a number to
        // this exact string, so another spelling of the same device keeps its path as its name.
        out.path = port;
        const std::optional<int> n = names.numberOfPath(port);
        out.name = n ? QString("COM%1").arg(*n) : port;
    }
    return out;
}

QString NotASerialDevice(const QString& path, LinkRtuLine::OpenError error) {
#ifdef Q_OS_UNIX
    // QSerialPort says "permission denied" or "busy" for anything that is
    // no terminal; look at what the path is before blaming another program.
    const QByteArray local = QFile::encodeName(path);
    struct stat st {};
    // When stat fails, the result is empty, and the caller falls back to the link's own message.
    if (::stat(local.constData(), &st) != 0) return {};
    const char* kind = S_ISREG(st.st_mode)    ? "a regular file"
                       : S_ISDIR(st.st_mode)  ? "a directory"
                       : S_ISFIFO(st.st_mode) ? "a FIFO"
                       : S_ISSOCK(st.st_mode) ? "a socket"
                                              : nullptr;
    if (kind) return QString("%1: not a serial device (%2)").arg(path, kind);
    // When access was denied, opening again would only fail the same way, so the terminal test is
    // skipped. O_NONBLOCK keeps open from waiting on the device, and O_NOCTTY keeps it from
    // becoming the controlling terminal.
    if (error != LinkRtuLine::OpenError::AccessDenied) {
        const int fd = ::open(local.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) {
            const bool terminal = ::isatty(fd) == 1;
            ::close(fd);
            // /dev/null, for example, opens but is no tty. A path that does not open gives an
            // empty result.
            if (!terminal) return QString("%1: not a serial device").arg(path);
        }
    }
#else
    Q_UNUSED(path);
    Q_UNUSED(error);
#endif
    return {};
}

NotOpened WhyNotOpened(const QString& program, const QString& path,
                       const LinkRtuLine::Opened& opened) {
    // For these two errors the link's message is returned unchanged, without probing the path.
    if (opened.error == LinkRtuLine::OpenError::NotFound ||
        opened.error == LinkRtuLine::OpenError::BadSettings)
        return {opened.message, {}};
    if (const QString kind = NotASerialDevice(path, opened.error); !kind.isEmpty())
        return {kind, {}};
    if (opened.error == LinkRtuLine::OpenError::AccessDenied) {
        // The group to join, when one would help; otherwise who may open it.
        if (!JoinableGroup(path).isEmpty()) return {opened.message, PermissionHint(program, path)};
        const QString hint = PermissionHint(program, path).trimmed();
        return {hint.mid(hint.indexOf(path)), {}};
    }
    return {opened.message, {}};
}

bool NoDescriptorLeft(const QString& why) {
    if (why.contains(QLatin1String("Too many open files")) ||
        why.contains(QLatin1String("Out of resources")))
        return true;
#ifdef Q_OS_UNIX
    // The messages did not say so, so this probes by opening /dev/null. EMFILE is the process's
    // limit and ENFILE is the system's. A descriptor that opens is closed at once.
    const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno == EMFILE || errno == ENFILE;
    ::close(fd);
#endif
    return false;
}

audit::OpenedLine OpenAuditLine(const std::string& path, const LinkSettings& line,
                                 const LinkOptions& options) {
    audit::OpenedLine out;
    const QString name = QString::fromStdString(path);
    // A number still left here means the fleet's port lookup found no port for it, since PlanAudit
    // keeps the COM text when the path is empty. Remote names are exempt.
    if (!IsRemoteName(name) && QRegularExpression("^(?i:COM)?[0-9]+$").match(name).hasMatch()) {
        out.error = path + ": no such port (\"qm571ctl ports\" lists them)";
        return out;
    }
    LinkRtuLine::Opened opened = LinkRtuLine::Open(name, line, options);
    if (!opened.line) {
        // A folder or a regular file is said to be one, as get says it,
        // rather than blamed on another program.
        if (opened.error != LinkRtuLine::OpenError::NotFound &&
            opened.error != LinkRtuLine::OpenError::BadSettings && !IsRemoteName(name))
            if (const QString kind = NotASerialDevice(name, opened.error); !kind.isEmpty()) {
                out.error = kind.toStdString();
                return out;
            }
        // The link's message names the port already.
        out.error = opened.message.contains(name)
                        ? opened.message.toStdString()
                        : path + " cannot be opened: " + opened.message.toStdString();
        // This lets the caller treat the failure as the process's own and not the unit's.
        out.outOfDescriptors = NoDescriptorLeft(opened.message);
        return out;
    }
    // The timing is read before the line is moved out of `opened`.
    out.timing = opened.line->timing();
    out.line = std::move(opened.line);
    return out;
}

}  // namespace qm571::plant
