/*
 * Opens and drives the line a command talks to. OpenSession resolves the port from --port or the
 * remembered one, refuses TLS options that no +tls port uses, opens the line, and builds an
 * RtuMaster on it with the run's timeout, retries, interrupt check and, with --verbose, a frame
 * dump; the Session it returns holds both. ReportFailure turns a request's outcome into an error
 * message and an exit code. EveryHalfSecond repeats a request until it is done or the deadline
 * passes, reconnecting a lost port within that same deadline. EnterSettings uses it to wait for
 * the device's power-up window and sets ctx.tookEnter, which ReportFailure later reads when a
 * write is refused.
 */
#include "cli/cli_session.h"

#include <QJsonObject>
#include <QSettings>

#include "modbus/unit_ops.h"
#include "plant/ports.h"
#include "protocol/codec.h"
#include "serial/link.h"
#include "serial/port_table.h"

namespace qm571 {

using namespace std::chrono;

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

// The hint goes straight to standard error through ctx.io, not through the report; only `why`
// reaches the caller's error and the JSON document.
QString WhyNotOpened(Context& ctx, const QString& path, const LinkRtuLine::Opened& opened) {
    const plant::NotOpened why = plant::WhyNotOpened("qm571ctl", path, opened);
    if (!why.hint.isEmpty()) ctx.io.err(why.hint);
    return why.why;
}

void AttachFrameDump(Context& ctx, RtuMaster& master) {
    if (!ctx.opts.verbose) return;
    // Through the report, so that a countdown line is ended before a frame.
    Report& report = ctx.report;
    const auto started = ctx.started;
    // The report is captured by reference, so the Context must outlive the master that holds this
    // observer.
    master.setObserver([&report, started](FrameDirection d, const ByteArray& bytes, microseconds,
                                          std::string_view note) {
        // The time is measured from the run's start: 1234567 µs is printed as "1234.567" in a
        // field ten characters wide. The direction words are padded to eight characters so that
        // the hex columns line up.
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

std::optional<Session> OpenSession(Context& ctx, int& exitCode) {
    std::unique_ptr<QSettings> store = ctx.io.store();
    plant::PortNames names(*store);
    const plant::ResolvedPort port = plant::ResolvePort(ctx.opts.port, names);
    switch (port.failure) {
        case plant::ResolvedPort::Failure::None:
            break;
        case plant::ResolvedPort::Failure::NoneRemembered:
            exitCode = UsageError(
                ctx,
                "no port given and none remembered: name one with --port COMn or --port PATH "
                "(\"qm571ctl ports\" lists them)");
            return std::nullopt;
        case plant::ResolvedPort::Failure::NoSuchPort:
            ctx.report.error(
                QString("%1: no such port (\"qm571ctl ports\" lists them)").arg(port.given));
            exitCode = ExitPortFailed;
            return std::nullopt;
    }
    Session s;
    s.name = port.name;
    s.path = port.path;
    // The remembered position names another device as soon as a port
    // before it stops opening: say which one this run talks to.
    if (port.remembered)
        ctx.report.message(QString("qm571ctl: using %1 (%2), the port the window opened last")
                               .arg(s.name, s.path));
    // "port" and "station" are filled in before the line is opened, so a run whose port fails to
    // open still reports which port it tried.
    QJsonObject portDoc{{"name", s.name}, {"path", s.path}};
    ctx.report.doc()["port"] = portDoc;
    ctx.report.doc()["station"] = ctx.opts.station;
    if (const int code = RefuseUnusedTls(ctx, {s.path}); code != ExitOk) {
        exitCode = code;
        return std::nullopt;
    }

    LinkRtuLine::Opened opened = LinkRtuLine::Open(s.path, ctx.opts.line);
    if (!opened.line) {
        const QString why = WhyNotOpened(ctx, s.path, opened);
        ctx.report.error((s.name == s.path ? QString() : s.name + " ") +
                         "cannot be opened: " + why);
        exitCode = ExitPortFailed;
        return std::nullopt;
    }
    // The timing is read before opened.line is moved into the session, because the move leaves
    // opened.line empty.
    const RtuTiming timing = opened.line->timing();
    s.line = std::move(opened.line);
    RtuOptions options;
    // Without --timeout, each request waits 1000 ms for an answer.
    options.timeout = milliseconds(ctx.opts.timeoutMs.value_or(1000));
    options.retries = ctx.opts.retries;
    s.master = std::make_unique<RtuMaster>(*s.line, timing, options);
    CliIo& io = ctx.io;
    // The stop check captures ctx.io by reference, so a signal can end a request in progress; the
    // Context must outlive the Session.
    s.master->setStop([&io] { return io.interrupted && io.interrupted() != 0; });
    AttachFrameDump(ctx, *s.master);
    return s;
}

// The outcomes map to exit codes as follows: Answered gives ExitOk, Exception gives ExitDevice,
// NoAnswer and BadAnswer give ExitNoAnswer, and WriteFailed gives ExitConnectionLost. An exception
// 04 on a write gets advice that depends on whether this run had already entered settings mode.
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
    // This is reached only for an outcome value outside the cases above.
    return ExitNoAnswer;
}

std::optional<RtuResult> EveryHalfSecond(Context& ctx, Session& s,
                                         const qm571::rtu::Request& request, microseconds wait,
                                         const std::function<QString(long long)>& progress,
                                         const std::function<bool(const RtuResult&)>& done) {
    // An interrupt ends the wait before the next request; the caller sees
    // Interrupted() and reports it.
    const microseconds deadline = s.line->now() + wait;
    // The deadline is set once, on the line's own clock. Each pass gets only the time that is
    // left, so reconnecting does not extend the wait.
    while (true) {
        const auto r = qm571::unit::EveryHalfSecond(
            *s.master, request, deadline - s.line->now(),
            [&](long long left) {
                // Returning false stops the countdown before its next request; otherwise the
                // countdown text overwrites the current progress line.
                if (Interrupted(ctx)) return false;
                ctx.report.progress(progress(left), true);
                return true;
            },
            done);
        // The countdown line is ended so that a following reconnect message or error starts on a
        // fresh line.
        ctx.report.endProgress();
        // A port that went away is waited for as the device is; the time
        // it takes counts against the wait.
        if (!r || r->outcome != RtuOutcome::WriteFailed) return r;
        if (!Reconnect(ctx, s, *r)) {
            // Interrupted: the caller reports the signal, not the port.
            if (Interrupted(ctx)) return std::nullopt;
            return r;
        }
        // When reconnecting used up the rest of the wait, the result is nullopt, as for a device
        // that never answered.
        if (s.line->now() >= deadline) return std::nullopt;
    }
}

// Only a line that can be reopened is retried, for at most ctx.opts.reconnectFor, and an interrupt
// ends the attempt.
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

// With no wait, one request is sent and the answer is final. With a wait, the request is repeated
// every half second until the device takes it or the time runs out. Both paths record "enter"
// {accepted, attempts} in the JSON document.
int EnterSettings(Context& ctx, Session& s, std::optional<seconds> wait) {
    const rtu::Request request =
        qm571::params::EnterSettingsRequest(static_cast<std::uint8_t>(ctx.opts.station));
    QJsonObject doc;
    if (!wait) {
        const RtuResult r = s.master->transact(request);
        // An interrupt takes precedence only when the request failed; an accepted request is still
        // reported as accepted.
        if (Interrupted(ctx) && !r.ok()) return InterruptExit(ctx);
        doc["accepted"] = r.ok();
        doc["attempts"] = r.attempts;
        ctx.report.doc()["enter"] = doc;
        if (r.ok()) {
            ctx.tookEnter = true;
            ctx.report.line("The device is in settings mode.");
            return ExitOk;
        }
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
            // This callback counts every try and notes whether any of them was refused or badly
            // answered. It also ends the loop on WriteFailed, so that the wrapper's reconnect step
            // handles a lost port.
            ++attempts;
            if (unit::RefusedOutsideSettingsMode(r)) refused = true;
            if (r.outcome == RtuOutcome::BadAnswer) answeredBadly = true;
            return r.ok() || r.outcome == RtuOutcome::WriteFailed;
        });
    if (last && last->outcome == RtuOutcome::WriteFailed)
        return ReportFailure(ctx, *last, "entering settings mode", true);
    // Any returned result other than WriteFailed is taken as the device accepting the request.
    if (last) {
        ctx.tookEnter = true;
        doc["accepted"] = true;
        doc["attempts"] = attempts;
        ctx.report.doc()["enter"] = doc;
        ctx.report.line("The device is in settings mode.");
        return ExitOk;
    }
    doc["accepted"] = false;
    doc["attempts"] = attempts;
    ctx.report.doc()["enter"] = doc;
    if (Interrupted(ctx)) return InterruptExit(ctx);
    QString why = "no answer: is the device connected, and the station and line settings right?";
    // A single refusal wins over bad answers, and bad answers win over silence: one exception 04
    // among twenty timeouts gives the power-cycle advice.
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

}  // namespace qm571
