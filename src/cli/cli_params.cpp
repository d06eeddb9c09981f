// The commands that read and write parameters by name: get and set, and the
// reading and writing that dump and apply share with them.
#include "cli_params.h"

#include <QCommandLineParser>
#include <QJsonArray>
#include <cctype>
#include <set>

#include "cli_help.h"
#include "unit_ops.h"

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
    Context& ctx, Session& s, const std::vector<const params::Parameter*>& wanted, int& exitCode) {
    qm571::unit::ReadOutcome read =
        qm571::unit::ReadParameters(*s.master, static_cast<std::uint8_t>(ctx.opts.station), wanted);
    if (read.failure) {
        exitCode = ReportFailure(ctx, *read.failure,
                                 QString("reading registers %1..%2")
                                     .arg(read.failed.address)
                                     .arg(read.failed.address + read.failed.count - 1),
                                 false);
        return std::nullopt;
    }
    return std::move(read.values);
}

int WriteParameters(Context& ctx, Session& s, const std::vector<ParamWrite>& writes) {
    std::vector<qm571::profile::Entry> entries;
    for (const ParamWrite& w : writes) entries.push_back({w.param, w.words, 0});
    QJsonArray written, notWritten;
    QStringList writtenNames;
    const qm571::unit::WriteOutcome out = qm571::unit::WriteEntries(
        *s.master, static_cast<std::uint8_t>(ctx.opts.station), entries, {}, [&](std::size_t n) {
            const ParamWrite& w = writes[n - 1];
            writtenNames << Text(w.param->name);
            written.append(Text(w.param->name));
            ctx.report.line(Text(w.param->name) + " = " + w.text + " written");
        });
    if (out.failure) {
        const int code = ReportFailure(ctx, *out.failure,
                                       "writing " + Text(writes[out.written].param->name), true);
        QStringList notNames;
        for (std::size_t j = out.written; j < writes.size(); ++j) {
            notNames << Text(writes[j].param->name);
            notWritten.append(Text(writes[j].param->name));
        }
        ctx.report.message("Written: " +
                           (writtenNames.isEmpty() ? QString("none") : writtenNames.join(", ")));
        ctx.report.message("Not written: " + notNames.join(", "));
        ctx.report.doc()["written"] = written;
        ctx.report.doc()["not_written"] = notWritten;
        return code;
    }
    ctx.report.doc()["written"] = written;
    ctx.report.doc()["not_written"] = notWritten;
    return ExitOk;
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
    const auto values = ReadParameters(ctx, *s, wanted, code);
    if (!values) return code;

    QJsonArray list;
    for (const params::Parameter* param : wanted) {
        const auto words = params::WordsOf(*param, *values);
        const params::Display d = params::FormatValue(*param, words ? *words : params::Words{});
        QString text = Text(param->name) + " = " + Text(d.value);
        // A unit that is a step ("10 ms", "0.1 °C") reads as a multiple of it.
        if (!d.unit.empty())
            text += (std::isdigit(static_cast<unsigned char>(d.unit.front())) ? " × " : " ") +
                    Text(d.unit);
        if (!d.note.empty()) text += "  # " + Text(d.note);
        ctx.report.line(text);
        list.append(DisplayJson(*param, d));
    }
    ctx.report.doc()["parameters"] = list;
    return ExitOk;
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
        writes.push_back({param, v.words, Text(params::FormatValue(*param, v.words).value)});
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
