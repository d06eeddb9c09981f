// The commands that work with profile files: dump and apply.
#include "cli/cli_profile.h"

#include <QCommandLineParser>
#include <QDateTime>
#include <QFileInfo>
#include <QJsonArray>

#include "cli/cli_journal.h"
#include "cli/cli_params.h"
#include "files/fifo.h"
#include "files/files.h"
#include "modbus/unit_ops.h"
#include "plant/profile_file.h"
#include "protocol/plain_text.h"
#include "protocol/profile.h"

namespace qm571 {

using namespace std::chrono;

namespace {

// Waits until the device has been powered off and on. Until then it is still
// in settings mode and takes a write of the profile's first value again (the
// value it already holds pending, so nothing changes); once restarted it
// refuses that write with exception 04. No answer means it is off or still
// starting. Exit code.
int WaitForRestart(Context& ctx, Session& s, const profile::Entry& first, seconds wait) {
    const auto probe =
        qm571::unit::RestartProbe(static_cast<std::uint8_t>(ctx.opts.station), first);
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
        qm571::unit::EndsRestartWait);
    if (last && last->outcome == RtuOutcome::WriteFailed)
        return ReportFailure(ctx, *last, "waiting for the restart", true);
    if (last) return ExitOk;
    if (Interrupted(ctx)) return InterruptExit(ctx);
    ctx.report.error(QString("the device did not restart within %1 s: it is still in settings "
                             "mode or does not answer; nothing was verified")
                         .arg(wait.count()));
    return ExitNoAnswer;
}

}  // namespace

namespace {

// The message of a dump's file that cannot be written; ExitFile.
int CannotWriteDump(Context& ctx, const QString& file, const files::Writer& out,
                    const files::Result& r) {
    const QString why = r.refusal == files::Refusal::Exists
                            ? QStringLiteral("it exists, and --no-clobber leaves it as it is")
                            : r.cause();
    ctx.report.error(
        QString("cannot write %1: %2%3")
            .arg(file, why, out.replaces() ? "; the old file is left as it was" : QString()));
    return ExitFile;
}

// The profile text of what was read from the unit: each parameter read, one
// that apply cannot write again saved as a comment (and said so); the JSON
// document's "parameters" and "skipped". `saved`: how many apply writes.
std::string DumpText(Context& ctx, const Session& s,
                     const std::vector<const params::Parameter*>& wanted,
                     const params::RegisterValues& values, long long& saved) {
    const params::Parameter* id = &params::HardwareIdParameter();
    std::optional<std::uint16_t> hardwareId;
    if (const auto words = params::WordsOf(*id, values)) hardwareId = words->front();
    const profile::Header header =
        plant::DumpHeader(QStringLiteral("qm571ctl"), QDateTime::currentDateTimeUtc(),
                          plant::PortInHeader(s.name, s.path), hardwareId);
    std::vector<profile::Held> held;
    QJsonArray list, skipped;
    for (const params::Parameter* param : wanted) {
        const auto words = params::WordsOf(*param, values);
        if (!words || param == id) continue;
        held.push_back({param, *words});
        list.append(DisplayJson(*param, params::FormatValue(*param, *words)));
        if (const auto why = params::WhyNotWritable(*param, *words)) {
            const QString reason = Text(params::NotWritableText(*why, *param, *words));
            skipped.append(QJsonObject{{"name", Text(param->name)}, {"reason", reason}});
            ctx.report.message(Text(param->name) +
                               " is saved as a comment, so apply leaves it alone: " + reason);
        }
    }
    ctx.report.doc()["parameters"] = list;
    ctx.report.doc()["skipped"] = skipped;
    saved = static_cast<long long>(held.size()) - skipped.size();
    return profile::Format(header, held);
}

// Writes the dump's text to standard output (no FILE), a FIFO or the file
// `out` prepared. Exit code.
int DeliverDump(Context& ctx, const QString& file, files::Writer& out, const std::string& text,
                long long saved) {
    if (file.isEmpty()) {
        if (ctx.report.json()) {
            ctx.report.doc()["profile"] = Text(text);
            return ExitOk;
        }
        ctx.io.out(Text(text));
        if (const QString why = ctx.io.outError ? ctx.io.outError() : QString(); !why.isEmpty()) {
            ctx.report.error("cannot write the profile to standard output: " + why);
            return ExitFile;
        }
        return ExitOk;
    }
    const QByteArray bytes(text.data(), static_cast<qsizetype>(text.size()));
    if (files::IsFifo(file)) {
        // A FIFO is waited for a bounded time, and a signal ends the wait.
        if (const QString why = files::WriteFifo(file, bytes, [&] { return Interrupted(ctx); });
            !why.isEmpty()) {
            if (Interrupted(ctx)) return InterruptExit(ctx);
            ctx.report.error(QString("cannot write %1: %2").arg(file, why));
            return ExitFile;
        }
    } else if (const files::Result r = out.commit(bytes); !r.ok()) {
        return CannotWriteDump(ctx, file, out, r);
    }
    ctx.report.doc()["replaced"] = out.replaces();
    // Replacing a file is what a technician asked for, but on a terminal it
    // is said, so that a mistyped name does not go unnoticed.
    if (out.replaces() && ctx.io.stderrTerminal)
        ctx.report.message(
            QString("qm571ctl: replaced the old %1 (--no-clobber keeps it)").arg(file));
    ctx.report.line(QString("Profile of %1 written to %2")
                        .arg(Text(qm571::text::Count(saved, "parameter", "parameters")))
                        .arg(file));
    return ExitOk;
}

}  // namespace

