/*
 * Holds the shared machinery behind the command-line commands. Report collects human lines for
 * stdout, messages and errors for stderr, and a JSON document that finish() prints in JSON mode.
 * OpenSession turns the port option (COMn, a bare number, a path, or the remembered position) into
 * an opened line and an RtuMaster, and EnterSettings sends the enter-settings request once or
 * repeatedly through EveryHalfSecond, which reopens a lost port within the same deadline.
 * Interrupted records the first signal as the run's error, and the FIFO helpers read and write
 * named pipes with non-blocking opens and short polls so that a signal or kFifoWait ends any wait.
 */
#include "cli/cli_context.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSettings>
#include <csignal>
#include <cstring>
#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "files/path_walk.h"
#include "modbus/unit_ops.h"
#include "protocol/codec.h"
#include "serial/link.h"
#include "serial/port_list.h"
#include "serial/port_table.h"
#include "serial/qt_sio.h"
#include "text/escape.h"

namespace qm571 {

using namespace std::chrono;

// A "command" key is always present: null when the command is empty. finish() compares it with
// "batch" to choose JSON Lines output.
Report::Report(CliIo& io, bool json, const QString& command) : io_(io), json_(json) {
    doc_["command"] = command.isEmpty() ? QJsonValue() : QJsonValue(command);
}

// Every text meant for a person goes through text::Escaped on its UTF-8 bytes. The JSON document
// keeps the unescaped text.
QString Shown(const QString& text) {
    return QString::fromStdString(text::Escaped(text.toStdString()));
}

// In JSON mode human lines are dropped, so anything a JSON reader needs must also be put into
// doc_.
void Report::line(const QString& text) {
    if (!json_) io_.out(Shown(text) + "\n");
}

// Each field is escaped on its own before the tab join, and nothing is written in JSON mode.
void Report::row(const QStringList& fields) {
    QStringList shown;
    for (const QString& field : fields) shown << Shown(field);
    if (!json_) io_.out(shown.join('\t') + "\n");
}

// Written to stderr in both modes; an open countdown line is ended first so the message starts on
// a line of its own.
void Report::message(const QString& text) {
    endProgress();
    io_.err(Shown(text) + "\n");
}

// Only the first error reaches the document; later ones are still printed. Interrupted() removes
// the key so that the interrupt replaces an earlier error.
void Report::error(const QString& text) {
    endProgress();
    io_.err("qm571ctl: " + Shown(text) + "\n");
    // JSON's own escaping carries the text as it is.
    if (!doc_.contains("error")) doc_["error"] = text;
}

// Nothing is shown unless stderr is a terminal. With overwrite, "\r\033[K" goes back to the start
// of the line and clears it, and the text is left without a newline; endProgress() closes that
// line later.
void Report::progress(const QString& text, bool overwrite) {
    if (!io_.stderrTerminal) return;
    if (overwrite) {
        io_.err("\r\033[K" + text);
        progressOpen_ = true;
        return;
    }
    endProgress();
    io_.err(text + "\n");
}

void Report::endProgress() {
    if (!progressOpen_) return;
    progressOpen_ = false;
    io_.err("\n");
}

// Ends any countdown, and in JSON mode adds exit_code and a null error when none was set, then
// prints the document. The code is returned unchanged so a command can end with return
// finish(code).
int Report::finish(int code) {
    endProgress();
    if (json_) {
        doc_["exit_code"] = code;
        if (!doc_.contains("error")) doc_["error"] = QJsonValue::Null;
        // batch writes JSON Lines: its objects per unit, then this one.
        const bool lines = doc_["command"].toString() == QLatin1String("batch");
        // For batch the summary is one compact line with its own newline, following the per-unit
        // objects; every other command gets one indented document.
        if (lines) doc_["type"] = QStringLiteral("summary");
        io_.out(QString::fromUtf8(QJsonDocument(doc_).toJson(lines ? QJsonDocument::Compact
                                                                   : QJsonDocument::Indented)) +
                (lines ? QStringLiteral("\n") : QString()));
    }
    return code;
}

// The usageError flag travels with ExitUsage so the caller can tell a usage problem from other
// failures.
int UsageError(Context& ctx, const QString& message) {
    ctx.report.error(message);
    ctx.usageError = true;
    return ExitUsage;
}

// TLS options are accepted only if at least one path is a +tls remote port. Otherwise the first
// plain remote port is remembered so the error can name its +tls form; with no remote port at all,
// the second, more general message is given.
int RefuseUnusedTls(Context& ctx, const QStringList& paths) {
    if (ctx.tlsOptions.isEmpty()) return ExitOk;
    QString plain;  // the first device server's port without TLS
    for (const QString& path : paths) {
        const auto remote = ParseRemoteName(path);
        if (remote && remote->tls) return ExitOk;
        if (remote && plain.isEmpty()) plain = path;
    }
    const QString options = ctx.tlsOptions.join(", ");
    const QString verb = ctx.tlsOptions.size() == 1 ? "is" : "are";
    if (!plain.isEmpty()) {
        const qsizetype colon = plain.indexOf("://");
        return UsageError(
            ctx, QString("%1 %2 given, but %3 has no +tls: it would be used "
                         "without TLS; name it %4 (or leave the TLS options out)")
                     .arg(options, verb, plain, plain.left(colon) + "+tls" + plain.mid(colon)));
    }
    return UsageError(ctx, QString("%1 %2 given, but no port of this run is a +tls port "
                                   "(rfc2217+tls:// or socket+tls://), the only ones they are for")
                               .arg(options, verb));
}

// io.interrupted is an optional callback that returns the signal number, 0 while none has come.
// Only the first call that sees a signal writes the document keys and prints the error; every
// later call just returns true.
bool Interrupted(Context& ctx) {
    if (!ctx.io.interrupted) return false;
    const int sig = ctx.io.interrupted();
    if (sig == 0) return false;
    if (!ctx.report.doc().contains("interrupted")) {
        const QString name = sig == SIGINT    ? QStringLiteral("SIGINT (Ctrl-C)")
                             : sig == SIGTERM ? QStringLiteral("SIGTERM")
                                              : QStringLiteral("signal %1").arg(sig);
        ctx.report.doc()["interrupted"] = sig;
        // The error of the run is the interrupt, even after another one.
        ctx.report.doc().remove("error");
        ctx.report.error("interrupted by " + name +
                         " after the request on the line was answered or timed out");
    }
    return true;
}

// Follows the shell's 128 + signal convention: SIGINT (2) gives 130. Without a callback the result
// is 128.
int InterruptExit(Context& ctx) {
    return 128 + (ctx.io.interrupted ? ctx.io.interrupted() : 0);
}

// Fills in the keys a command's JSON carries with null or empty values, so a run that fails early
// has the same shape as one that succeeds. Empty and "ports" stop early, audit has its own set,
// and every other command gets port; all of those but search also get station.
void DefaultKeys(QJsonObject& doc, const QString& command) {
    if (command.isEmpty() || command == "ports") {
        if (command == "ports") doc["ports"] = QJsonArray();
        return;
    }
    if (command == "audit") {
        for (const char* key : {"fleet", "csv", "prometheus"}) doc[key] = QJsonValue();
        doc["units"] = QJsonArray();
        doc["summary"] = QJsonObject();
        return;
    }
    doc["port"] = QJsonObject{{"name", QJsonValue()}, {"path", QJsonValue()}};
    if (command == "search") {
        doc["tries"] = QJsonArray();
        doc["found"] = QJsonValue();
        return;
    }
    doc["station"] = QJsonValue();
    if (command == "get" || command == "dump") doc["parameters"] = QJsonArray();
    if (command == "dump") {
        doc["skipped"] = QJsonArray();
        doc["file"] = QJsonValue();
    }
    if (command == "batch") {
        doc["report"] = QJsonValue();
        doc["units"] = 0;
        doc["counts"] = QJsonObject();
    }
    if (command == "set" || command == "apply")
        for (const char* list : {"written", "refused", "sent_unanswered", "not_sent"})
            doc[list] = QJsonArray();
}

// Returns an empty string when it cannot tell, when stat fails, or off Unix, and the caller then
// falls back to the open error's own message.
QString NotASerialDevice(const QString& path, LinkRtuLine::OpenError error) {
#ifdef Q_OS_UNIX
    // QSerialPort says "permission denied" or "busy" for anything that is
    // no terminal; look at what the path is before blaming another program.
    const QByteArray local = QFile::encodeName(path);
    // Regular files, directories, FIFOs and sockets are named by kind. Other kinds, such as
    // character devices, go on to the terminal test.
    struct stat st {};
    if (::stat(local.constData(), &st) != 0) return {};
    const char* kind = S_ISREG(st.st_mode)    ? "a regular file"
                       : S_ISDIR(st.st_mode)  ? "a directory"
                       : S_ISFIFO(st.st_mode) ? "a FIFO"
                       : S_ISSOCK(st.st_mode) ? "a socket"
                                              : nullptr;
    if (kind) return QString("%1: not a serial device (%2)").arg(path, kind);
    // With access denied the open below would fail too. It is non-blocking so a line does not wait
    // for carrier, and O_NOCTTY keeps it from becoming the controlling terminal.
    if (error != LinkRtuLine::OpenError::AccessDenied) {
        const int fd = ::open(local.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) {
            const bool terminal = ::isatty(fd) == 1;
            ::close(fd);
            if (!terminal) return QString("%1: not a serial device").arg(path);
        }
    }
#else
    Q_UNUSED(path);
    Q_UNUSED(error);
#endif
    return {};
}

// NotFound and BadSettings messages are used as they are. For access denied with a group to join,
// the whole permission hint goes to stderr and the short message is returned; otherwise the hint
// is cut to start at the path so it reads on after "cannot be opened: ".
QString WhyNotOpened(Context& ctx, const QString& path, const LinkRtuLine::Opened& opened) {
    if (opened.error == LinkRtuLine::OpenError::NotFound ||
        opened.error == LinkRtuLine::OpenError::BadSettings)
        return opened.message;
    if (const QString kind = NotASerialDevice(path, opened.error); !kind.isEmpty()) return kind;
    if (opened.error == LinkRtuLine::OpenError::AccessDenied) {
        // The group to join, when one would help; otherwise who may open it.
        if (!JoinableGroup(path).isEmpty()) {
            ctx.io.err(PermissionHint("qm571ctl", path));
            return opened.message;
        }
        const QString hint = PermissionHint("qm571ctl", path).trimmed();
        return hint.mid(hint.indexOf(path));
    }
    return opened.message;
}

// Only with --verbose. The report is captured by reference, so the Context must outlive the
// master.
void AttachFrameDump(Context& ctx, RtuMaster& master) {
    if (!ctx.opts.verbose) return;
    // Through the report, so that a countdown line is ended before a frame.
    Report& report = ctx.report;
    const auto started = ctx.started;
    master.setObserver([&report, started](FrameDirection d, const ByteArray& bytes, microseconds,
                                          std::string_view note) {
        // Time since ctx.started, shown in ms with three decimals in a 10-wide field: 1234567 µs
        // gives "  1234.567". The direction labels are padded to eight characters so the hex
        // columns line up.
        const auto at = duration_cast<microseconds>(steady_clock::now() - started);
        const char* dir = d == FrameDirection::Sent       ? "sent    "
                          : d == FrameDirection::Received ? "received"
                                                          : "dropped ";
        QString text = QString("%1 ms  %2  %3")
                           .arg(static_cast<double>(at.count()) / 1000.0, 10, 'f', 3)
                           .arg(dir, QString::fromStdString(GetHEXString(bytes)));
        if (!note.empty()) text += "  (" + QString::fromUtf8(note.data(), note.size()) + ")";
        report.message(text);
    });
}

// On failure it sets exitCode and returns nullopt: a usage error when no port is given and none is
// remembered, ExitPortFailed for an unknown COM number or a port that does not open.
std::optional<Session> OpenSession(Context& ctx, int& exitCode) {
    std::unique_ptr<QSettings> store = ctx.io.store();
    // Listing the system's serial devices takes a while (it walks sysfs), so
    // it is done only when the [Ports] section cannot answer.
    const std::map<int, QString> mapped = ReadMappedPorts(*store);
    std::optional<PortTable> fullTable;
    // The full table is built on the first call only and kept for later calls in this run.
    const auto table = [&]() -> const PortTable& {
        if (!fullTable) fullTable = PortTableFromStore(*store);
        return *fullTable;
    };
    Session s;
    static const QRegularExpression comName("^COM([0-9]+)$",
                                            QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression number("^[0-9]+$");
    QString port = ctx.opts.port;
    // "--port 3" is COM3, as in search's --ports.
    if (number.match(port).hasMatch()) port = "COM" + port;
    if (port.isEmpty()) {
        // The remembered value is a 1-based position among the ports that open now: v = 2 with
        // listed {1, 4, 7} picks COM4.
        const int v = RememberedPortPosition(*store);
        QtSio sio(table());
        const std::vector<int> listed = PortsThatOpen(sio);
        if (v < 1 || v > static_cast<int>(listed.size())) {
            exitCode = UsageError(
                ctx,
                "no port given and none remembered: name one with --port COMn or --port PATH "
                "(\"qm571ctl ports\" lists them)");
            return std::nullopt;
        }
        const int n = listed[static_cast<std::size_t>(v - 1)];
        s.name = QString("COM%1").arg(n);
        s.path = table().at(n);
        // The remembered position names another device as soon as a port
        // before it stops opening: say which one this run talks to.
        ctx.report.message(QString("qm571ctl: using %1 (%2), the port the window opened last")
                               .arg(s.name, s.path));
    } else if (const auto m = comName.match(port); m.hasMatch()) {
        const int n = m.captured(1).toInt();
        // The [Ports] mapping is asked first; the full table only when it has no entry for n.
        if (const auto it = mapped.find(n); it != mapped.end())
            s.path = it->second;
        else if (const auto jt = table().find(n); jt != table().end())
            s.path = jt->second;
        if (s.path.isEmpty()) {
            ctx.report.error(
                QString("%1: no such port (\"qm571ctl ports\" lists them)").arg(port.toUpper()));
            exitCode = ExitPortFailed;
            return std::nullopt;
        }
        s.name = QString("COM%1").arg(n);
    } else {
        s.path = port;
        s.name = port;
        // A path given directly is named COMn when [Ports] maps some n to the same path. The loop
        // does not break, so with several matches the highest n wins.
        for (const auto& [n, path] : mapped)
            if (path == port) s.name = QString("COM%1").arg(n);
    }
    // Port and station go into the document before the open, so a failed run still reports them.
    QJsonObject portDoc{{"name", s.name}, {"path", s.path}};
    ctx.report.doc()["port"] = portDoc;
    ctx.report.doc()["station"] = ctx.opts.station;
    // The check runs on the resolved path, so a COMn mapped to a +tls remote name counts as TLS.
    if (const int code = RefuseUnusedTls(ctx, {s.path}); code != ExitOk) {
        exitCode = code;
        return std::nullopt;
    }

    LinkRtuLine::Opened opened = LinkRtuLine::Open(s.path, ctx.opts.line);
    if (!opened.line) {
        const QString why = WhyNotOpened(ctx, s.path, opened);
        // The name is prefixed only when it differs from the path, as it does for COMn.
        ctx.report.error((s.name == s.path ? QString() : s.name + " ") +
                         "cannot be opened: " + why);
        exitCode = ExitPortFailed;
        return std::nullopt;
    }
    // Timing is read before the next line moves the line into the session.
    const RtuTiming timing = opened.line->timing();
    s.line = std::move(opened.line);
    RtuOptions options;
    // Without --timeout each request waits 1000 ms.
    options.timeout = milliseconds(ctx.opts.timeoutMs.value_or(1000));
    options.retries = ctx.opts.retries;
    s.master = std::make_unique<RtuMaster>(*s.line, timing, options);
    CliIo& io = ctx.io;
    // The stop hook lets the master give up a wait once a signal has come. It holds io by
    // reference, so the Context must outlive the session.
    s.master->setStop([&io] { return io.interrupted && io.interrupted() != 0; });
    AttachFrameDump(ctx, *s.master);
    return s;
}

// Maps an outcome to an exit code: Exception gives ExitDevice, NoAnswer and BadAnswer give
// ExitNoAnswer, and WriteFailed gives ExitConnectionLost. An exception 04 on a write gets advice
// that depends on whether this run already got the enter-settings request accepted.
int ReportFailure(Context& ctx, const RtuResult& r, const QString& what, bool isWrite) {
    const QString msg = QString::fromStdString(r.message);
    switch (r.outcome) {
        case RtuOutcome::Answered:
            return ExitOk;
        case RtuOutcome::Exception:
            if (isWrite && unit::RefusedOutsideSettingsMode(r) && ctx.tookEnter) {
                ctx.report.error(what +
                                 ": the device refused (exception 04) although it took the "
                                 "enter-settings request: it has left settings mode (it "
                                 "restarted) or it refuses writes. Power it off and on and "
                                 "configure it again; set it aside if it refuses again");
            } else if (isWrite && unit::RefusedOutsideSettingsMode(r)) {
                ctx.report.error(what +
                                 ": the device refused (exception 04): is it in settings "
                                 "mode? Run \"qm571ctl enter --wait 30\" and power the "
                                 "device up, then try again");
            } else {
                ctx.report.error(what + ": " + msg);
            }
            return ExitDevice;
        case RtuOutcome::NoAnswer:
            ctx.report.error(what + ": " + msg +
                             "; is the device connected and powered, and are the station and "
                             "line settings right?");
            return ExitNoAnswer;
        case RtuOutcome::BadAnswer:
            ctx.report.error(what + ": no valid answer: " + msg);
            return ExitNoAnswer;
        case RtuOutcome::WriteFailed:
            ctx.report.error(what + ": " + msg);
            return ExitConnectionLost;
    }
    // Reached only for an outcome value the switch does not list.
    return ExitNoAnswer;
}

// The deadline is fixed once on the line's clock, so each retry after a reconnect gets only what
// is left. The result is nullopt when the time runs out or a signal stops the wait.
std::optional<RtuResult> EveryHalfSecond(Context& ctx, Session& s,
                                         const qm571::rtu::Request& request, microseconds wait,
                                         const std::function<QString(long long)>& progress,
                                         const std::function<bool(const RtuResult&)>& done) {
    // An interrupt ends the wait before the next request; the caller sees
    // Interrupted() and reports it.
    const microseconds deadline = s.line->now() + wait;
    while (true) {
        const auto r = qm571::unit::EveryHalfSecond(
            *s.master, request, deadline - s.line->now(),
            [&](long long left) {
                // Returning false ends the wait at once; the caller then sees Interrupted().
                if (Interrupted(ctx)) return false;
                ctx.report.progress(progress(left), true);
                return true;
            },
            done);
        ctx.report.endProgress();
        // A port that went away is waited for as the device is; the time
        // it takes counts against the wait.
        if (!r || r->outcome != RtuOutcome::WriteFailed) return r;
        if (!Reconnect(ctx, s, *r)) {
            // Interrupted: the caller reports the signal, not the port.
            if (Interrupted(ctx)) return std::nullopt;
            return r;
        }
        // Reconnected, but with no time left: treated like a timeout. Otherwise the loop sends
        // again with the remaining time.
        if (s.line->now() >= deadline) return std::nullopt;
    }
}

// Only reopenable lines are retried, for at most opts.reconnectFor, and a signal ends the attempt
// early.
bool Reconnect(Context& ctx, Session& s, const RtuResult& failure) {
    if (!s.line->reopenable()) return false;
    ReportReconnecting(ctx, s, failure.message);
    const bool back =
        qm571::unit::Reconnect(*s.master, duration_cast<microseconds>(ctx.opts.reconnectFor),
                               [&] { return Interrupted(ctx); });
    if (back) ReportReconnected(ctx, s);
    return back;
}

void ReportReconnecting(Context& ctx, const Session& s, const std::string& why) {
    // The line's own word for it ("the server closed the connection") when
    // it has one, else the request's message.
    const std::string cause = s.line->lost().empty() ? why : s.line->lost();
    ctx.report.endProgress();
    ctx.report.message("qm571ctl: " +
                       ReconnectingText(PortPlace(s.path), QString::fromStdString(cause)));
}

void ReportReconnected(Context& ctx, const Session& s) {
    ctx.report.message("qm571ctl: " + ReconnectedText(PortPlace(s.path)));
}

// tookEnter records that the device accepted the request during this run; ReportFailure uses it to
// explain a later exception 04 on a write.
int EnterSettings(Context& ctx, Session& s, std::optional<seconds> wait) {
    const rtu::Request request =
        qm571::params::EnterSettingsRequest(static_cast<std::uint8_t>(ctx.opts.station));
    QJsonObject doc;
    if (!wait) {
        const RtuResult r = s.master->transact(request);
        // A signal counts only if the request failed; an accepted request is still reported as a
        // success.
        if (Interrupted(ctx) && !r.ok()) return InterruptExit(ctx);
        doc["accepted"] = r.ok();
        doc["attempts"] = r.attempts;
        ctx.report.doc()["enter"] = doc;
        if (r.ok()) {
            ctx.tookEnter = true;
            ctx.report.line("The device is in settings mode.");
            return ExitOk;
        }
        // Exception 04 here means the device was powered up too long ago, so it gets a specific
        // hint instead of ReportFailure's generic one.
        if (unit::RefusedOutsideSettingsMode(r)) {
            ctx.report.error(
                "the device refused settings mode (exception 04): it takes the request only "
                "within two seconds of being powered up. Run \"qm571ctl enter --wait 30\" and "
                "power the device off and on meanwhile");
            return ExitDevice;
        }
        return ReportFailure(ctx, r, "entering settings mode", true);
    }

    int attempts = 0;
    bool refused = false;
    bool answeredBadly = false;
    const auto last = EveryHalfSecond(
        ctx, s, request, duration_cast<microseconds>(*wait),
        [&](long long left) {
            return QString(
                       "Waiting for the device on %1 to take the enter-settings request: power it "
                       "up now (%2 s left)")
                .arg(s.name)
                .arg(left);
        },
        [&](const RtuResult& r) {
            ++attempts;
            if (unit::RefusedOutsideSettingsMode(r)) refused = true;
            if (r.outcome == RtuOutcome::BadAnswer) answeredBadly = true;
            // The wait stops on success or on a write failure. The write failure lets the wrapper
            // try a reconnect, and if that fails it comes back here and is reported as
            // ExitConnectionLost.
            return r.ok() || r.outcome == RtuOutcome::WriteFailed;
        });
    if (last && last->outcome == RtuOutcome::WriteFailed)
        return ReportFailure(ctx, *last, "entering settings mode", true);
    // Any other result that came back is counted as accepted.
    if (last) {
        ctx.tookEnter = true;
        doc["accepted"] = true;
        doc["attempts"] = attempts;
        ctx.report.doc()["enter"] = doc;
        ctx.report.line("The device is in settings mode.");
        return ExitOk;
    }
    // No result means the time ran out or a signal came; the attempts made are still reported.
    doc["accepted"] = false;
    doc["attempts"] = attempts;
    ctx.report.doc()["enter"] = doc;
    if (Interrupted(ctx)) return InterruptExit(ctx);
    QString why = "no answer: is the device connected, and the station and line settings right?";
    // A refusal is reported before bad answers, because it shows the device was reached and only
    // the timing was wrong.
    if (refused)
        why =
            "the device answered but refused (exception 04), so it had been powered up for "
            "more than two seconds: power it off and on while waiting";
    else if (answeredBadly)
        why = "only bad answers came back: are the line settings right?";
    ctx.report.error(QString("the device did not take the enter-settings request within %1 s; %2")
                         .arg(wait->count())
                         .arg(why));
    return ExitNoAnswer;
}

// True only when the walk succeeds, the path exists, and stat on the path the walk resolved says
// FIFO.
bool IsFifo(const QString& path) {
    // Reached as the file writer reaches a file: a link another user planted
    // in a shared folder does not lead to a FIFO here, and the writer or the
    // reader then refuses it by name.
    const files::Walk walk = files::WalkPath(QFile::encodeName(path).toStdString());
    struct stat st {};
    return walk.ok() && walk.exists && ::stat(walk.path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
}

namespace {

// Waits in short slices for `events` on `fd`, so that a signal (which the
// program's handler lets the system call restart) is seen at once.
// 1 ready, 0 stopped, -1 the time ran out; `deadline` on the steady clock.
int PollFifo(int fd, short events, steady_clock::time_point deadline,
             const std::function<bool()>& stop) {
    while (true) {
        if (stop && stop()) return 0;
        if (steady_clock::now() >= deadline) return -1;
        pollfd p{fd, events, 0};
        // Waits in 100 ms slices. Any revents counts, including POLLHUP, and the following read
        // then sees the end.
        if (::poll(&p, 1, 100) > 0 && p.revents != 0) return 1;
    }
}

// Example: "nothing opened the other end of the FIFO within N s", where N is kFifoWait in seconds.
QString FifoTimeOut(const char* what) {
    return QStringLiteral("nothing %1 the other end of the FIFO within %2 s")
        .arg(QLatin1String(what))
        .arg(kFifoWait.count());
}

}  // namespace

// Returns the content once the writer closes, or as soon as it grows past limit. On failure it
// returns nullopt and puts the reason in why. One kFifoWait deadline covers both waiting for a
// writer and reading.
std::optional<QByteArray> ReadFifo(const QString& path, qint64 limit,
                                   const std::function<bool()>& stop, QString& why) {
    // Opened without waiting: a FIFO's open waits for a writer, and the
    // system restarts it after a signal.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        why = QString::fromLocal8Bit(std::strerror(errno));
        return std::nullopt;
    }
    const auto deadline = steady_clock::now() + kFifoWait;
    QByteArray content;
    std::optional<QByteArray> out;
    while (!out) {
        // Until a writer has come, a FIFO reads as empty and polls as idle.
        const int ready = PollFifo(fd, POLLIN, deadline, stop);
        if (ready <= 0) {
            why = ready == 0 ? QStringLiteral("interrupted") : FifoTimeOut("opened");
            break;
        }
        char buffer[4096];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            content.append(buffer, static_cast<qsizetype>(n));
            // The returned data can exceed limit by up to one buffer: with limit 10, a single
            // 4096-byte read returns all 4096 bytes, so the caller can see that it was too large.
            if (content.size() > limit) out = content;
        } else if (n == 0) {
            out = content;  // the writer closed its end
        } else if (errno != EAGAIN && errno != EINTR) {
            why = QString::fromLocal8Bit(std::strerror(errno));
            break;
        }
    }
    ::close(fd);
    return out;
}

// Returns an empty string on success, or otherwise the reason. The open is retried every 50 ms and
// the writes share the same deadline.
QString WriteFifo(const QString& path, const QByteArray& data, const std::function<bool()>& stop) {
    const auto deadline = steady_clock::now() + kFifoWait;
    int fd = -1;
    // Without a reader a FIFO does not open for writing without waiting
    // (ENXIO): try again until one comes.
    while (fd < 0) {
        fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) break;
        if (errno != ENXIO && errno != EINTR) return QString::fromLocal8Bit(std::strerror(errno));
        if (stop && stop()) return QStringLiteral("interrupted");
        if (steady_clock::now() >= deadline) return FifoTimeOut("read");
        ::usleep(50000);
    }
    qsizetype done = 0;
    QString why;
    while (done < data.size()) {
        const int ready = PollFifo(fd, POLLOUT, deadline, stop);
        if (ready <= 0) {
            why = ready == 0 ? QStringLiteral("interrupted") : FifoTimeOut("read");
            break;
        }
        const ssize_t n =
            ::write(fd, data.constData() + done, static_cast<size_t>(data.size() - done));
        // A write can take only part of the rest; done moves forward by what was taken and the
        // loop polls again.
        if (n > 0) {
            done += n;
        } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
            why = QString::fromLocal8Bit(std::strerror(errno));
            break;
        }
    }
    ::close(fd);
    return why;
}

}  // namespace qm571
