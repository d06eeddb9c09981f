/*
 * Keeps the run's change journal and reads it back. The state is a RunJournal that ctx.journal
 * shares. SetUpJournal fills it from the options, and CheckJournal tests it before anything is
 * sent. AskUnitForJournal reads the unit's hardware id once before the first write. RecordWrites
 * and RecordVerify add one record per profile entry through Append, which handles a failed append
 * as either a required or a best-effort journal. JournalExit turns missing records into the run's
 * exit code. CmdJournal lists records through filters, or checks their chain.
 */
#include "cli/cli_journal.h"

#include <QCommandLineParser>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTimeZone>

#include "cli/cli_context.h"
#include "cli/cli_params.h"
#include "protocol/registers.h"

namespace qm571 {

namespace {

// A value outside the four cases of the switch is recorded as not sent.
const char* FateName(unit::WriteFate fate) {
    switch (fate) {
        case unit::WriteFate::Written:
            return journal::kWritten;
        case unit::WriteFate::Refused:
            return journal::kRefused;
        case unit::WriteFate::Unanswered:
            return journal::kUnanswered;
        case unit::WriteFate::NotSent:
            return journal::kNotSent;
    }
    return journal::kNotSent;
}

// A value in the profile's words ("odd", "19200").
QString ProfileWords(const params::Parameter& p, std::span<const std::uint16_t> words) {
    return Text(params::FormatValue(p, words).value);
}

// Callers make sure ctx.journal is set. A required journal stays open after a failed append, so
// later records are still tried. The message carries the missing line's text, and `failed` later
// lets JournalExit change the exit code. A default journal is closed instead, so the early return
// above skips every later record and the warning is given only once.
void Append(Context& ctx, const journal::Change& change) {
    RunJournal& rj = *ctx.journal;
    if (!rj.journal) return;
    const journal::Appended a = rj.journal->append(change);
    if (a.ok()) return;
    if (rj.required) {
        ctx.report.message(
            QString("qm571ctl: cannot append to the journal %1: %2; the record "
                    "that is missing: %3")
                .arg(rj.journal->options().path, a.result.cause(), QString::fromUtf8(a.line)));
        rj.failed = true;
        return;
    }
    ctx.report.message(QString("qm571ctl: warning: cannot append to the journal %1: %2; this "
                               "run's changes are not recorded there")
                           .arg(rj.journal->options().path, a.result.cause()));
    rj.journal.reset();
}

// A time given to --since or --until: RFC 3339, or a date alone (its start),
// local time when no offset is given.
std::optional<QDateTime> ParseTime(const QString& text) {
    // The format with milliseconds is tried first, then the one without. Every result is turned
    // into UTC, so all three forms compare as instants.
    for (const Qt::DateFormat format : {Qt::ISODateWithMs, Qt::ISODate}) {
        QDateTime t = QDateTime::fromString(text.trimmed(), format);
        if (t.isValid()) return t.toUTC();
    }
    const QDate d = QDate::fromString(text.trimmed(), Qt::ISODate);
    // A date alone means the start of that day in local time.
    if (d.isValid()) return d.startOfDay().toUTC();
    return std::nullopt;
}

// A recorded port in the JournalPort form "COM3 (/dev/ttyUSB0)" is 19 characters long with " (" at
// index 4. That gives the name "COM3" and the path mid(6, 12), which is "/dev/ttyUSB0". "com3",
// "/dev/ttyUSB0" and the bare number "3" all match it. Names compare without case, and paths
// compare exactly.
bool PortMatches(const QString& recorded, const QString& wanted) {
    if (recorded.compare(wanted, Qt::CaseInsensitive) == 0) return true;
    // "COM3 (/dev/ttyUSB0)": by its name or by its path.
    const qsizetype open = recorded.indexOf(" (");
    if (open < 0 || !recorded.endsWith(')')) return false;
    const QString name = recorded.left(open);
    const QString path = recorded.mid(open + 2, recorded.size() - open - 3);
    static const QRegularExpression number("^[0-9]+$");
    return name.compare(wanted, Qt::CaseInsensitive) == 0 || path == wanted ||
           (number.match(wanted).hasMatch() &&
            name.compare("COM" + wanted, Qt::CaseInsensitive) == 0);
}

QString OrDash(const std::optional<QString>& s) {
    return s ? *s : QStringLiteral("-");
}

}  // namespace

// A RunJournal is made even when nothing will be recorded. Later code tests ctx.journal->journal,
// the inner optional, which stays empty for --no-journal and for commands other than set, apply
// and batch.
void SetUpJournal(Context& ctx, const QCommandLineParser& p, const QString& command) {
    ctx.journal = std::make_shared<RunJournal>();
    if (p.isSet("no-journal")) return;
    if (command != "set" && command != "apply" && command != "batch") return;
    journal::Options options;
    options.maxBytes = ctx.opts.journalMaxBytes;
    // A path given with --journal makes the journal required. The default path is best effort, and
    // its folder may be created.
    if (!ctx.opts.journal.isEmpty()) {
        options.path = ctx.opts.journal;
        ctx.journal->required = true;
    } else {
        options.path = journal::DefaultPath();
        options.makeFolder = true;
    }
    ctx.journal->journal.emplace(options, journal::Identity::Current("qm571ctl"));
}

// Runs its check once: after the first call it returns ExitOk without checking again. A required
// journal that fails stops the run with ExitFile before the port is opened. A default one is
// warned of and turned off.
int CheckJournal(Context& ctx) {
    if (!ctx.journal) return ExitOk;
    RunJournal& rj = *ctx.journal;
    if (!rj.journal || rj.checked) return ExitOk;
    rj.checked = true;
    const files::Result r = rj.journal->check();
    if (r.ok()) return ExitOk;
    if (rj.required) {
        ctx.report.error(QString("cannot append to the journal %1: %2; nothing was sent")
                             .arg(rj.journal->options().path, r.cause()));
        return ExitFile;
    }
    ctx.report.message(QString("qm571ctl: warning: cannot write the journal %1: %2; this run's "
                               "changes are not recorded there")
                           .arg(rj.journal->options().path, r.cause()));
    rj.journal.reset();
    return ExitOk;
}

// The hardware id stays empty when the unit gives no answer or an answer with no registers.
// Records then carry no unit.
void AskUnitForJournal(Context& ctx, Session& s) {
    if (!ctx.journal || !ctx.journal->journal || ctx.journal->idAsked) return;
    ctx.journal->idAsked = true;
    // One attempt: a unit that does not answer it is recorded as unknown,
    // and the run goes on as it would without a journal.
    const RtuResult r = s.master->attempt(
        *rtu::ReadRequest(static_cast<std::uint8_t>(ctx.opts.station), kRegHardwareId, 1),
        unit::AnswerAllowance(*s.master));
    if (r.outcome == RtuOutcome::Answered && !r.reply.registers.empty())
        ctx.journal->unit = r.reply.registers.front();
}

// When the name is empty or equals the path, only the path is given. Otherwise the form is "name
// (path)", which PortMatches splits again.
QString JournalPort(const Session& s) {
    return s.name == s.path || s.name.isEmpty() ? s.path : s.name + " (" + s.path + ")";
}

// Every entry gets a record, including those refused, left unanswered or never sent. WriteFates
// gives one fate per entry, in order.
void RecordWrites(Context& ctx, const QString& front, const QString& port, std::optional<int> unit,
                  std::span<const profile::Entry> entries, const unit::WriteOutcome& out) {
    if (!ctx.journal || !ctx.journal->journal) return;
    const auto fates = unit::WriteFates(out, entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        journal::Change c;
        c.front = front;
        c.port = port;
        c.unit = unit;
        c.parameter = Text(entries[i].parameter->name);
        c.value = ProfileWords(*entries[i].parameter, entries[i].words);
        c.outcome = FateName(fates[i]);
        c.profile = ctx.journal->profile;
        Append(ctx, c);
    }
}

// A parameter whose words are missing from the values read back has no value and is recorded as
// differing. Otherwise the words read back are compared with the entry's words.
void RecordVerify(Context& ctx, const QString& front, const QString& port, std::optional<int> unit,
                  std::span<const profile::Entry> entries, const params::RegisterValues& values) {
    if (!ctx.journal || !ctx.journal->journal) return;
    for (const profile::Entry& e : entries) {
        journal::Change c;
        c.front = front;
        c.port = port;
        c.unit = unit;
        c.parameter = Text(e.parameter->name);
        const auto words = params::WordsOf(*e.parameter, values);
        if (words) c.value = ProfileWords(*e.parameter, *words);
        c.outcome = words && *words == e.words ? journal::kVerified : journal::kDiffers;
        c.profile = ctx.journal->profile;
        c.event = journal::kEventVerify;
        Append(ctx, c);
    }
}

// Codes of 128 and above are interrupt exits (128 + the signal) and are kept as they are. `failed`
// is set only for a required journal, and that journal is never closed, so the path can still be
// read here.
int JournalExit(Context& ctx, int code) {
    if (!ctx.journal || !ctx.journal->failed || code >= 128) return code;
    ctx.report.error(QString("the journal %1 misses records of this run (see above)")
                         .arg(ctx.journal->journal->options().path));
    return ExitFile;
}

int CmdJournal(Context& ctx, const QCommandLineParser& p) {
    // With no FILE arguments, the files of the --journal path, or of the default path, are read
    // oldest first.
    QStringList files = p.positionalArguments();
    if (files.isEmpty())
        files = journal::FilesOldestFirst(ctx.opts.journal.isEmpty() ? journal::DefaultPath()
                                                                     : ctx.opts.journal);
    std::optional<int> unit;
    if (p.isSet("unit")) {
        bool ok = false;
        unit = p.value("unit").toInt(&ok);
        if (!ok || *unit < 0 || *unit > 65535)
            return UsageError(
                ctx, QString("--unit \"%1\": use a hardware id 0..65535").arg(p.value("unit")));
    }
    std::optional<QDateTime> since, until;
    // The same parsing and the same usage error serve both bounds. Each bound is written through
    // its pointer.
    for (const auto& [name, target] : {std::pair{"since", &since}, std::pair{"until", &until}}) {
        if (!p.isSet(name)) continue;
        *target = ParseTime(p.value(name));
        if (!*target)
            return UsageError(ctx, QString("--%1 \"%2\": use a time as 2026-12-14T08:00:00Z, "
                                           "2026-12-14T09:00:00+01:00 or a date 2026-12-14")
                                       .arg(name, p.value(name)));
    }
    const QString port = p.value("port");
    const QString parameter = p.value("parameter");

    // A read error is a usage failure (exit 2). A broken chain gives ExitDevice, the status help
    // describes as "verify found differences". Notes about the files and a torn last line are said
    // on standard error and are not errors.
    if (p.isSet("verify")) {
        const journal::Verdict v = journal::Verify(files);
        ctx.report.doc()["files"] = QJsonArray::fromStringList(files);
        if (!v.readError.isEmpty()) {
            ctx.report.error("cannot read " + v.readError);
            return ExitUsage;
        }
        ctx.report.doc()["records"] = v.records;
        ctx.report.doc()["whole"] = v.whole;
        ctx.report.doc()["problem"] = v.problem.isEmpty() ? QJsonValue() : QJsonValue(v.problem);
        ctx.report.doc()["torn"] = v.tornLast.isEmpty() ? QJsonValue() : QJsonValue(v.tornLast);
        if (!v.note.isEmpty()) ctx.report.message("qm571ctl: note: " + v.note);
        if (!v.tornLast.isEmpty()) ctx.report.message("qm571ctl: note: " + v.tornLast);
        if (!v.whole) {
            ctx.report.error("the chain is broken: " + v.problem);
            return ExitDevice;
        }
        ctx.report.line(QString("The chain is whole: %1 record%2 in %3 file%4.")
                            .arg(v.records)
                            .arg(v.records == 1 ? "" : "s")
                            .arg(files.size())
                            .arg(files.size() == 1 ? "" : "s"));
        return ExitOk;
    }

    // Newest first is for the window's history; here the records come in
    // the order they were made, as a log reads.
    QJsonArray records;
    QString error;
    const bool json = ctx.report.json();
    // Returning true keeps the reading going, so a filtered-out line just skips that record. Lines
    // that hold no record are skipped as well. When --since or --until is given, a record whose
    // time cannot be parsed is left out.
    const bool read = journal::ReadLines(
        files,
        [&](const journal::ReadLine& l) {
            if (!l.record) return true;
            const journal::Record& r = *l.record;
            if (unit && r.unit != unit) return true;
            if (!port.isEmpty() && !PortMatches(r.port, port)) return true;
            if (!parameter.isEmpty() && r.parameter != parameter) return true;
            if (since || until) {
                const QDateTime t = QDateTime::fromString(r.time, Qt::ISODateWithMs);
                if (!t.isValid() || (since && t < *since) || (until && t > *until)) return true;
            }
            // JSON output keeps each record's own line as an object. Text output gives one row per
            // record, showing the previous value and the new one, with "-" for a missing one.
            if (json) {
                records.append(QJsonDocument::fromJson(l.text).object());
                return true;
            }
            const QString what =
                r.event.isEmpty() ? r.parameter : (r.event + ' ' + r.parameter).trimmed();
            ctx.report.row({r.time, r.user, r.front, r.port,
                            r.unit ? QString::number(*r.unit) : QStringLiteral("-"), what,
                            OrDash(r.previous) + " \u2192 " + OrDash(r.value), r.outcome});
            return true;
        },
        &error);
    ctx.report.doc()["records"] = records;
    if (!read) {
        ctx.report.error("cannot read " + error);
        return ExitUsage;
    }
    return ExitOk;
}

}  // namespace qm571
