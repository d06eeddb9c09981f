// batch: configures unit after unit on one port without a keypress. Each
// unit is the enter, apply and verify of the other commands, run one after
// the other; the batch adds the waiting for a unit to arrive and to leave,
// and one report row per unit.
#include "cli_batch.h"

#include <QCommandLineParser>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <map>

#include "cli_params.h"
#include "cli_profile.h"
#include "cli_report.h"
#include "profile.h"

namespace params = qm571::params;
namespace profile = qm571::profile;
namespace rtu = qm571::rtu;
using namespace std::chrono;

namespace {

// How long a unit must stay silent to count as gone: longer than a refused
// or slow answer, short enough not to keep the technician waiting.
constexpr microseconds kGoneAfter = 1s;
// The waits for a unit to arrive and to leave have no end of their own; they
// run in slices of this length so that EveryHalfSecond's deadline never
// matters.
constexpr microseconds kSlice = 1h;

const QStringList kResults{"ok", "differs", "write-refused", "lost", "interrupted"};
const QStringList kFixedColumns{"seq", "time", "port", "hardware_id", "result", "differs"};

struct UnitRecord {
    long long seq = 0;
    QString time;
    std::optional<std::uint16_t> hardwareId;
    QString result;
    QStringList differs;
    std::map<QString, QString> readBack;  // profile parameter -> value read back
};

QString Counts(const std::map<QString, int>& counts) {
    QStringList parts;
    for (const QString& result : kResults)
        if (const auto it = counts.find(result); it != counts.end() && it->second > 0)
            parts << QString("%1 %2").arg(it->second).arg(result);
    return parts.isEmpty() ? QString("none yet") : parts.join(", ");
}

// Local time with its offset from UTC, "2026-12-13T21:40:05+01:00".
QString LocalTimestamp() {
    const QDateTime now = QDateTime::currentDateTime();
    QString text = now.toOffsetFromUtc(now.offsetFromUtc()).toString(Qt::ISODate);
    // Qt writes UTC itself as "Z"; every row carries its offset the same way.
    if (text.endsWith(QLatin1Char('Z'))) text.replace(text.size() - 1, 1, QStringLiteral("+00:00"));
    return text;
}

}  // namespace

