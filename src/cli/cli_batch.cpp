// batch: configures unit after unit on one port without a keypress. Each
// unit is the enter, apply and verify of the other commands, run one after
// the other; the batch adds the waiting for a unit to arrive and to leave,
// and one report row per unit.
#include "cli/cli_batch.h"

#include <QCommandLineParser>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <optional>
#include <utility>

#include "cli/cli_journal.h"
#include "cli/cli_params.h"
#include "cli/cli_profile.h"
#include "modbus/batch.h"
#include "modbus/batch_report.h"
#include "protocol/plain_text.h"
#include "protocol/profile.h"

namespace qm571 {

using namespace std::chrono;

namespace {

// Builds the running count from the batch's per-result tallies, in the order of batch::kResults
// and skipping any result at zero. Tallies of 3 and 1 for two results give "3 <name>, 1 <name>";
// with nothing counted yet the text is "none yet".
QString Counts(const qm571::batch::Batch& b) {
    QStringList parts;
    for (const batch::Result result : batch::kResults)
        if (const auto it = b.counts().find(result); it != b.counts().end() && it->second > 0)
            parts << QString("%1 %2").arg(it->second).arg(batch::ResultName(result));
    return parts.isEmpty() ? QString("none yet") : parts.join(", ");
}

// The registers of a read request and the parameters they hold, as get names
// a read that failed.
QString ReadWhat(const rtu::Request& req, const std::vector<const params::Parameter*>& wanted) {
    // A parameter is named when its registers overlap the request's. A request at 10 for 4
    // registers covers 10..13, so a parameter at 12 with 2 registers is named (12 < 14 and 14 >
    // 10), but one at 14 is not. Null pointers are skipped, and a name is listed only once.
    QStringList held;
    for (const params::Parameter* p : wanted)
        if (p && p->address < req.address + req.count &&
            p->address + p->registerCount > req.address && !held.contains(Text(p->name)))
            held << Text(p->name);
    // The last register is address + count - 1, so address 10 with count 4 prints "10..13".
    return QString("reading registers %1..%2 (%3)")
        .arg(req.address)
        .arg(req.address + req.count - 1)
        .arg(held.join(", "));
}

// What qm571ctl says of each step: the lines of enter, apply and verify on
// standard error, a progress line on a terminal, and per unit a status line
// (a JSON line with --json) with the running count.
class CliBatchObserver final : public batch::Observer {
public:
    // Holds references only: the context, the session and the profile entries must outlive the
    // observer. RunBatch keeps all of them alive for the whole run.
    CliBatchObserver(Context& ctx, const Session& s, const std::vector<profile::Entry>& entries,
                     seconds verifyWait)
        : ctx_(ctx), s_(s), entries_(entries), verifyWait_(verifyWait) {}
    // Must be called before the batch runs, because waitTick and unitDone dereference batch_
    // through Counts. RunBatch attaches it right after constructing the Batch and before run().
    void attach(const batch::Batch& b) { batch_ = &b; }

    void reconnecting(const std::string& why) override { ReportReconnecting(ctx_, s_, why); }
    void reconnected() override { ReportReconnected(ctx_, s_); }

    // The progress line is ended first so that each message starts on a line of its own. previous_
    // keeps the state before this one and is empty before the first call, which is how
    // WaitingForUnit tells a unit that left from a unit that never arrived.
    void stateChanged(batch::State state, long long seq) override {
        ctx_.report.endProgress();
        const std::optional<batch::State> previous = std::exchange(previous_, state);
        switch (state) {
            case batch::State::WaitingForUnit:
                // Also after a refusing unit fell silent: only a unit that
                // was done (or met again) has left.
                if (previous == batch::State::WaitingToLeave || previous == batch::State::UnitAgain)
                    ctx_.report.message("The unit is gone; waiting for the next one");
                break;
            case batch::State::SwitchOffAndOn:
                ctx_.report.message(
                    "A unit answers but refuses settings mode: it was switched on "
                    "more than two seconds ago. Switch the unit off and on again.");
                break;
            case batch::State::UnitAgain:
                break;  // said by unitAgain()
            case batch::State::Writing:
                // The unit's failures are reported into a document of its own:
                // the batch's JSON keeps only the interrupt as its error.
                unitCtx_.emplace(unitIo(), ctx_.opts, Report(unitIo_, true, "apply"), ctx_.started);
                ctx_.report.message(
                    QString("Unit %1: in settings mode, writing the profile").arg(seq));
                break;
            case batch::State::WaitingForRestart:
                ctx_.report.message(
                    QString(
                        "Power the device off and on now; waiting up to %1 s for it to restart.")
                        .arg(verifyWait_.count()));
                break;
            case batch::State::ReadingBack:
                break;
            case batch::State::WaitingToLeave:
                ctx_.report.message(
                    QString("Unit %1: done; switch it off and connect the next one").arg(seq));
                break;
        }
    }

