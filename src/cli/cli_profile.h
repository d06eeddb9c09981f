// The commands that work with profile files (dump, apply) and the profile
// steps the batch shares with them.
#pragma once

#include <QByteArray>
#include <QString>
#include <chrono>
#include <optional>
#include <vector>

#include "cli_context.h"
#include "profile.h"

class QCommandLineParser;

int CmdDump(Context& ctx, const QCommandLineParser& p);
int CmdApply(Context& ctx, const QCommandLineParser& p);

// Reads and checks the profile `file`: every error reported, and an empty
// profile refused. ExitOk with `entries` set, or the exit code.
int LoadProfile(Context& ctx, const QString& file, std::vector<qm571::profile::Entry>& entries);

// Reads a small text file whole: false with `why` when it cannot be read,
// false with `why` empty when it is larger than `limit` bytes (refused before
// it is read whole; a FIFO or a device has no size to ask, so reading stops
// one byte past the limit).
bool ReadSmallFile(const QString& file, qint64 limit, QByteArray& content, QString& why);

// Writes `data` to `file` with the checked writer of dump: a regular file
// (or a new one) is replaced only once every byte is written, flushed and
// synced (a temporary file beside it, renamed over it), so a reader never
// sees half a file and a failure leaves the old file as it was; a path that
// is no regular file (a device, a FIFO) is written in place. Why it failed,
// or empty.
QString WriteFileWhole(const QString& file, const QByteArray& data);

// Writes the profile's entries (after entering settings mode when enterWait
// is set) and, with verifyWait, waits for the restart and compares. Exit code.
int ApplyProfile(Context& ctx, Session& s, const std::vector<qm571::profile::Entry>& entries,
                 std::optional<std::chrono::seconds> enterWait,
                 std::optional<std::chrono::seconds> verifyWait);
