// The commands that read and write parameters by name: get and set, and the
// reading and writing that dump and apply share with them.
#include "cli_params.h"

#include <QCommandLineParser>
#include <QJsonArray>
#include <set>

#include "cli_help.h"

namespace params = qm571::params;
namespace rtu = qm571::rtu;
using namespace std::chrono;

namespace {}  // namespace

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

std::optional<params::RegisterValues> ReadParameters(
    Context& ctx, Session& s, const std::vector<const params::Parameter*>& wanted, int& exitCode,
    bool partial) {
    params::RegisterValues values;
    for (const rtu::Request& req :
         params::ReadRequests(static_cast<std::uint8_t>(ctx.opts.station), wanted)) {
        const RtuResult r = s.master->transact(req);
        if (r.ok()) {
            params::Collect(req, r.reply, values);
            continue;
        }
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
        if (!partial) return std::nullopt;
        if (r.outcome == RtuOutcome::NoAnswer || r.outcome == RtuOutcome::WriteFailed) break;
    }
    return values;
}

int WriteParameters(Context& ctx, Session& s, const std::vector<ParamWrite>& writes) {
    QJsonArray written, notWritten;
    QStringList writtenNames;
    for (std::size_t i = 0; i < writes.size(); ++i) {
        const ParamWrite& w = writes[i];
        const auto req =
            params::WriteRequest(static_cast<std::uint8_t>(ctx.opts.station), *w.param, w.words);
        RtuResult r;
        if (req) {
            r = s.master->transact(*req);
        } else {
            r.outcome = RtuOutcome::Exception;  // cannot happen after ParseValue; say so plainly
            r.message = "no write request for this parameter";
        }
        if (!r.ok()) {
            const int code = ReportFailure(ctx, r, "writing " + Text(w.param->name), true);
            QStringList notNames;
            for (std::size_t j = i; j < writes.size(); ++j) {
                notNames << Text(writes[j].param->name);
                notWritten.append(Text(writes[j].param->name));
            }
            ctx.report.message(
                "Written: " + (writtenNames.isEmpty() ? QString("none") : writtenNames.join(", ")));
            ctx.report.message("Not written: " + notNames.join(", "));
            ctx.report.doc()["written"] = written;
            ctx.report.doc()["not_written"] = notWritten;
            return code;
        }
        writtenNames << Text(w.param->name);
        written.append(Text(w.param->name));
        ctx.report.line(Text(w.param->name) + " = " + w.text + " written");
    }
    ctx.report.doc()["written"] = written;
    ctx.report.doc()["not_written"] = notWritten;
    return ExitOk;
}

QString ValueInUnit(const params::Parameter& p, std::span<const std::uint16_t> words) {
    return Text(params::InUnit(p, params::FormatValue(p, words)));
}

QJsonObject DisplayJson(const params::Parameter& p, const params::Display& d) {
    return QJsonObject{{"name", Text(p.name)},
                       {"value", Text(d.value)},
                       {"number", static_cast<qint64>(d.number)},
                       {"unit", Text(d.unit)},
                       {"note", Text(d.note)}};
}

int CmdGet(Context& ctx, const QCommandLineParser& p) {
    std::vector<const params::Parameter*> wanted;
    for (const QString& name : p.positionalArguments()) {
        const params::Parameter* param = params::FindParameter(name.toStdString());
        if (!param) {
            ctx.report.error(Text(params::UnknownParameterMessage(name.toStdString())));
            return ExitUsage;
        }
        wanted.push_back(param);
    }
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
    const auto values = ReadParameters(ctx, s, wanted, code, true);

    QJsonArray list, notRead;
    for (const params::Parameter* param : wanted) {
        const auto words = params::WordsOf(*param, *values);
        if (!words) {
            notRead.append(Text(param->name));
            continue;
        }
        const params::Display d = params::FormatValue(*param, *words);
        QString text = Text(param->name) + " = " + Text(params::InUnit(*param, d));
        if (!d.note.empty()) text += "  # " + Text(d.note);
        ctx.report.line(text);
        list.append(DisplayJson(*param, d));
    }
    ctx.report.doc()["parameters"] = list;
    if (!notRead.isEmpty()) ctx.report.doc()["not_read"] = notRead;
    return code;
}

int CmdSet(Context& ctx, const QCommandLineParser& p) {
    const QStringList args = p.positionalArguments();
    if (args.isEmpty()) {
        ctx.report.error("set needs at least one PARAM=VALUE");
        return ExitUsage;
    }
    std::vector<ParamWrite> writes;
    std::set<const params::Parameter*> seen;
    for (const QString& arg : args) {
        const qsizetype eq = arg.indexOf('=');
        if (eq <= 0) {
            ctx.report.error(QString("\"%1\": write PARAM=VALUE, e.g. slave.baud=19200").arg(arg));
            return ExitUsage;
        }
        const std::string name = arg.left(eq).trimmed().toStdString();
        const params::Parameter* param = params::FindParameter(name);
        if (!param) {
            ctx.report.error(Text(params::UnknownParameterMessage(name)));
            return ExitUsage;
        }
        if (!seen.insert(param).second) {
            ctx.report.error(Text(param->name) + " is given twice");
            return ExitUsage;
        }
        const params::ParsedValue v = params::ParseValue(*param, arg.mid(eq + 1).toStdString());
        if (!v.ok()) {
            ctx.report.error(Text(v.error));
            return ExitUsage;
        }
        writes.push_back({param, v.words, ValueInUnit(*param, v.words)});
    }
    std::optional<seconds> enterWait;
    if (p.isSet("enter-wait")) {
        const auto sec = ParseSeconds(p.value("enter-wait"));
        if (!sec) {
            ctx.report.error(QString("--enter-wait \"%1\": use whole seconds 0..86400")
                                 .arg(p.value("enter-wait")));
            return ExitUsage;
        }
        enterWait = seconds(*sec);
    }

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
