// What the commands of qm571ctl share: the common options, the report that
// becomes standard output (cli_report.h), the run's interrupt and its usage
// errors. The open line to the device is cli_session.h's.
#pragma once

#include <QString>
#include <QStringList>
#include <chrono>
#include <optional>

#include "cli/cli.h"
#include "cli/cli_report.h"
#include "serial/link_settings.h"

namespace qm571 {

struct RunJournal;

struct GlobalOptions {
    QString port;  // COMn or a device path; empty: the port the window remembers
    int station = 0;
    std::optional<int> timeoutMs;  // unset: 1000 ms (search: the window's probe wait)
    int retries = 2;
    // How long a port that went away is opened again before giving up.
    std::chrono::seconds reconnectFor{60};
    bool verbose = false;
    bool json = false;
    LinkSettings line{9600, 8, LinkSettings::None, 2};  // 9600 8N2 unless overridden
    QString journal;  // --journal: the change journal, required; empty: the default
    qint64 journalMaxBytes = 10 * 1024 * 1024;
};

struct Context {
    CliIo& io;
    GlobalOptions opts;
    Report report;
    // -v times frames from here, across every port a search opens.
    std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
    // A usage error: the usage lines follow the message.
    bool usageError = false;
    // The unit took the enter-settings request in this run: a write it then
    // refuses is no sign of a missed power-up.
    bool tookEnter = false;
    // The --tls-* options given on the command line ("--tls-ca", ...).
    QStringList tlsOptions = {};
    // The change journal of this run (cli_journal.h); null: nothing recorded.
    std::shared_ptr<RunJournal> journal = {};
};

// Reports a usage error (the command line cannot be used; nothing was sent)
// and gives ExitUsage; the usage lines follow.
int UsageError(Context& ctx, const QString& message);

// True once a signal has asked the run to end; the first time it reports the
// error. InterruptExit gives the run's exit code then (128 + the signal).
bool Interrupted(Context& ctx);
int InterruptExit(Context& ctx);

// Whole seconds from an option's text: 1..86400 (a wait of 0 would send
// nothing, or write everything and then fail). Empty on bad text.
std::optional<int> ParseSeconds(const QString& text);

}  // namespace qm571