int CmdDump(Context& ctx, const QCommandLineParser& p) {
    const QStringList args = p.positionalArguments();
    if (args.size() > 1) return UsageError(ctx, "dump takes at most one FILE");
    // No FILE or "-": standard output.
    const QString file = args.isEmpty() || args.first() == "-" ? QString() : args.first();
    ctx.report.doc()["file"] = file.isEmpty() ? QJsonValue() : QJsonValue(file);
    // The path is checked before anything is sent, so one that cannot be
    // written costs no time on the line; the file itself is made once the
    // unit has been read.
    // A profile replaces an old one only whole (see files.h); with
    // no-clobber it never replaces anything.
    files::Writer out(file, {.noClobber = p.isSet("no-clobber")});
    if (!file.isEmpty()) {
        if (const files::Result r = out.prepare(); !r.ok())
            return CannotWriteDump(ctx, file, out, r);
    }

    std::vector<const params::Parameter*> wanted;
    for (const params::Parameter& param : params::AllParameters())
        if (param.writable) wanted.push_back(&param);
    wanted.push_back(&params::HardwareIdParameter());

    int code = ExitOk;
    std::optional<Session> s = OpenSession(ctx, code);
    if (!s) return code;
    const auto values = ReadParameters(ctx, *s, wanted, code);
    if (!values) return code;
    long long saved = 0;
    const std::string text = DumpText(ctx, *s, wanted, *values, saved);
    if (Interrupted(ctx)) return InterruptExit(ctx);
    return DeliverDump(ctx, file, out, text, saved);
}

int CmdApply(Context& ctx, const QCommandLineParser& p) {
    const QStringList args = p.positionalArguments();
    if (args.size() != 1)
        return UsageError(
            ctx, args.isEmpty() ? "apply needs a profile FILE" : "apply takes one profile FILE");
    const QString file = args.first();
    std::optional<seconds> enterWait, verifyWait;
    for (const auto& [option, target] :
         {std::pair{"enter-wait", &enterWait}, std::pair{"verify", &verifyWait}}) {
        if (!p.isSet(option)) continue;
        const auto sec = ParseSeconds(p.value(option));
        if (!sec)
            return UsageError(
                ctx,
                QString("--%1 \"%2\": use whole seconds 1..86400").arg(option, p.value(option)));
        *target = seconds(*sec);
    }

    std::vector<profile::Entry> entries;
    if (const int code = LoadProfile(ctx, file, entries); code != ExitOk) return code;
    QJsonArray all;
    for (const profile::Entry& e : entries) all.append(Text(e.parameter->name));
    ctx.report.doc()["not_sent"] = all;
    if (const int code = CheckJournal(ctx); code != ExitOk) return code;
    if (ctx.journal) ctx.journal->profile = QFileInfo(file).absoluteFilePath();

    int code = ExitOk;
    std::optional<Session> s = OpenSession(ctx, code);
    if (!s) return code;
    return ApplyProfile(ctx, *s, entries, enterWait, verifyWait);
}

QString WriteFileWhole(const QString& file, const QByteArray& data,
                       const std::function<bool()>& stop) {
    if (files::IsFifo(file)) return files::WriteFifo(file, data, stop);
    const files::Result written = files::WriteFile(file, data);
    return written.ok() ? QString() : written.cause();
}

int LoadProfile(Context& ctx, const QString& file, std::vector<profile::Entry>& entries) {
    // A FIFO's writer is waited for a bounded time, and a signal ends the
    // wait; a device or a folder is refused before it is opened or waited on.
    const plant::LoadedProfile loaded =
        plant::LoadProfile(file, {.fifo = true, .stop = [&] { return Interrupted(ctx); }});
    using Failure = plant::LoadedProfile::Failure;
    switch (loaded.failure) {
        case Failure::None:
            break;
        case Failure::Interrupted:
            return InterruptExit(ctx);
        case Failure::TooLarge:
            ctx.report.error(
                QString("%1: not applied: larger than 1 MiB, which no profile is").arg(file));
            return ExitUsage;
        case Failure::Unreadable:
            ctx.report.error(QString("cannot read %1: %2").arg(file, loaded.why));
            return ExitUsage;
        case Failure::Errors: {
            QJsonArray errors;
            for (const profile::Error& e : loaded.errors) {
                ctx.report.message(Text(e.Text()));
                errors.append(Text(e.Text()));
            }
            ctx.report.doc()["profile_errors"] = errors;
            ctx.report.error(QString("%1: not applied, nothing was sent").arg(file));
            return ExitUsage;
        }
    }
    // In a batch loop a truncated or emptied file must not pass as a
    // configured unit.
    if (loaded.entries.empty()) {
        ctx.report.error(
            QString("%1 holds no parameters: not applied, nothing was sent").arg(file));
        return ExitUsage;
    }
    entries = loaded.entries;
    return ExitOk;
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
        ctx.report.error("the profile holds no parameters: nothing was written");
        return ExitUsage;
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
    RecordVerify(ctx, journal::kFrontCli, JournalPort(s),
                 ctx.journal ? ctx.journal->unit : std::nullopt, entries, *values);
    QJsonArray differences;
    for (const qm571::unit::Difference& d : qm571::unit::Differences(entries, *values)) {
        const params::Words held = d.device.value_or(params::Words{});
        const QString want = Text(params::FormatValue(*d.parameter, d.profile).value);
        const QString got = Text(params::FormatValue(*d.parameter, held).value);
        ctx.report.line(QString("differs: %1 = %2 in the device, %3 in the profile")
                            .arg(Text(d.parameter->name), ValueInUnit(*d.parameter, held),
                                 ValueInUnit(*d.parameter, d.profile)));
        differences.append(
            QJsonObject{{"name", Text(d.parameter->name)}, {"device", got}, {"profile", want}});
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

}  // namespace qm571
