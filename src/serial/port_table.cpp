#include "port_table.h"

#include <QCollator>
#include <QFileInfo>
#include <QSerialPortInfo>
#include <QSettings>
#include <algorithm>
#include <set>

namespace {

bool isUsbAdapter(const QString& path) {
    const QString name = QFileInfo(path).fileName();
    return name.startsWith(QLatin1String("ttyUSB")) || name.startsWith(QLatin1String("ttyACM"));
}

}  // namespace

PortTable BuildPortTable(const std::map<int, QString>& mapped, const QStringList& systemDevices) {
    PortTable table;
    std::set<QString> taken;
    for (const auto& [n, path] : mapped) {
        if (n < 1 || path.isEmpty()) continue;
        table[n] = path;
        taken.insert(path);
    }
    QStringList devices = systemDevices;
    QCollator collator;
    collator.setNumericMode(true);
    std::stable_sort(devices.begin(), devices.end(), [&](const QString& a, const QString& b) {
        const bool ua = isUsbAdapter(a), ub = isUsbAdapter(b);
        if (ua != ub) return ua;
        return collator.compare(a, b) < 0;
    });
    int next = 1;
    for (const QString& dev : devices) {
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
        const int n = key.mid(3).toInt(&ok);
        const QString path = settings.value(key).toString().trimmed();
        if (ok && n >= 1 && !path.isEmpty()) out[n] = path;
    }
    settings.endGroup();
    return out;
}

QStringList SystemSerialDevices() {
    QStringList out;
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts())
        out << info.systemLocation();
    return out;
}
