// The command batch: unit after unit on one port, a report row per unit.
#pragma once

#include "cli_context.h"

class QCommandLineParser;

int CmdBatch(Context& ctx, const QCommandLineParser& p);
