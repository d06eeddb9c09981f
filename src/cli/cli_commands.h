// The commands that find the device and put it into settings mode: ports,
// search, enter.
#pragma once

#include "cli_context.h"

class QCommandLineParser;

int CmdPorts(Context& ctx, const QCommandLineParser& p);
int CmdSearch(Context& ctx, const QCommandLineParser& p);
int CmdEnter(Context& ctx, const QCommandLineParser& p);