    // Redrawn on every tick as a progress line. Any state other than the three named ones falls
    // through to the waiting-for-a-unit text, which shows the unit's seq, the port and the running
    // count.
    void waitTick(batch::State state, long long seq, long long secondsLeft) override {
        QString text;
        if (state == batch::State::WaitingForRestart)
            text = QString("Waiting for the device on %1 to restart (%2 s left)")
                       .arg(s_.name)
                       .arg(secondsLeft);
        else if (state == batch::State::WaitingToLeave)
            text = QString("Unit %1 done: switch it off and connect the next one (%2)")
                       .arg(seq)
                       .arg(Counts(*batch_));
        else if (state == batch::State::UnitAgain)
            text = QString("Unit %1 again: switch it off and on, or connect the next one (%2)")
                       .arg(seq)
                       .arg(Counts(*batch_));
        else
            text = QString("Unit %1: waiting for a unit on %2, connect it and switch it on (%3)")
                       .arg(seq)
                       .arg(s_.name, Counts(*batch_));
        // The progress line stays until stateChanged, stepFailed, unitAgain or unitDone ends it
        // with endProgress.
        ctx_.report.progress(text, true);
    }

    // Reports into the unit's context, not the batch's. Only the Restart case and writeFailed
    // handle a null result, where a null result means no answer arrived in time. ReadId and
    // ReadBack dereference both the result and the request.
    void stepFailed(batch::Step step, const batch::Unit& unit, const RtuResult* r,
                    const rtu::Request* request) override {
        ctx_.report.endProgress();
        Context& uc = *unitCtx_;
        switch (step) {
            case batch::Step::ReadId:
                // Only the hardware id parameter is offered, so the message names it when the
                // failed read covers its register.
                ReportFailure(uc, *r, ReadWhat(*request, {&params::HardwareIdParameter()}), false);
                break;
            case batch::Step::Write:
                writeFailed(uc, unit, r);
                break;
            case batch::Step::Restart:
                if (r)
                    ReportFailure(uc, *r, "waiting for the restart", true);
                else
                    uc.report.error(QString("the device did not restart within %1 s: it is still "
                                            "in settings mode or does not answer; nothing was "
                                            "verified")
                                        .arg(verifyWait_.count()));
                break;
            case batch::Step::ReadBack: {
                // Every profile parameter is offered, so the message lists exactly those whose
                // registers the failed read-back request covered.
                std::vector<const params::Parameter*> wanted;
                for (const profile::Entry& e : entries_) wanted.push_back(e.parameter);
                ReportFailure(uc, *r, ReadWhat(*request, wanted), false);
                break;
            }
        }
    }

    void unitAgain(const batch::Unit& recorded) override {
        ctx_.report.endProgress();
        // A unit without a recorded hardware id prints 0 here.
        ctx_.report.message(
            QString("The unit with hardware id %1 was recorded as unit %2 (%3) and has not been "
                    "switched off and on since: it is not configured again. Switch it off and on "
                    "to configure it again, or connect the next one.")
                .arg(recorded.hardwareId.value_or(0))
                .arg(recorded.seq)
                .arg(batch::ResultName(recorded.result)));
    }

    void unitWritten(const batch::Unit& unit) override {
        // Called once the unit's writes are done, so the journal gets them even when verification
        // later fails. The hardware id is passed on only when the unit reported one.
        RecordWrites(ctx_, journal::kFrontBatch, JournalPort(s_),
                     unit.hardwareId ? std::optional<int>(*unit.hardwareId) : std::nullopt,
                     entries_, unit.write);
    }

