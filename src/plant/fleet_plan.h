// A fleet file made into an audit's plan: the file and each profile it
// names loaded once, each unit's port resolved to the line it leads to, the
// units that would be one device refused, the units asked for picked out.
// Nothing here opens a port or sends anything; every refusal comes back as
// text for the caller to print.
#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "modbus/audit.h"
#include "protocol/fleet.h"
#include "protocol/profile.h"

namespace qm571::plant {

// A unit's name as names are compared: in Unicode's NFC, so that "é" typed
// as one letter and as "e" with a combining accent are one name.
std::string NameKey(const QString& name);

struct LoadedFleet {
    // The fleet file itself could not be read: why, and nothing else is set.
    QString unreadable;
    // Every refusal of the file and of the profiles it names, in order
    // ("FILE:LINE: why"); the fleet is not audited when there is one.
    QStringList errors;
    std::vector<fleet::Unit> units;
    // Each unit's profile, keyed by the profile as the unit names it.
    std::map<std::string, std::vector<profile::Entry>> profiles;
    // Every file read, with what it is ("the fleet file", "the profile NAME").
    std::vector<std::pair<QString, QString>> inputs;
    bool ok() const { return unreadable.isEmpty() && errors.isEmpty(); }
};

// Loads the fleet file and each profile it names once (relative to the
// fleet file's folder). A file named as a profile that is none is not quoted.
LoadedFleet LoadFleet(const QString& file);

// The output file `output` when it is one of `inputs` (the same file under
// any name): what that input is; else empty.
QString InputNamed(const QString& output, const std::vector<std::pair<QString, QString>>& inputs);

struct AuditPlan {
    // Two units that lead to one device at one station ("FILE:LINE: why"):
    // not audited when there is one.
    QStringList errors;
    // A --unit that names no unit of the fleet: a usage error.
    QString usage;
    std::vector<fleet::Unit> units;      // the units audited, in file order
    std::vector<audit::UnitPlan> plans;  // plans[i] is units[i]'s
    std::size_t lines = 0;               // lines they are on
};

// The plan of the units of `fleet` (loaded from `file`) named in `only`
// (all when empty): each unit's path through `pathOf` (empty: a COM number
// that names no port), its line by the link's LineKey, its station or
// `station`.
AuditPlan PlanAudit(const LoadedFleet& fleet, const QString& file, int station,
                    const QStringList& only, const std::function<QString(const QString&)>& pathOf);

}  // namespace qm571::plant
