// The commands that read and write parameters by name: get and set, and the
// reading and writing that dump and apply share with them.
#include "cli/cli_params.h"

#include <QCommandLineParser>
#include <QJsonArray>
#include <set>

#include "cli/cli_help.h"
#include "cli/cli_journal.h"
#include "modbus/unit_ops.h"

namespace qm571 {

using namespace std::chrono;

// A read-only parameter shows "read-only" in place of its accepted values and unit.
QString ParametersHelp() {
    std::vector<std::pair<QString, QString>> rows;
    for (const params::Parameter& p : params::AllParameters()) {
        QString right = Text(params::AcceptedValuesText(p));
        if (!p.unit.empty()) right += " (" + Text(p.unit) + ")";
        if (!p.writable) right = "read-only";
        rows.emplace_back(Text(p.name), right);
    }
    return "Parameters (numbers in the device's own units):\n" + HelpRows(rows) +
           Wrap(
               "A baud rate is written as one function-10 write of its register pair. 57600 is "
               "refused: the window never sends it (choosing it there gives 38400). The mode's "
               "window captions are accepted too: 边收边发 or Stream, 收完再发 or Buffer.",
               2);
}

// Returns nullopt only when `partial` is false and a read failed or was interrupted. With
// `partial` the values read so far are always returned. exitCode keeps the first failure's code,
// but an interrupt replaces it with the interrupt's exit code.
std::optional<params::RegisterValues> ReadParameters(
    Context& ctx, Session& s, const std::vector<const params::Parameter*>& wanted, int& exitCode,
    bool partial) {
    // A failure is reported naming the registers and the parameters they
    // hold. With `partial` the reads go on past a request the device answered
    // wrongly or refused; a device that stopped answering ends them.
    const auto readOn = [&](const rtu::Request& req, const RtuResult& r) {
        // The parameters held by the failed request are those whose registers overlap it. A
        // request at 10 with count 4 covers 10..13, so a two-register parameter at 13 is held,
        // because 13 < 14 and 15 > 10. Each name is listed once.
        QStringList held;
        for (const params::Parameter* p : wanted)
            if (p && p->address < req.address + req.count &&
                p->address + p->registerCount > req.address && !held.contains(Text(p->name)))
                held << Text(p->name);
        const int code = ReportFailure(ctx, r,
                                       QString("reading registers %1..%2 (%3)")
                                           .arg(req.address)
                                           .arg(req.address + req.count - 1)
                                           .arg(held.join(", ")),
                                       false);
        if (exitCode == ExitOk) exitCode = code;
        // The returned flag tells the reader whether to go on. It stops when the device gave no
        // answer, the request could not be written, or an interrupt came.
        return partial && r.outcome != RtuOutcome::NoAnswer &&
               r.outcome != RtuOutcome::WriteFailed && !Interrupted(ctx);
    };
    qm571::unit::ReadOutcome read = qm571::unit::ReadParameters(
        *s.master, static_cast<std::uint8_t>(ctx.opts.station), wanted,
        [&] { return Interrupted(ctx); }, {}, readOn);
    if (read.stopped || (read.failure && Interrupted(ctx))) exitCode = InterruptExit(ctx);
    // get still shows what it read before a failure or an interrupt.
    if (!read.ok() && !partial) return std::nullopt;
    return std::move(read.values);
}

// After a write that stopped: what reached the device and what did not, and
// what to do about a unit that may now run a mix of old and new settings.
WriteLists ListsOf(std::span<const qm571::profile::Entry> entries,
                   const qm571::unit::WriteOutcome& out) {
    // Each name goes into the list indexed by its fate's enum value. ReportWriteLists and
    // WriteParameters unpack the lists as written, refused, unanswered and not sent, so the enum's
    // values must follow that order.
    WriteLists lists;
    const auto fates = qm571::unit::WriteFates(out, entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i)
        lists.names[static_cast<std::size_t>(fates[i])] << Text(entries[i].parameter->name);
    lists.left = qm571::unit::AfterWrite(out);
    return lists;
}

void ReportWriteLists(Report& report, const WriteLists& lists) {
    const auto& [written, refused, unanswered, notSent] = lists.names;
    const auto names = [](const QStringList& list) {
        return list.isEmpty() ? QString("none") : list.join(", ");
    };
    report.message("Written: " + names(written));
    report.message("Refused: " + names(refused));
    report.message("Sent without an answer (the device may or may not have taken it): " +
                   names(unanswered));
    report.message("Not sent: " + names(notSent));
    // Mixed is said only when the device certainly left settings mode part way. MaybeMixed is said
    // when it may run a mix of old and new settings.
    if (lists.left == qm571::unit::LeftWith::Mixed) {
        report.message(
            "The device took the first writes and then refused one with exception 04: it left "
            "settings mode part way (it restarted). After its next power-up it runs a mix of old "
            "and new settings. Put it into settings mode again (--enter-wait) and write every "
            "parameter again.");
    } else if (lists.left == qm571::unit::LeftWith::MaybeMixed) {
        report.message(
            "Not every setting reached the device: after its next power-up it may run a mix of "
            "old and new settings. Put it into settings mode again (--enter-wait) and write every "
            "parameter again.");
    }
}

// Order matters here. The hardware id is read before the first write, and the fates are recorded
// before the failure is reported. The four JSON lists are always filled, but the lists are said on
// standard error only when the run did not end with ExitOk. An interrupt replaces the failure's
// exit code.
int WriteParameters(Context& ctx, Session& s, const std::vector<ParamWrite>& writes) {
    // What became of each write: answered with its echo, refused with an
    // exception, sent without an answer (the device may or may not have
    // taken it), or not sent at all.
    std::vector<qm571::profile::Entry> entries;
    for (const ParamWrite& w : writes) entries.push_back({w.param, w.words, 0});
    int code = ExitOk;
    AskUnitForJournal(ctx, s);
    const qm571::unit::WriteOutcome out = qm571::unit::WriteEntries(
        *s.master, static_cast<std::uint8_t>(ctx.opts.station), entries,
        [&] { return Interrupted(ctx); },
        [&](std::size_t n) {
            // n counts the writes done so far, so writes[n - 1] is the one that just succeeded.
            const ParamWrite& w = writes[n - 1];
            ctx.report.line(Text(w.param->name) + " = " + w.text + " written");
        });
    RecordWrites(ctx, journal::kFrontCli, JournalPort(s),
                 ctx.journal ? ctx.journal->unit : std::nullopt, entries, out);
    if (out.failure)
        code = ReportFailure(ctx, *out.failure, "writing " + Text(writes[out.written].param->name),
                             true);
    if (out.stopped || (out.failure && Interrupted(ctx))) code = InterruptExit(ctx);
    const WriteLists lists = ListsOf(entries, out);
    const auto& [written, refused, unanswered, notSent] = lists.names;
    const auto json = [](const QStringList& names) { return QJsonArray::fromStringList(names); };
    ctx.report.doc()["written"] = json(written);
    ctx.report.doc()["refused"] = json(refused);
    ctx.report.doc()["sent_unanswered"] = json(unanswered);
    ctx.report.doc()["not_sent"] = json(notSent);
    if (code == ExitOk) return code;

    ReportWriteLists(ctx.report, lists);
    return code;
}

QString ParameterLine(const params::Parameter& p, const params::Display& d) {
    QString text = Text(p.name) + " = " + Text(params::InUnit(p, d));
    if (!d.note.empty()) text += "  # " + Text(d.note);
    return text;
}

QString ValueInUnit(const params::Parameter& p, std::span<const std::uint16_t> words) {
    return Text(params::InUnit(p, params::FormatValue(p, words)));
}

QJsonObject DisplayJson(const params::Parameter& p, const params::Display& d) {
    QJsonObject o{{"name", Text(p.name)},
                  {"unit", Text(d.unit)},
                  {"note", Text(d.note)},
                  {"text", ParameterLine(p, d)}};
    // A list parameter: its entry's text and position; a number: the number
    // in the device's own unit. A value that was not read is null.
    const bool read = d.value != "?";
    if (p.encoding == params::Encoding::List) {
        o["value"] = read ? QJsonValue(Text(d.value)) : QJsonValue();
        o["index"] = read ? QJsonValue(static_cast<qint64>(d.number)) : QJsonValue();
    } else {
        o["value"] = read ? QJsonValue(static_cast<qint64>(d.number)) : QJsonValue();
    }
    return o;
}

int CmdGet(Context& ctx, const QCommandLineParser& p) {
    std::vector<const params::Parameter*> wanted;
    for (const QString& name : p.positionalArguments()) {
        const params::Parameter* param = params::FindParameter(name.toStdString());
        if (!param) {
            return UsageError(ctx, Text(params::UnknownParameterMessage(name.toStdString())));
        }
        wanted.push_back(param);
    }
    // No names means every parameter. An unknown name is a usage error before any port is opened.
    if (wanted.empty())
        for (const params::Parameter& param : params::AllParameters()) wanted.push_back(&param);

    int code = ExitOk;
    std::optional<Session> s = OpenSession(ctx, code);
    if (!s) return code;
    return ShowParameters(ctx, *s, wanted);
}

int ShowParameters(Context& ctx, Session& s, const std::vector<const params::Parameter*>& wanted) {
    // What was read is shown even when a request failed; the failure names
    // the parameters it cost and sets the exit status.
    int code = ExitOk;
    // Reading with `partial` set always returns values, so they can be used directly. Parameters
    // missing from them are listed under not_read.
    const auto values = ReadParameters(ctx, s, wanted, code, true);

    QJsonArray list, notRead;
    for (const params::Parameter* param : wanted) {
        const auto words = params::WordsOf(*param, *values);
        if (!words) {
            notRead.append(Text(param->name));
            continue;
        }
        const params::Display d = params::FormatValue(*param, *words);
        ctx.report.line(ParameterLine(*param, d));
        list.append(DisplayJson(*param, d));
    }
    ctx.report.doc()["parameters"] = list;
    ctx.report.doc()["not_read"] = notRead;
    return code;
}

int CmdSet(Context& ctx, const QCommandLineParser& p) {
    const QStringList args = p.positionalArguments();
    if (args.isEmpty()) {
        return UsageError(ctx, "set needs at least one PARAM=VALUE");
    }
    std::vector<ParamWrite> writes;
    std::set<const params::Parameter*> seen;
    for (const QString& arg : args) {
        const qsizetype eq = arg.indexOf('=');
        // eq <= 0 covers both an argument with no "=" and one that starts with it, such as "=5".
        if (eq <= 0) {
            return UsageError(ctx,
                              QString("\"%1\": write PARAM=VALUE, e.g. slave.baud=19200").arg(arg));
        }
        const std::string name = arg.left(eq).trimmed().toStdString();
        const params::Parameter* param = params::FindParameter(name);
        if (!param) {
            return UsageError(ctx, Text(params::UnknownParameterMessage(name)));
        }
        // A parameter named twice is refused, even when both values are the same.
        if (!seen.insert(param).second) {
            return UsageError(ctx, Text(param->name) + " is given twice");
        }
        const params::ParsedValue v = params::ParseValue(*param, arg.mid(eq + 1).toStdString());
        if (!v.ok()) {
            return UsageError(ctx, Text(v.error));
        }
        writes.push_back({param, v.words, ValueInUnit(*param, v.words)});
    }
    std::optional<seconds> enterWait;
    if (p.isSet("enter-wait")) {
        const auto sec = ParseSeconds(p.value("enter-wait"));
        if (!sec) {
            return UsageError(ctx, QString("--enter-wait \"%1\": use whole seconds 1..86400")
                                       .arg(p.value("enter-wait")));
        }
        enterWait = seconds(*sec);
    }

    // Until WriteParameters replaces it, not_sent lists every parameter. A stop at the journal
    // check, the port or entering settings then reports all of them as unsent.
    QJsonArray all;
    for (const ParamWrite& w : writes) all.append(Text(w.param->name));
    ctx.report.doc()["not_sent"] = all;
    // The journal is checked before the session is opened, so a required journal that cannot be
    // appended stops the run with nothing sent.
    if (const int code = CheckJournal(ctx); code != ExitOk) return code;
    int code = ExitOk;
    std::optional<Session> s = OpenSession(ctx, code);
    if (!s) return code;
    if (enterWait) {
        code = EnterSettings(ctx, *s, enterWait);
        if (code != ExitOk) return code;
    }
    code = WriteParameters(ctx, *s, writes);
    if (code == ExitOk)
        ctx.report.line("New settings take effect when the device is powered up again.");
    return code;
}

}  // namespace qm571