    void unitDone(const batch::Unit& unit) override {
        ctx_.report.endProgress();
        // Verification is journalled only when a read-back exists; a unit that failed before
        // read-back has nothing to record.
        if (unit.readBack)
            RecordVerify(ctx_, journal::kFrontBatch, JournalPort(s_),
                         unit.hardwareId ? std::optional<int>(*unit.hardwareId) : std::nullopt,
                         entries_, *unit.readBack);
        // Only a unit that differs gets this error. With 2 differences the verb is "differ"; with
        // 1 it is "differs".
        if (unit.result == batch::Result::Differs)
            unitCtx_->report.error(
                QString("%1 of %2 %3 from the profile")
                    .arg(unit.differences.size())
                    .arg(Text(qm571::text::Count(static_cast<long long>(entries_.size()),
                                                 "parameter", "parameters")))
                    .arg(unit.differences.size() == 1 ? "differs" : "differ"));
        const QString result = batch::ResultName(unit.result);
        QStringList differs;
        for (const qm571::unit::Difference& d : unit.differences)
            differs << Text(d.parameter->name);
        if (ctx_.report.json()) {
            // Typed as get --json types them: numbers as numbers, list
            // entries as their text.
            QJsonObject values;
            // Without a read-back the loop does not run and values stays empty. A parameter whose
            // words are not in the read-back gets a null value.
            for (std::size_t i = 0; i < entries_.size() && unit.readBack; ++i) {
                const params::Parameter& param = *entries_[i].parameter;
                const auto words = params::WordsOf(param, *unit.readBack);
                values[Text(param.name)] =
                    words ? DisplayJson(param, params::FormatValue(param, *words))["value"]
                          : QJsonValue();
            }
            // One compact JSON line per unit goes to standard output. hardware_id is null when the
            // unit gave none, and differs lists the parameter names.
            const QJsonObject line{{"type", "unit"},
                                   {"seq", unit.seq},
                                   {"time", unit.time},
                                   {"port", s_.name},
                                   {"hardware_id", unit.hardwareId ? QJsonValue(*unit.hardwareId)
                                                                   : QJsonValue(QJsonValue::Null)},
                                   {"result", result},
                                   {"differs", QJsonArray::fromStringList(differs)},
                                   {"values", values}};
            ctx_.io.out(QString::fromUtf8(QJsonDocument(line).toJson(QJsonDocument::Compact)) +
                        "\n");
        }
        const QString idText =
            unit.hardwareId ? QString(" (hardware id %1)").arg(*unit.hardwareId) : QString();
        // With seq 7, hardware id 42 and result Ok this reads "Unit 7 (hardware id 42): OK". A
        // failure appends the result name and, if there are differences, their names in
        // parentheses.
        const QString status =
            unit.result == batch::Result::Ok
                ? QString("Unit %1%2: OK").arg(unit.seq).arg(idText)
                : QString("Unit %1%2: FAILED, %3%4")
                      .arg(unit.seq)
                      .arg(idText, result,
                           differs.isEmpty() ? QString() : " (" + differs.join(", ") + ")");
        ctx_.report.line(QString("%1; %2").arg(status, Counts(*batch_)));
        // One bell for an OK unit and two for any other result, sent only when standard error is a
        // terminal, so the operator can hear each unit's outcome.
        if (ctx_.io.stderrTerminal) ctx_.io.err(unit.result == batch::Result::Ok ? "\a" : "\a\a");
    }

private:
    // A copy of the command's I/O whose standard output discards everything, so each per-unit
    // context writes nothing to standard output. The batch's own lines stay the only output there.
    CliIo& unitIo() {
        unitIo_ = ctx_.io;
        unitIo_.out = [](const QString&) {};
        return unitIo_;
    }

