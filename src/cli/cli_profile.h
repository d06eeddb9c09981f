// The commands that work with profile files (dump, apply) and the profile
// steps the batch shares with them.
#pragma once

#include <QByteArray>
#include <QString>
#include <chrono>
#include <functional>
#include <optional>
#include <vector>

#include "cli/cli_session.h"
#include "protocol/profile.h"

class QCommandLineParser;

namespace qm571 {

int CmdDump(Context& ctx, const QCommandLineParser& p);
int CmdApply(Context& ctx, const QCommandLineParser& p);

// Reads and checks the profile `file`: every error reported, and an empty
// profile refused. ExitOk with `entries` set, or the exit code.
int LoadProfile(Context& ctx, const QString& file, std::vector<qm571::profile::Entry>& entries);

// Writes `data` to `file` with the one checked writer (files::WriteFile): a
// reader never sees half a file and a failure leaves the old file as it was.
// A FIFO is written as WriteFifo writes one: its reader waited for at most
// files::kFifoWait, and `stop` ends the wait ("interrupted"). Why it failed, or
// empty.
QString WriteFileWhole(const QString& file, const QByteArray& data,
                       const std::function<bool()>& stop);

// Writes the profile's entries (after entering settings mode when enterWait
// is set) and, with verifyWait, waits for the restart and compares. Exit code.
int ApplyProfile(Context& ctx, Session& s, const std::vector<qm571::profile::Entry>& entries,
                 std::optional<std::chrono::seconds> enterWait,
                 std::optional<std::chrono::seconds> verifyWait);

}  // namespace qm571
