#include "plant/fleet_plan.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <set>
#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

#include "files/files.h"
#include "serial/link.h"

namespace qm571::plant {

namespace {

QString Text(std::string_view s) {
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

std::string_view View(const QByteArray& content) {
    return {content.constData(), static_cast<std::size_t>(content.size())};
}

// Reads a small file whole: false with `why` when it cannot be read or is
// no regular file, false with `why` empty when it is larger than a profile.
bool ReadProfileSized(const QString& file, QByteArray& content, QString& why) {
    const files::Result read =
        files::ReadSmallFile(file, static_cast<qint64>(profile::kMaxBytes), &content);
    why = read.ok() || read.refusal == files::Refusal::TooLarge ? QString() : read.cause();
    return read.ok();
}

}  // namespace

std::string NameKey(const QString& name) {
    return name.normalized(QString::NormalizationForm_C).toStdString();
}

LoadedFleet LoadFleet(const QString& file) {
    LoadedFleet out;
    out.inputs = {{file, QStringLiteral("the fleet file")}};
    QByteArray content;
    QString why;
    if (!ReadProfileSized(file, content, why)) {
        out.unreadable = why.isEmpty()
                             ? QString("%1: larger than 1 MiB, which no fleet file is").arg(file)
                             : QString("cannot read %1: %2").arg(file, why);
        return out;
    }
    const fleet::Parsed parsed =
        fleet::Parse(View(content), file.toStdString(),
                     [](std::string_view name) { return NameKey(Text(name)); });
    for (const profile::Error& e : parsed.errors) out.errors << Text(e.Text());

    // By the profile's clean absolute path: each file is read once.
    std::map<std::string, std::vector<profile::Entry>> byPath;
    const QDir folder = QFileInfo(file).absoluteDir();
    const auto pathOf = [&](const std::string& name) {
        return QDir::cleanPath(folder.absoluteFilePath(Text(name))).toStdString();
    };
    for (const fleet::Unit& u : parsed.units) {
        const QString name = Text(u.profile);
        const std::string path = pathOf(u.profile);
        if (byPath.count(path)) continue;
        out.inputs.emplace_back(Text(path), QStringLiteral("the profile ") + name);
        const QString where = QString("%1:%2: ").arg(file).arg(u.profileLine);
        // The profile's own errors name it as the fleet file is named:
        // relative when the fleet file was.
        const QString shown =
            QDir::isAbsolutePath(name) ? name : QFileInfo(file).dir().filePath(name);
        if (!ReadProfileSized(Text(path), content, why)) {
            out.errors << where + QString("profile %1 does not load: %2")
                                      .arg(name, why.isEmpty() ? "larger than 1 MiB" : why);
            byPath[path];
            continue;
        }
        const profile::Parsed p =
            profile::Parse(View(content), QDir::cleanPath(shown).toStdString());
        if (!p.ok() && !profile::BeginsAsProfile(View(content))) {
            // Another program's file (a fleet naming /etc/shadow): its lines
            // are nobody's business here, so none is quoted.
            out.errors << where + QString(
                                      "profile %1 does not load: it is no profile (its first "
                                      "line is no [section]); nothing of it is shown")
                                      .arg(name);
        } else if (!p.ok()) {
            out.errors << where + QString("profile %1 does not load:").arg(name);
            for (const profile::Error& e : p.errors) out.errors << Text(e.Text());
        } else if (p.entries.empty()) {
            out.errors << where + QString("profile %1 holds no parameters").arg(name);
        }
        byPath[path] = p.entries;
    }
    if (!out.errors.isEmpty()) return out;
    out.units = parsed.units;
    for (const fleet::Unit& u : out.units) out.profiles[u.profile] = byPath[pathOf(u.profile)];
    return out;
}

QString InputNamed(const QString& output, const std::vector<std::pair<QString, QString>>& inputs) {
#ifdef Q_OS_UNIX
    struct stat out {};
    if (::stat(QFile::encodeName(output).constData(), &out) != 0) return {};
    for (const auto& [file, what] : inputs) {
        struct stat in {};
        if (::stat(QFile::encodeName(file).constData(), &in) == 0 && in.st_dev == out.st_dev &&
            in.st_ino == out.st_ino)
            return what;
    }
#else
    Q_UNUSED(output);
    Q_UNUSED(inputs);
#endif
    return {};
}

AuditPlan PlanAudit(const LoadedFleet& fleet, const QString& file, int station,
                    const QStringList& only, const std::function<QString(const QString&)>& pathOf) {
    AuditPlan out;
    // The line each unit's port leads to: one device under several names
    // (a link, its target, "dir//sim0") is one line, read on one
    // connection, and two units on it at one station are one unit twice.
    std::map<std::string, std::string> pathOfUnit, lineOf;  // by unit name
    std::map<std::pair<std::string, int>, const fleet::Unit*> onLine;
    for (const fleet::Unit& u : fleet.units) {
        const QString path = pathOf(Text(u.port));
        // A COM number that names no port cannot be opened: its path says why.
        pathOfUnit[u.name] = path.isEmpty() ? u.port : path.toStdString();
        lineOf[u.name] = path.isEmpty() ? u.port : LineKey(path).toStdString();
        const auto [it, fresh] =
            onLine.emplace(std::pair{lineOf[u.name], u.station.value_or(station)}, &u);
        if (fresh) continue;
        out.errors << QString(
                          "%1:%2: unit \"%3\" is on the same port and station as unit \"%4\": "
                          "\"%5\" and \"%6\" lead to one device")
                          .arg(file)
                          .arg(u.portLine)
                          .arg(Text(u.name), Text(it->second->name), Text(u.port),
                               Text(it->second->port));
    }
    if (!out.errors.isEmpty()) return out;

    // --unit: only the units named, each of which must be in the fleet.
    std::set<std::string> onlyKeys;
    for (const QString& name : only) {
        const std::string key = NameKey(name);
        if (std::none_of(fleet.units.begin(), fleet.units.end(),
                         [&](const fleet::Unit& u) { return NameKey(Text(u.name)) == key; })) {
            out.usage = QString("--unit \"%1\": no such unit in %2").arg(name, file);
            return out;
        }
        onlyKeys.insert(key);
    }
    std::set<std::string> lines;
    for (const fleet::Unit& u : fleet.units) {
        if (!only.isEmpty() && !onlyKeys.count(NameKey(Text(u.name)))) continue;
        out.units.push_back(u);
        audit::UnitPlan plan;
        plan.name = u.name;
        plan.path = pathOfUnit[u.name];
        plan.line = lineOf[u.name];
        lines.insert(plan.line);
        plan.station = static_cast<std::uint8_t>(u.station.value_or(station));
        plan.expectedId = u.hardwareId;
        if (const auto it = fleet.profiles.find(u.profile); it != fleet.profiles.end())
            plan.entries = it->second;
        out.plans.push_back(std::move(plan));
    }
    out.lines = lines.size();
    return out;
}

}  // namespace qm571::plant
