// The command batch: unit after unit on one port, a report row per unit.
#pragma once

#include "cli/cli_session.h"

class QCommandLineParser;

namespace qm571 {

int CmdBatch(Context& ctx, const QCommandLineParser& p);

}  // namespace qm571
