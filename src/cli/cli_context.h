// What the commands of qm571ctl share: the common options, the report that
// becomes standard output (lines for a person, or one JSON document), and the
// open line to the device.
#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QSerialPort>
#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "cli/cli.h"
#include "modbus/link_rtu_line.h"
#include "modbus/rtu_master.h"

class QCommandLineParser;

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

// Text as it may be printed for a person: every control character, C1 or
// bidirectional control escaped (text/escape.h), so that nothing that came
// from a file, a server or a certificate can forge or hide a line. The
// report's lines, messages and errors all pass through it; JSON does not.
QString Shown(const QString& text);

class Report {
public:
    Report(CliIo& io, bool json, const QString& command);
    // A line of standard output for a person; JSON runs leave it out.
    // Lines, messages and errors are printed Shown().
    void line(const QString& text);
    // A line of tab-separated fields, each Shown() (a tab inside one too).
    void row(const QStringList& fields);
    // A message on standard error (always).
    void message(const QString& text);
    // An error, prefixed with the program's name: on standard error, and
    // (as it is) the JSON document's "error".
    void error(const QString& text);
    // Progress on standard error, only when it is a terminal; `overwrite`
    // rewrites the current line.
    void progress(const QString& text, bool overwrite = false);
    void endProgress();
    QJsonObject& doc() { return doc_; }
    bool json() const { return json_; }
    // Prints the JSON document (when asked for) and gives `code` back.
    int finish(int code);

private:
    CliIo& io_;
    bool json_;
    bool progressOpen_ = false;
    QJsonObject doc_;
};

// A port ready for requests.
struct Session {
    QString name;  // COMn, or the path when given as a path
    QString path;
    std::unique_ptr<IRtuLine> line;
    std::unique_ptr<RtuMaster> master;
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

// TLS options on the command line are for +tls ports: when no port of the
// run (`paths`, as resolved) is one, they would be ignored and the
// connection made in plain text, so the run is refused as a usage error
// naming the missing "+tls". ExitOk when they are used, or none was given.
// The settings store's [Tls] defaults are never refused: they serve
// whichever +tls port a run names.
int RefuseUnusedTls(Context& ctx, const QStringList& paths);

// Reports a usage error (the command line cannot be used; nothing was sent)
// and gives ExitUsage; the usage lines follow.
int UsageError(Context& ctx, const QString& message);

// True once a signal has asked the run to end; the first time it reports the
// error. InterruptExit gives the run's exit code then (128 + the signal).
bool Interrupted(Context& ctx);
int InterruptExit(Context& ctx);

// The keys a command's JSON document always has, success or not, with their
// empty values: "port" {name, path} for the commands that open one,
// "parameters", the four lists of a write, and so on.
void DefaultKeys(QJsonObject& doc, const QString& command);

// Resolves --port (or the remembered port) and opens it at the line
// settings; on failure reports and gives the exit code.
std::optional<Session> OpenSession(Context& ctx, int& exitCode);

// "PATH: not a serial device (a directory)" when `path`, which did not open
// with `error`, is a regular file, a directory, a FIFO, a socket or a device
// that is no terminal (/dev/null); empty otherwise. Safe on any thread.
QString NotASerialDevice(const QString& path, LinkRtuLine::OpenError error);

// Why `path` did not open, in words for the technician: not a serial device
// (a regular file, a directory, /dev/null), permission denied (and who may
// open it), in use. Prints the group hint on standard error when joining a
// group would help.
QString WhyNotOpened(Context& ctx, const QString& path, const LinkRtuLine::Opened& opened);

// With -v: every frame of `master` in hex on standard error.
void AttachFrameDump(Context& ctx, RtuMaster& master);

// Exit code and message for a request that did not end in a normal answer.
// `what` names the request ("reading slave.baud"); a write refused with
// exception 04 gets the settings-mode hint.
int ReportFailure(Context& ctx, const RtuResult& r, const QString& what, bool isWrite);

// Sends `request` every 500 ms (one attempt each, no retries) until `done`
// accepts an attempt's result or `wait` has passed; on a terminal `progress`
// (given the seconds left) is shown before each. A port that goes away
// meanwhile is opened again (Reconnect) and the wait goes on. The accepted
// result, or nothing when the time ran out.
std::optional<RtuResult> EveryHalfSecond(Context& ctx, Session& s,
                                         const qm571::rtu::Request& request,
                                         std::chrono::microseconds wait,
                                         const std::function<QString(long long)>& progress,
                                         const std::function<bool(const RtuResult&)>& done);

// After `failure` found the port gone: says so and opens it again every
// second for --reconnect-for; true once it is back.
bool Reconnect(Context& ctx, Session& s, const RtuResult& failure);
// Its messages on standard error: "connection to HOST:PORT lost,
// reconnecting (why)", and that it is back.
void ReportReconnecting(Context& ctx, const Session& s, const std::string& why);
void ReportReconnected(Context& ctx, const Session& s);

// Sends the enter-settings request once (wait unset) or every 500 ms until
// the device takes it or `wait` runs out. Exit code.
int EnterSettings(Context& ctx, Session& s, std::optional<std::chrono::seconds> wait);

// A FIFO's other end: how long a profile read from or written to a FIFO
// waits for it, at most.
constexpr std::chrono::seconds kFifoWait{60};
// True when `path` leads to a FIFO through no link the file writer refuses.
bool IsFifo(const QString& path);
// Reads a FIFO to its end, at most `limit` bytes (one more tells that it
// holds more): waits for a writer at most kFifoWait, and ends as soon as
// `stop` says so. Empty with `why` on failure ("interrupted" when stopped).
std::optional<QByteArray> ReadFifo(const QString& path, qint64 limit,
                                   const std::function<bool()>& stop, QString& why);
// Writes `data` to a FIFO, waiting for a reader as ReadFifo waits for a
// writer. Why it failed, or empty.
QString WriteFifo(const QString& path, const QByteArray& data, const std::function<bool()>& stop);

// Whole seconds from an option's text: 1..86400 (a wait of 0 would send
// nothing, or write everything and then fail). Empty on bad text.
std::optional<int> ParseSeconds(const QString& text);

}  // namespace qm571
