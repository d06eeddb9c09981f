// The commands that work with profile files: dump and apply.
#include <QCommandLineParser>
#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QSaveFile>

#include "cli_params.h"
#include "plain_text.h"
#include "profile.h"

namespace params = qm571::params;
namespace profile = qm571::profile;
namespace rtu = qm571::rtu;
using namespace std::chrono;

namespace {

// Waits until the device has been powered off and on. Until then it is still
// in settings mode and takes a write of the profile's first value again (the
// value it already holds pending, so nothing changes); once restarted it
// refuses that write with exception 04. No answer means it is off or still
// starting. Exit code.
int WaitForRestart(Context& ctx, Session& s, const profile::Entry& first, seconds wait) {
    const auto probe = params::WriteRequest(static_cast<std::uint8_t>(ctx.opts.station),
                                            *first.parameter, first.words);
    if (!probe) return ExitOk;
    ctx.report.message(
        QString("Power the device off and on now; waiting up to %1 s for it to restart.")
            .arg(wait.count()));
    const auto last = EveryHalfSecond(
        ctx, s, *probe, duration_cast<microseconds>(wait),
        [&](long long left) {
            return QString("Waiting for the device on %1 to restart (%2 s left)")
                .arg(s.name)
                .arg(left);
        },
        [](const RtuResult& r) {
            return (r.outcome == RtuOutcome::Exception && r.reply.exceptionCode == 4) ||
                   r.outcome == RtuOutcome::WriteFailed;
        });
    if (last && last->outcome == RtuOutcome::WriteFailed)
        return ReportFailure(ctx, *last, "waiting for the restart", true);
    if (last) return ExitOk;
    ctx.report.error(QString("the device did not restart within %1 s: it is still in settings "
                             "mode or does not answer; nothing was verified")
                         .arg(wait.count()));
    return ExitNoAnswer;
}

}  // namespace

int CmdDump(Context& ctx, const QCommandLineParser& p) {
    const QStringList args = p.positionalArguments();
    if (args.size() > 1) {
        ctx.report.error("dump takes at most one FILE");
        return ExitUsage;
    }
    const QString file = args.isEmpty() ? QString() : args.first();
    // The file is opened before anything is sent, so a path that cannot be
    // written costs no time on the line; it replaces the old one only whole.
    QSaveFile out(file);
    if (!file.isEmpty() && !out.open(QIODevice::WriteOnly)) {
        ctx.report.error(QString("cannot write %1: %2").arg(file, out.errorString()));
        return ExitUsage;
    }

    std::vector<const params::Parameter*> wanted;
    for (const params::Parameter& param : params::AllParameters())
        if (param.writable) wanted.push_back(&param);
    const params::Parameter* id = params::FindParameter("device.hardware_id");
    if (id) wanted.push_back(id);

    int code = ExitOk;
    std::optional<Session> s = OpenSession(ctx, code);
    if (!s) return code;
    const auto values = ReadParameters(ctx, *s, wanted, code);
    if (!values) return code;

    profile::Header header;
    header.program = QStringLiteral("qm571ctl %1").arg(QM571_VERSION).toStdString();
    header.when =
        QDateTime::currentDateTimeUtc().toString("yyyy-MM-dd HH:mm:ss 'UTC'").toStdString();
    header.port = (s->name == s->path ? s->path : s->name + " (" + s->path + ")").toStdString();
    std::vector<profile::Held> held;
    QJsonArray list, skipped;
    for (const params::Parameter* param : wanted) {
        const auto words = params::WordsOf(*param, *values);
        if (!words) continue;
        if (param == id) {
            header.hardwareId = words->front();
            continue;
        }
        held.push_back({param, *words});
        list.append(DisplayJson(*param, params::FormatValue(*param, *words)));
        if (const auto why = params::WhyNotWritable(*param, *words)) {
            skipped.append(QJsonObject{{"name", Text(param->name)}, {"reason", Text(*why)}});
            ctx.report.message(Text(param->name) +
                               " is saved as a comment, so apply leaves it alone: " + Text(*why));
        }
    }
    const std::string text = profile::Format(header, held);
    ctx.report.doc()["parameters"] = list;
    ctx.report.doc()["skipped"] = skipped;
    ctx.report.doc()["file"] = file.isEmpty() ? QJsonValue() : QJsonValue(file);
    if (file.isEmpty()) {
        if (ctx.report.json())
            ctx.report.doc()["profile"] = Text(text);
        else
            ctx.io.out(Text(text));
        return ExitOk;
    }
    out.write(text.data(), static_cast<qint64>(text.size()));
    if (!out.commit()) {
        ctx.report.error(QString("cannot write %1: %2").arg(file, out.errorString()));
        return ExitUsage;
    }
    ctx.report.line(QString("Profile of %1 parameters written to %2")
                        .arg(held.size() - static_cast<std::size_t>(skipped.size()))
                        .arg(file));
    return ExitOk;
}

