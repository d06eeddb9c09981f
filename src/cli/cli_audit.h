// audit: every unit of a fleet file read and compared with its profile, at
// once, reads only; lines, JSON, CSV and a Prometheus text file for the
// plant's monitoring.
#pragma once

#include <QString>
#include <QStringList>

#include "cli/cli_session.h"

class QCommandLineParser;

namespace qm571 {

int CmdAudit(Context& ctx, const QCommandLineParser& p);

// The lines of the audit's help: the fleet file.
QString FleetHelp();

}  // namespace qm571
