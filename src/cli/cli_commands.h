// The commands that find the device and put it into settings mode: ports,
// search, enter.
#pragma once

#include "cli/cli_session.h"

class QCommandLineParser;

namespace qm571 {

int CmdPorts(Context& ctx, const QCommandLineParser& p);
int CmdSearch(Context& ctx, const QCommandLineParser& p);
int CmdEnter(Context& ctx, const QCommandLineParser& p);

}  // namespace qm571