int CmdBatch(Context& ctx, const QCommandLineParser& p) {
    const QStringList args = p.positionalArguments();
    if (args.size() != 1)
        return UsageError(
            ctx, args.isEmpty() ? "batch needs a profile FILE" : "batch takes one profile FILE");
    if (!p.isSet("report") || p.value("report").isEmpty())
        return UsageError(ctx, "batch needs --report FILE, the CSV file that records every unit");
    const QString reportPath = p.value("report");
    std::optional<long long> units;
    if (p.isSet("units")) {
        bool ok = false;
        const long long n = p.value("units").toLongLong(&ok);
        if (!ok || n < 1 || n > 1000000)
            return UsageError(
                ctx,
                QString("--units \"%1\": use a whole number 1..1000000").arg(p.value("units")));
        units = n;
    }
    seconds verifyWait = 60s;
    if (p.isSet("verify-wait")) {
        const auto sec = ParseSeconds(p.value("verify-wait"));
        if (!sec)
            return UsageError(ctx, QString("--verify-wait \"%1\": use whole seconds 1..86400")
                                       .arg(p.value("verify-wait")));
        verifyWait = seconds(*sec);
    }

    std::vector<profile::Entry> entries;
    if (const int code = LoadProfile(ctx, args.first(), entries); code != ExitOk) return code;

    // The report is opened before the port: another profile's report is
    // refused before any unit is touched.
    QStringList header = kFixedColumns;
    for (const profile::Entry& e : entries) header << Text(e.parameter->name);
    QString why;
    const auto report = report::CsvReport::Open(reportPath, header, &why);
    if (!report) {
        ctx.report.error(why);
        return ExitUsage;
    }
    ctx.report.doc()["report"] = reportPath;

    int code = ExitOk;
    std::optional<Session> s = OpenSession(ctx, code);
    if (!s) return code;
    const params::Parameter* idParam = params::FindParameter("device.hardware_id");
    const std::uint8_t station = static_cast<std::uint8_t>(ctx.opts.station);
    const rtu::Request enter = params::EnterSettingsRequest(station);
    const std::vector<const params::Parameter*> idOnly{idParam};
    const auto probe = params::ReadRequests(station, idOnly);

    std::map<QString, int> counts;
    long long done = 0;
    long long seq = report->rows();
    bool allOk = true;
    const bool terminal = ctx.io.stderrTerminal;

    // The summary: standard output's last line, also on an interrupt.
    const auto finish = [&](int exitCode) {
        QJsonObject countsJson;
        for (const QString& result : kResults) countsJson[result] = counts[result];
        ctx.report.doc()["units"] = done;
        ctx.report.doc()["counts"] = countsJson;
        ctx.report.line(QString("Batch ended after %1 unit%2: %3. Report: %4")
                            .arg(done)
                            .arg(done == 1 ? "" : "s")
                            .arg(Counts(counts), reportPath));
        return exitCode;
    };

    while (!units || done < *units) {
        // 1. A unit that takes the enter-settings request.
        bool toldRefused = false;
        std::optional<RtuResult> entered;
        while (!entered && !Interrupted(ctx)) {
            entered = EveryHalfSecond(
                ctx, *s, enter, kSlice,
                [&](long long) {
                    return QString(
                               "Unit %1: waiting for a unit on %2, connect it and switch it "
                               "on (%3)")
                        .arg(seq + 1)
                        .arg(s->name, Counts(counts));
                },
                [&](const RtuResult& r) {
                    if (r.outcome == RtuOutcome::Exception && r.reply.exceptionCode == 4) {
                        if (!toldRefused)
                            ctx.report.message(
                                "A unit answers but refuses settings mode: it was switched on "
                                "more than two seconds ago. Switch the unit off and on again.");
                        toldRefused = true;
                    } else if (r.outcome == RtuOutcome::NoAnswer) {
                        toldRefused = false;
                    }
                    return r.ok() || r.outcome == RtuOutcome::WriteFailed;
                });
        }
        if (!entered) return finish(InterruptExit(ctx));
        if (entered->outcome == RtuOutcome::WriteFailed)
            return finish(ReportFailure(ctx, *entered, "waiting for a unit", true));

        // 2, 3. The unit in hand: its id, then apply with verify, as apply
        // does it, reporting into a document of its own.
        UnitRecord unit;
        unit.seq = ++seq;
        unit.time = LocalTimestamp();
        ctx.report.message(QString("Unit %1: in settings mode, writing the profile").arg(unit.seq));
        CliIo unitIo = ctx.io;
        unitIo.out = [](const QString&) {};
        Context unitCtx{unitIo, ctx.opts, Report(unitIo, true, "apply"), ctx.started};
        // The outcome is read from the unit's document, not its exit code.
        int unitCode = ExitOk;
        if (const auto id = ReadParameters(unitCtx, *s, idOnly, unitCode)) {
            if (const auto words = params::WordsOf(*idParam, *id)) unit.hardwareId = words->front();
            ApplyProfile(unitCtx, *s, entries, std::nullopt, verifyWait);
        }
        const QJsonObject doc = unitCtx.report.doc();
        // An interrupt the unit's run has already told of is not told twice.
        if (doc.contains("interrupted")) {
            ctx.report.doc()["interrupted"] = doc["interrupted"];
            ctx.report.doc()["error"] = doc["error"];
        }
        if (Interrupted(ctx)) {
            unit.result = "interrupted";
        } else if (doc.contains("verified")) {
            unit.result = doc["verified"].toBool() ? "ok" : "differs";
        } else if (!doc["refused"].toArray().isEmpty()) {
            unit.result = "write-refused";
        } else {
            unit.result = "lost";
        }
        if (doc.contains("verified")) {
            std::map<QString, QString> differing;
            for (const QJsonValue& d : doc["differences"].toArray()) {
                unit.differs << d["name"].toString();
                differing[d["name"].toString()] = d["device"].toString();
            }
            for (const profile::Entry& e : entries) {
                const QString name = Text(e.parameter->name);
                const auto it = differing.find(name);
                unit.readBack[name] = it != differing.end()
                                          ? it->second
                                          : Text(params::FormatValue(*e.parameter, e.words).value);
            }
        }

        // 4. The row, on the disk before anything else happens.
        QStringList row{QString::number(unit.seq),
                        unit.time,
                        s->name,
                        unit.hardwareId ? QString::number(*unit.hardwareId) : QString(),
                        unit.result,
                        unit.differs.join(' ')};
        for (const profile::Entry& e : entries) row << unit.readBack[Text(e.parameter->name)];
        if (!report->Append(row, &why)) {
            ctx.report.error(why + QString("; unit %1 (%2) is not recorded, the batch stops")
                                       .arg(unit.seq)
                                       .arg(unit.result));
            return finish(ExitFile);
        }
        ++done;
        ++counts[unit.result];
        allOk = allOk && unit.result == "ok";

        // 6. Tell the line.
        if (ctx.report.json()) {
            QJsonObject values;
            for (const auto& [name, value] : unit.readBack) values[name] = value;
            const QJsonObject line{{"type", "unit"},
                                   {"seq", unit.seq},
                                   {"time", unit.time},
                                   {"port", s->name},
                                   {"hardware_id", unit.hardwareId ? QJsonValue(*unit.hardwareId)
                                                                   : QJsonValue(QJsonValue::Null)},
                                   {"result", unit.result},
                                   {"differs", QJsonArray::fromStringList(unit.differs)},
                                   {"values", values}};
            ctx.io.out(QString::fromUtf8(QJsonDocument(line).toJson(QJsonDocument::Compact)) +
                       "\n");
        }
        const QString idText =
            unit.hardwareId ? QString(" (hardware id %1)").arg(*unit.hardwareId) : QString();
        const QString status =
            unit.result == "ok"
                ? QString("Unit %1%2: OK").arg(unit.seq).arg(idText)
                : QString("Unit %1%2: FAILED, %3%4")
                      .arg(unit.seq)
                      .arg(idText, unit.result,
                           unit.differs.isEmpty() ? QString()
                                                  : " (" + unit.differs.join(", ") + ")");
        ctx.report.line(QString("%1; %2").arg(status, Counts(counts)));
        if (terminal) ctx.io.err(unit.result == "ok" ? "\a" : "\a\a");
        if (unit.result == "interrupted") return finish(InterruptExit(ctx));
        if (units && done >= *units) break;

        // 5. Wait for the unit to leave: silence for kGoneAfter. A unit that
        // stays connected keeps answering and is not taken again.
        ctx.report.message(
            QString("Unit %1: done; switch it off and connect the next one").arg(unit.seq));
        bool gone = false;
        while (!gone && !Interrupted(ctx)) {
            microseconds lastHeard = s->line->now();
            const auto last = EveryHalfSecond(
                ctx, *s, probe.front(), kSlice,
                [&](long long) {
                    return QString("Unit %1 done: switch it off and connect the next one (%2)")
                        .arg(unit.seq)
                        .arg(Counts(counts));
                },
                [&](const RtuResult& r) {
                    if (r.outcome == RtuOutcome::WriteFailed) return true;
                    if (r.outcome != RtuOutcome::NoAnswer) lastHeard = s->line->now();
                    return s->line->now() - lastHeard >= kGoneAfter;
                });
            if (last && last->outcome == RtuOutcome::WriteFailed)
                return finish(ReportFailure(ctx, *last, "waiting for the unit to leave", false));
            gone = last.has_value();
        }
        if (!gone) return finish(InterruptExit(ctx));
        ctx.report.message("The unit is gone; waiting for the next one");
    }
    return finish(allOk ? ExitOk : ExitDevice);
}