int CmdApply(Context& ctx, const QCommandLineParser& p) {
    const QStringList args = p.positionalArguments();
    if (args.size() != 1) {
        ctx.report.error(args.isEmpty() ? "apply needs a profile FILE"
                                        : "apply takes one profile FILE");
        return ExitUsage;
    }
    const QString file = args.first();
    std::optional<seconds> enterWait, verifyWait;
    for (const auto& [option, target] :
         {std::pair{"enter-wait", &enterWait}, std::pair{"verify", &verifyWait}}) {
        if (!p.isSet(option)) continue;
        const auto sec = ParseSeconds(p.value(option));
        if (!sec) {
            ctx.report.error(
                QString("--%1 \"%2\": use whole seconds 0..86400").arg(option, p.value(option)));
            return ExitUsage;
        }
        *target = seconds(*sec);
    }

    QFile in(file);
    if (!in.open(QIODevice::ReadOnly)) {
        ctx.report.error(QString("cannot read %1: %2").arg(file, in.errorString()));
        return ExitUsage;
    }
    // A profile is small: anything larger is no profile, and is refused
    // before it is read whole (a FIFO or a device has no size to ask, so
    // reading stops one byte past the limit).
    constexpr qint64 kMax = static_cast<qint64>(profile::kMaxBytes);
    QByteArray content;
    if (in.size() <= kMax) {
        while (content.size() <= kMax) {
            const QByteArray more = in.read(kMax + 1 - content.size());
            if (more.isEmpty()) break;
            content += more;
        }
    }
    if (in.size() > kMax || content.size() > kMax) {
        ctx.report.error(
            QString("%1: not applied: larger than 1 MiB, which no profile is").arg(file));
        return ExitUsage;
    }
    const profile::Parsed parsed = profile::Parse(
        std::string_view(content.constData(), static_cast<std::size_t>(content.size())),
        file.toStdString());
    if (!parsed.ok()) {
        QJsonArray errors;
        for (const profile::Error& e : parsed.errors) {
            ctx.report.message(Text(e.Text()));
            errors.append(Text(e.Text()));
        }
        ctx.report.doc()["profile_errors"] = errors;
        ctx.report.error(QString("%1: not applied, nothing was sent").arg(file));
        return ExitUsage;
    }

    int code = ExitOk;
    std::optional<Session> s = OpenSession(ctx, code);
    if (!s) return code;
    return ApplyProfile(ctx, *s, parsed.entries, enterWait, verifyWait);
}

int ApplyProfile(Context& ctx, Session& s, const std::vector<profile::Entry>& entries,
                 std::optional<seconds> enterWait, std::optional<seconds> verifyWait) {
    int code = ExitOk;
    if (enterWait) {
        code = EnterSettings(ctx, s, enterWait);
        if (code != ExitOk) return code;
    }
    std::vector<ParamWrite> writes;
    for (const profile::Entry& e : entries)
        writes.push_back({e.parameter, e.words, ValueInUnit(*e.parameter, e.words)});
    if (writes.empty()) {
        ctx.report.line("The profile holds no parameters; nothing to write.");
        ctx.report.doc()["written"] = QJsonArray();
        ctx.report.doc()["not_written"] = QJsonArray();
        return ExitOk;
    }
    code = WriteParameters(ctx, s, writes);
    if (code != ExitOk) return code;
    ctx.report.line("New settings take effect when the device is powered up again.");
    if (!verifyWait) return ExitOk;

    code = WaitForRestart(ctx, s, entries.front(), *verifyWait);
    if (code != ExitOk) return code;
    std::vector<const params::Parameter*> wanted;
    for (const profile::Entry& e : entries) wanted.push_back(e.parameter);
    const auto values = ReadParameters(ctx, s, wanted, code);
    if (!values) return code;
    QJsonArray differences;
    for (const profile::Entry& e : entries) {
        const auto words = params::WordsOf(*e.parameter, *values);
        if (words && *words == e.words) continue;
        const params::Words held = words ? *words : params::Words{};
        const QString want = Text(params::FormatValue(*e.parameter, e.words).value);
        const QString got = Text(params::FormatValue(*e.parameter, held).value);
        ctx.report.line(QString("differs: %1 = %2 in the device, %3 in the profile")
                            .arg(Text(e.parameter->name), ValueInUnit(*e.parameter, held),
                                 ValueInUnit(*e.parameter, e.words)));
        differences.append(
            QJsonObject{{"name", Text(e.parameter->name)}, {"device", got}, {"profile", want}});
    }
    ctx.report.doc()["differences"] = differences;
    ctx.report.doc()["verified"] = differences.isEmpty();
    if (!differences.isEmpty()) {
        ctx.report.error(QString("%1 of %2 %3 from the profile")
                             .arg(differences.size())
                             .arg(Text(qm571::text::Count(static_cast<long long>(entries.size()),
                                                          "parameter", "parameters")))
                             .arg(differences.size() == 1 ? "differs" : "differ"));
        return ExitDevice;
    }
    ctx.report.line(
        entries.size() == 1
            ? QString("Verified: 1 parameter matches the profile.")
            : QString("Verified: all %1 parameters match the profile.").arg(entries.size()));
    return ExitOk;
}
