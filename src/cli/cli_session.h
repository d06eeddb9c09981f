// The open line to the device for a qm571ctl command: the port resolved and
// opened by the plant layer's policy (plant/ports.h), its failures reported,
// a lost port opened again, the wait for a device that is powered up.
#pragma once

#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "cli/cli_context.h"
#include "modbus/link_rtu_line.h"
#include "modbus/rtu_master.h"

namespace qm571 {

// A port ready for requests.
struct Session {
    QString name;  // COMn, or the path when given as a path
    QString path;
    std::unique_ptr<IRtuLine> line;
    std::unique_ptr<RtuMaster> master;
};

// TLS options on the command line are for +tls ports: when no port of the
// run (`paths`, as resolved) is one, they would be ignored and the
// connection made in plain text, so the run is refused as a usage error
// naming the missing "+tls". ExitOk when they are used, or none was given.
// The settings store's [Tls] defaults are never refused: they serve
// whichever +tls port a run names.
int RefuseUnusedTls(Context& ctx, const QStringList& paths);

// Resolves --port (or the remembered port) and opens it at the line
// settings; on failure reports and gives the exit code.
std::optional<Session> OpenSession(Context& ctx, int& exitCode);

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

}  // namespace qm571