    // As apply tells a write that stopped: the failure, the four lists and
    // what to do about a unit left with a mix of settings.
    void writeFailed(Context& uc, const batch::Unit& unit, const RtuResult* r) {
        uc.tookEnter = true;  // the batch writes only to a unit that took it
        // With no result the write stopped without a transaction to report, and only the lists are
        // given. unit.write.written indexes the entry where writing stopped and must be below
        // entries_.size().
        if (r)
            ReportFailure(uc, *r, "writing " + Text(entries_[unit.write.written].parameter->name),
                          true);
        ReportWriteLists(uc.report, ListsOf(entries_, unit.write));
    }

    Context& ctx_;
    const Session& s_;
    const std::vector<profile::Entry>& entries_;
    seconds verifyWait_;
    // Null until attach(); it points at the Batch that RunBatch owns.
    const batch::Batch* batch_ = nullptr;
    // Empty before the first state change.
    std::optional<batch::State> previous_;
    // Backs the context that unitIo() builds. It is declared before unitCtx_, so it is destroyed
    // after it.
    CliIo unitIo_;
    std::optional<Context> unitCtx_;
};

}  // namespace

namespace {

// Filled by ParseBatchOptions. profile and report are required; units and verifyWait are optional.
struct BatchOptions {
    QString profile;
    QString report;                  // the CSV file
    std::optional<long long> units;  // unset: until stopped
    // Used when --verify-wait is not given.
    seconds verifyWait = seconds(60);
};

// Returns the first usage error found, and ExitOk once every option is in range. --units takes
// 1..1000000, so 0 is refused and 1000000 accepted.
int ParseBatchOptions(Context& ctx, const QCommandLineParser& p, BatchOptions& o) {
    const QStringList args = p.positionalArguments();
    if (args.size() != 1)
        return UsageError(
            ctx, args.isEmpty() ? "batch needs a profile FILE" : "batch takes one profile FILE");
    o.profile = args.first();
    // An empty --report value is refused just as a missing one is.
    if (!p.isSet("report") || p.value("report").isEmpty())
        return UsageError(ctx, "batch needs --report FILE, the CSV file that records every unit");
    o.report = p.value("report");
    if (p.isSet("units")) {
        bool ok = false;
        const long long n = p.value("units").toLongLong(&ok);
        if (!ok || n < 1 || n > 1000000)
            return UsageError(
                ctx,
                QString("--units \"%1\": use a whole number 1..1000000").arg(p.value("units")));
        o.units = n;
    }
    if (p.isSet("verify-wait")) {
        const auto sec = ParseSeconds(p.value("verify-wait"));
        if (!sec)
            return UsageError(ctx, QString("--verify-wait \"%1\": use whole seconds 1..86400")
                                       .arg(p.value("verify-wait")));
        o.verifyWait = seconds(*sec);
    }
    return ExitOk;
}

// How the batch ended, and its summary: standard output's last line, also
// on an interrupt. The exit code.
int BatchEnd(Context& ctx, const batch::Batch& run, const batch::Outcome& out,
             const QString& reportPath) {
    // Every way the batch ends goes through finish. It puts the unit total and the per-result
    // counts in the JSON document and writes the summary line; 1 unit reads "1 unit" and 2 read "2
    // units".
    const auto finish = [&](int exitCode) {
        QJsonObject countsJson;
        for (const batch::Result result : batch::kResults)
            countsJson[batch::ResultName(result)] = out.Count(result);
        ctx.report.doc()["units"] = out.done;
        ctx.report.doc()["counts"] = countsJson;
        ctx.report.line(QString("Batch ended after %1 unit%2: %3. Report: %4")
                            .arg(out.done)
                            .arg(out.done == 1 ? "" : "s")
                            .arg(Counts(run), reportPath));
        return exitCode;
    };
    switch (out.end) {
        case batch::End::UnitsDone:
            // ExitOk only when every unit done passed; any other result gives ExitDevice.
            return finish(out.allOk() ? ExitOk : ExitDevice);
        case batch::End::Stopped:
            // A journal that failed, with no interrupt, gives ExitFile; otherwise the interrupt's
            // exit code is used.
            return finish(ctx.journal && ctx.journal->failed && !Interrupted(ctx)
                              ? ExitFile
                              : InterruptExit(ctx));
        case batch::End::PortFailed: {
            // A port failure while a finished or repeated unit was leaving is described as waiting
            // for it to leave; any other state as waiting for a unit.
            const bool leaving = out.failedIn == batch::State::WaitingToLeave ||
                                 out.failedIn == batch::State::UnitAgain;
            return finish(ReportFailure(
                ctx, *out.portFailure,
                leaving ? "waiting for the unit to leave" : "waiting for a unit", !leaving));
        }
        case batch::End::RecordFailed:
            // The unit whose row could not be appended is named together with its result, since
            // the report does not hold it.
            ctx.report.error(out.recordError +
                             QString("; unit %1 (%2) is not recorded, the batch stops")
                                 .arg(out.unrecorded.seq)
                                 .arg(batch::ResultName(out.unrecorded.result)));
            return finish(ExitFile);
    }
    // Reached only if out.end holds a value the switch does not list.
    return finish(ExitDevice);
}

}  // namespace

int CmdBatch(Context& ctx, const QCommandLineParser& p) {
    BatchOptions o;
    // The order is: options, profile, report, journal, then port. Each step returns its own exit
    // code before the next one starts.
    if (const int code = ParseBatchOptions(ctx, p, o); code != ExitOk) return code;
    const QString& reportPath = o.report;
    const seconds verifyWait = o.verifyWait;

    std::vector<profile::Entry> entries;
    if (const int code = LoadProfile(ctx, o.profile, entries); code != ExitOk) return code;

    // The report is opened before the port: another profile's report is
    // refused before any unit is touched.
    QString why;
    // The validator lets Open check whether a trailing row is whole for this profile's entries.
    // The header built from the entries is what makes another profile's report refused.
    const auto report = report::CsvReport::Open(
        reportPath, batch::ReportHeader(entries), &why,
        [&entries](const QStringList& row) { return batch::ReportRowIsWhole(entries, row); });
    if (!report) {
        ctx.report.error(why);
        return ExitUsage;
    }
    ctx.report.doc()["report"] = reportPath;
    // A non-empty mended() means Open removed a partial last row; it is reported so that the
    // operator knows.
    if (!report->mended().isEmpty())
        ctx.report.message(QString("%1: its last row was never written whole and is removed: %2")
                               .arg(reportPath, report->mended()));

    if (const int code = CheckJournal(ctx); code != ExitOk) return code;
    // The absolute path is stored so that journal records name the profile wherever the command
    // was run from.
    if (ctx.journal) ctx.journal->profile = QFileInfo(o.profile).absoluteFilePath();
    int code = ExitOk;
    std::optional<Session> s = OpenSession(ctx, code);
    if (!s) return code;

    return RunBatch(ctx, *s, entries, *report, o.units, verifyWait);
}

// Runs the batch until its unit count is reached, it is stopped, or a port or record failure ends
// it. Then it hands the outcome to BatchEnd.
int RunBatch(Context& ctx, Session& s, const std::vector<profile::Entry>& entries,
             report::CsvReport& report, std::optional<long long> units, seconds verifyWait) {
    const QString reportPath = report.path();
    batch::Settings settings;
    settings.station = static_cast<std::uint8_t>(ctx.opts.station);
    settings.port = s.name;
    // Numbering continues from the report's rows, so a report that is reopened keeps its seq
    // values unique.
    settings.firstSeq = report.nextSeq();
    settings.units = units;
    settings.restartWait = verifyWait;
    settings.reconnectFor = ctx.opts.reconnectFor;
    CliBatchObserver observer(ctx, s, entries, verifyWait);
    // Each unit's row is appended through the report, and the last callback is asked whether to
    // stop.
    batch::Batch run(
        *s.master, entries, settings,
        [&](QStringList& row, QString* error) { return report.Append(row, error); }, observer,
        // A required journal that missed a record ends the batch once the
        // unit in hand is done.
        [&] { return Interrupted(ctx) || (ctx.journal && ctx.journal->failed); });
    observer.attach(run);
    const batch::Outcome out = run.run();
    // Ends any progress line still shown, so that the summary starts on a fresh line.
    ctx.report.endProgress();

    return BatchEnd(ctx, run, out, reportPath);
}

}  // namespace qm571
