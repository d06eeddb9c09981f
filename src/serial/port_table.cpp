/*
 * Builds the map from port numbers to device paths, and words the message shown when a device
 * refuses access. PortTableFromStore joins the store's "Ports" mappings from ReadMappedPorts with
 * the system's device list in BuildPortTable. There, mapped entries are placed first and the
 * remaining devices fill the free numbers, USB adapters first and each group in natural order.
 * RememberedPortPosition reads the saved list position. AccessDenied, JoinableGroup and
 * PermissionHint inspect a device's permission bits, group and owner on Unix to suggest how to get
 * access.
 */
#include "serial/port_table.h"

#include <QFileInfo>
#include <QSerialPortInfo>
#include <QSettings>
#include <algorithm>
#include <set>

#ifdef Q_OS_UNIX
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#endif

namespace qm571 {

namespace {

// Device names compared with their digit runs as numbers (ttyUSB2 before
// ttyUSB10), the same in every locale.
bool naturalLess(const QString& a, const QString& b) {
    // The two indices move apart once digit runs of different lengths are consumed. With "ttyUSB2"
    // and "ttyUSB10", both reach a digit at index 6, and 2 < 10 returns true.
    qsizetype i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (a[i].isDigit() && b[j].isDigit()) {
            qsizetype ie = i, je = j;
            while (ie < a.size() && a[ie].isDigit()) ++ie;
            while (je < b.size() && b[je].isDigit()) ++je;
            const QStringView na = QStringView(a).mid(i, ie - i);
            const QStringView nb = QStringView(b).mid(j, je - j);
            const qulonglong va = na.toULongLong(), vb = nb.toULongLong();
            if (va != vb) return va < vb;
            // Runs with equal values but different lengths still need an order, so that only
            // identical strings compare equal.
            if (na.size() != nb.size()) return na.size() < nb.size();  // "02" after "2"
            i = ie;
            j = je;
            continue;
        }
        // Compares UTF-16 code units rather than locale collation.
        if (a[i] != b[j]) return a[i] < b[j];
        ++i;
        ++j;
    }
    // A string that is a prefix of the other sorts first; two exhausted strings give false, as a
    // strict ordering needs.
    return a.size() - i < b.size() - j;
}

bool isUsbAdapter(const QString& path) {
    const QString name = QFileInfo(path).fileName();
    return name.startsWith(QLatin1String("ttyUSB")) || name.startsWith(QLatin1String("ttyACM"));
}

}  // namespace

PortTable BuildPortTable(const std::map<int, QString>& mapped, const QStringList& systemDevices) {
    PortTable table;
    std::set<QString> taken;
    for (const auto& [n, path] : mapped) {
        // Numbers below 1 and empty paths are dropped.
        if (n < 1 || path.isEmpty()) continue;
        table[n] = path;
        taken.insert(path);
    }
    QStringList devices = systemDevices;
    std::stable_sort(devices.begin(), devices.end(), [](const QString& a, const QString& b) {
        const bool ua = isUsbAdapter(a), ub = isUsbAdapter(b);
        // When exactly one of the two is a USB adapter, that one sorts first.
        if (ua != ub) return ua;
        return naturalLess(a, b);
    });
    int next = 1;
    for (const QString& dev : devices) {
        // Skips devices already mapped by the section, and repeats in systemDevices.
        if (taken.count(dev)) continue;
        while (table.count(next)) ++next;
        table[next] = dev;
        taken.insert(dev);
    }
    return table;
}

std::map<int, QString> ReadMappedPorts(QSettings& settings) {
    std::map<int, QString> out;
    settings.beginGroup(QStringLiteral("Ports"));
    for (const QString& key : settings.childKeys()) {
        if (!key.startsWith(QLatin1String("COM"), Qt::CaseInsensitive)) continue;
        bool ok = false;
        // For "COM3" this yields 3, and "com3" also matches; "COMx" fails to parse and is skipped.
        const int n = key.mid(3).toInt(&ok);
        const QString path = settings.value(key).toString().trimmed();
        if (ok && n >= 1 && !path.isEmpty()) out[n] = path;
    }
    settings.endGroup();
    return out;
}

int RememberedPortPosition(QSettings& settings) {
    bool ok = false;
    const int v =
        settings.value(QStringLiteral("Config/ComPort"), 0).toString().trimmed().toInt(&ok);
    return ok && v >= 1 ? v : 0;
}

QStringList SystemSerialDevices() {
    QStringList out;
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts())
        out << info.systemLocation();
    return out;
}

PortTable PortTableFromStore(QSettings& store) {
#ifdef Q_OS_WIN
    Q_UNUSED(store);
    PortTable table;
    for (int n = 1; n <= 100; ++n) table[n] = QStringLiteral("COM%1").arg(n);
    return table;
#else
    return BuildPortTable(ReadMappedPorts(store), SystemSerialDevices());
#endif
}

bool AccessDenied(const QString& path) {
    const QFileInfo info(path);
    // A missing path gives false, so an absent device is not reported as denied.
    return info.exists() && (!info.isReadable() || !info.isWritable());
}

QString JoinableGroup(const QString& path) {
#ifdef Q_OS_UNIX
    struct stat st {};
    // If the device cannot be examined, "dialout" is suggested.
    if (::stat(path.toLocal8Bit().constData(), &st) != 0) return QStringLiteral("dialout");
    // Joining root's group, or a group the device gives no access, would not help.
    if (st.st_gid == 0 || (st.st_mode & (S_IRGRP | S_IWGRP)) != (S_IRGRP | S_IWGRP)) return {};
    // A group id with no group entry gives an empty name.
    if (const struct group* g = ::getgrgid(st.st_gid)) return QString::fromLocal8Bit(g->gr_name);
    return {};
#else
    Q_UNUSED(path);
    return QStringLiteral("dialout");
#endif
}

QString PermissionHint(const QString& program, const QString& path) {
    const QString groupName = JoinableGroup(path);
    if (groupName.isEmpty()) {
        // Stays "its owner" when stat fails or the uid has no passwd entry.
        QString owner = QStringLiteral("its owner");
#ifdef Q_OS_UNIX
        struct stat st {};
        if (::stat(path.toLocal8Bit().constData(), &st) == 0) {
            if (st.st_uid == 0)
                owner = QStringLiteral("root");
            else if (const struct passwd* pw = ::getpwuid(st.st_uid))
                owner = QString::fromLocal8Bit(pw->pw_name);
        }
#endif
        return QStringLiteral("%1: cannot open %2: permission denied: only %3 may open it.\n")
            .arg(program, path, owner);
    }
    return QStringLiteral(
               "%1: cannot open %2: permission denied.\n"
               "  Add your user to the group that owns the device, then log out and in again:\n"
               "    sudo usermod -aG %3 $USER\n")
        .arg(program, path, groupName);
}

}  // namespace qm571
