// The command batch: unit after unit on one port, a report row per unit.
#pragma once

#include <chrono>
#include <optional>
#include <vector>

#include "cli/cli_session.h"
#include "protocol/profile.h"

class QCommandLineParser;

namespace qm571 {

namespace report {
class CsvReport;
}

int CmdBatch(Context& ctx, const QCommandLineParser& p);

// The batch itself, once its profile is loaded, its report open and its
// port's session open: what it says, the report's rows and the exit status.
int RunBatch(Context& ctx, Session& s, const std::vector<profile::Entry>& entries,
             report::CsvReport& report, std::optional<long long> units,
             std::chrono::seconds verifyWait);

}  // namespace qm571
