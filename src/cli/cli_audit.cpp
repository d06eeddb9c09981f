// audit: reads every unit of a fleet file (its profile's parameters, its
// hardware id and both temperatures) and compares, without a write and
// without the enter-settings request, so that running units can be audited
// at any time. The reading is the fleet audit of qm571_modbus (audit.h),
// the plan and the outputs the plant layer's; this file runs them for the
// command line and writes what was found.
#include "cli/cli_audit.h"

#include <QCommandLineParser>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QSettings>
#include <algorithm>
#include <climits>
#include <mutex>
#ifdef Q_OS_UNIX
#include <dirent.h>
#include <sys/resource.h>
#endif

#include "cli/cli_help.h"
#include "cli/cli_params.h"
#include "cli/cli_profile.h"
#include "modbus/audit.h"
#include "plant/audit_output.h"
#include "plant/fleet_plan.h"
#include "plant/ports.h"
#include "protocol/codec.h"
#include "protocol/plain_text.h"

namespace qm571 {

using namespace std::chrono;

namespace {

// Each line the audit holds open costs file descriptors: the port or the
// socket, and for a moment while it opens a few more (a lock file, a name
// look-up, a certificate file, the duplicate that lets an open be
// abandoned). Running out of them inside Qt and GLib can abort the
// program, so the lines are never allowed to need more than there are.
constexpr long kDescriptorsPerLine = 5;
// Kept for the program itself beside the lines: the output files, the
// settings store, standard streams and Qt's own.
constexpr long kDescriptorsKept = 8;

// Raises the soft limit of open files to the hard one, as far as this
// process may; the soft limit in force after.
long RaiseDescriptorLimit() {
#ifdef Q_OS_UNIX
    rlimit rl{};
    if (::getrlimit(RLIMIT_NOFILE, &rl) != 0) return LONG_MAX;
    if (rl.rlim_cur != rl.rlim_max) {
        rlimit up = rl;
        up.rlim_cur = rl.rlim_max;
        if (::setrlimit(RLIMIT_NOFILE, &up) == 0) rl = up;
    }
    return rl.rlim_cur == RLIM_INFINITY || rl.rlim_cur > static_cast<rlim_t>(LONG_MAX)
               ? LONG_MAX
               : static_cast<long>(rl.rlim_cur);
#else
    return LONG_MAX;
#endif
}

// Descriptors open in this process now.
long OpenDescriptors() {
#ifdef Q_OS_UNIX
    DIR* dir = ::opendir("/proc/self/fd");
    if (!dir) return 0;
    long n = 0;
    while (const dirent* e = ::readdir(dir))
        if (e->d_name[0] != '.') ++n;
    ::closedir(dir);
    return n - 1;  // the folder's own
#else
    return 0;
#endif
}

}  // namespace

QString FleetHelp() {
    return "Fleet files:\n" +
           Wrap(
               "A UTF-8 text file in the profiles' style: an optional [defaults] section with "
               "\"profile = FILE\" (relative to the fleet file) and \"station = N\", then one "
               "[unit NAME] section per unit with \"port = COMn|PATH|URL\" (required), and "
               "optionally its own profile and station and \"hardware_id = N\", the unit "
               "expected there. Unit names are letters, digits, '.', '_', '-' and any non-ASCII "
               "character but a C1, bidirectional or line-separator control, compared in Unicode's "
               "NFC. A file named as a profile that is none is not quoted. A bad line, a "
               "unit without a port, two units on the same port and station or a profile that "
               "does not load is refused as \"FILE:LINE: why\" (exit 2, nothing sent).",
               2);
}

namespace {

struct AuditOptions {
    QString file;  // the fleet file
    int jobs = audit::RunOptions::kDefaultJobs;
    bool jobsGiven = false;
    QString csv, prometheus;  // output files, or empty
};

int ParseAuditOptions(Context& ctx, const QCommandLineParser& p, AuditOptions& o) {
    const QStringList args = p.positionalArguments();
    if (args.size() != 1)
        return UsageError(
            ctx, args.isEmpty() ? "audit needs a FLEET file" : "audit takes one FLEET file");
    o.file = args.first();
    ctx.report.doc()["fleet"] = o.file;
    if (!ctx.opts.port.isEmpty())
        return UsageError(ctx, "audit takes its ports from the FLEET file, not from --port");
    o.jobsGiven = p.isSet("jobs");
    if (o.jobsGiven) {
        bool ok = false;
        o.jobs = p.value("jobs").trimmed().toInt(&ok);
        if (!ok || o.jobs < 1 || o.jobs > 1024)
            return UsageError(ctx,
                              QString("--jobs \"%1\": use a number 1..1024").arg(p.value("jobs")));
    }
    o.csv = p.value("csv");
    o.prometheus = p.value("prometheus");
    if ((p.isSet("csv") && o.csv.isEmpty()) || (p.isSet("prometheus") && o.prometheus.isEmpty()))
        return UsageError(ctx, "--csv and --prometheus need a FILE");
    return ExitOk;
}

// The fleet file's refusals, each on standard error and in the JSON
// document's "fleet_errors", then the error that nothing was sent.
int RefuseFleet(Context& ctx, const QString& file, const QStringList& errors) {
    QJsonArray list;
    for (const QString& text : errors) {
        ctx.report.message(text);
        list.append(text);
    }
    ctx.report.doc()["fleet_errors"] = list;
    ctx.report.error(QString("%1: not audited, nothing was sent").arg(file));
    return ExitUsage;
}

// Loads the fleet and makes its plan; every refusal reported. ExitOk, or
// the exit code.
int PlanFleet(Context& ctx, const QCommandLineParser& p, const AuditOptions& o,
              plant::AuditPlan& plan) {
    const plant::LoadedFleet fleet = plant::LoadFleet(o.file);
    if (!fleet.unreadable.isEmpty()) {
        ctx.report.error(fleet.unreadable);
        return ExitUsage;
    }
    if (!fleet.ok()) return RefuseFleet(ctx, o.file, fleet.errors);
    // An output never overwrites what the audit reads: --csv naming the
    // fleet file would leave the next run nothing to audit.
    for (const auto& [option, output] :
         {std::pair{"--csv", o.csv}, std::pair{"--prometheus", o.prometheus}}) {
        if (output.isEmpty()) continue;
        if (const QString what = plant::InputNamed(output, fleet.inputs); !what.isEmpty())
            return UsageError(ctx, QString("%1 %2 is %3, which this audit reads; it is not "
                                           "overwritten, nothing was sent")
                                       .arg(option, output, what));
    }
    if (!o.csv.isEmpty() && !o.prometheus.isEmpty() &&
        (QFileInfo(o.csv).absoluteFilePath() == QFileInfo(o.prometheus).absoluteFilePath() ||
         !plant::InputNamed(o.prometheus, {{o.csv, QStringLiteral("--csv")}}).isEmpty()))
        return UsageError(ctx, "--csv and --prometheus name the same file");

    std::unique_ptr<QSettings> store = ctx.io.store();
    plant::PortNames names(*store);
    plan = plant::PlanAudit(fleet, o.file, ctx.opts.station, p.values("unit"),
                            [&names](const QString& port) { return names.pathOf(port); });
    if (!plan.errors.isEmpty()) return RefuseFleet(ctx, o.file, plan.errors);
    if (!plan.usage.isEmpty()) return UsageError(ctx, plan.usage);
    QStringList paths;
    for (const audit::UnitPlan& u : plan.plans) paths << Text(u.path);
    return RefuseUnusedTls(ctx, paths);
}

// As many lines at once as the descriptors allow, and no more: a line that
// finds none left could abort the program or be reported down.
// Lowers `jobs` when it must; ExitOk, or ExitResources when not even one
// line fits. `limit`: the limit of open files in force.
int FitJobs(Context& ctx, const AuditOptions& o, std::size_t lines, int& jobs, long& limit) {
    limit = RaiseDescriptorLimit();
    const long room = limit == LONG_MAX
                          ? LONG_MAX
                          : (limit - OpenDescriptors() - kDescriptorsKept) / kDescriptorsPerLine;
    if (room < 1) {
        ctx.report.error(QString("the limit of open files (ulimit -n %1) leaves too few for one "
                                 "line; raise it: not audited, nothing was sent")
                             .arg(limit));
        return ExitResources;
    }
    if (std::min<long>(jobs, static_cast<long>(lines)) > room) {
        ctx.report.message(
            QString("qm571ctl: --jobs %1%2 lowered to %3: the limit of open files (ulimit -n %4) "
                    "allows no more lines at once")
                .arg(jobs)
                .arg(o.jobsGiven ? QString() : QStringLiteral(" (the default)"))
                .arg(room)
                .arg(limit));
        jobs = static_cast<int>(room);
    }
    return ExitOk;
}

// How the audit runs: its lines opened at the line settings, its requests
// ended by a signal, with -v every frame on standard error (under
// `errMutex`, shared with the progress).
audit::RunOptions RunOptionsOf(Context& ctx, int jobs, std::mutex& errMutex) {
    audit::RunOptions run;
    run.jobs = jobs;
    run.rtu.timeout = milliseconds(ctx.opts.timeoutMs.value_or(1000));
    run.rtu.retries = ctx.opts.retries;
    const LinkSettings line = ctx.opts.line;
    // Every line of the audit is given the program's bounds and TLS
    // settings as they are now.
    const LinkOptions linkOptions = ProgramLinkOptions();
    run.open = [line, linkOptions](const std::string& path) {
        return plant::OpenAuditLine(path, line, linkOptions);
    };
    CliIo& io = ctx.io;
    run.stop = [&io] { return io.interrupted && io.interrupted() != 0; };
    if (ctx.opts.verbose) {
        const auto started = ctx.started;
        // Through the report, under the lock, so that a frame ends the
        // progress line first.
        Report& report = ctx.report;
        run.attach = [&report, &errMutex, started](RtuMaster& master, const audit::UnitPlan& plan) {
            const QString name = Text(plan.name);
            master.setObserver([&report, &errMutex, started, name](FrameDirection d,
                                                                   const ByteArray& bytes,
                                                                   microseconds, std::string_view) {
                const auto at = duration_cast<microseconds>(steady_clock::now() - started);
                const char* dir = d == FrameDirection::Sent       ? "sent    "
                                  : d == FrameDirection::Received ? "received"
                                                                  : "dropped ";
                const std::lock_guard lock(errMutex);
                report.message(QString("%1 ms  %2  %3  %4")
                                   .arg(static_cast<double>(at.count()) / 1000.0, 10, 'f', 3)
                                   .arg(name, dir, QString::fromStdString(GetHEXString(bytes))));
            });
        };
    }
    run.progress = [&ctx, &errMutex](std::size_t done, std::size_t total) {
        const std::lock_guard lock(errMutex);
        ctx.report.progress(QString("audited %1 of %2").arg(done).arg(total), true);
    };
    return run;
}

// Writes the CSV and the Prometheus file; a file that cannot be written
// sets `code` to ExitFile.
void WriteOutputs(Context& ctx, const AuditOptions& o, const std::vector<plant::AuditRow>& rows,
                  double seconds, qint64 endedMs, int& code) {
    QJsonObject& doc = ctx.report.doc();
    // A FIFO is waited for at most as long as dump waits, and a signal ends
    // the wait; after an interrupted audit it is not waited for at all.
    const auto stop = [&ctx] { return Interrupted(ctx); };
    const auto cannotWrite = [&](const QString& output, const QString& why) {
        if (Interrupted(ctx)) {
            ctx.report.message(QString("qm571ctl: %1 is left as it was (interrupted)").arg(output));
            return;
        }
        ctx.report.error(
            QString("cannot write %1: %2; an old file is left as it was").arg(output, why));
        code = ExitFile;
    };
    if (!o.csv.isEmpty()) {
        if (const QString why = WriteFileWhole(o.csv, plant::Csv(rows), stop); !why.isEmpty())
            cannotWrite(o.csv, why);
    }
    doc["csv"] = o.csv.isEmpty() ? QJsonValue() : QJsonValue(o.csv);
    doc["prometheus"] = o.prometheus.isEmpty() ? QJsonValue() : QJsonValue(o.prometheus);
    if (o.prometheus.isEmpty()) return;
    // An interrupted audit would tell the monitoring that units are down
    // that were never asked: the last whole audit's file stays.
    if (Interrupted(ctx)) {
        ctx.report.message(
            QString("qm571ctl: %1 is left as it was (interrupted)").arg(o.prometheus));
    } else if (const QString why =
                   WriteFileWhole(o.prometheus, plant::Prometheus(rows, seconds, endedMs), stop);
               !why.isEmpty()) {
        cannotWrite(o.prometheus, why);
    }
}

}  // namespace

int CmdAudit(Context& ctx, const QCommandLineParser& p) {
    AuditOptions o;
    if (const int code = ParseAuditOptions(ctx, p, o); code != ExitOk) return code;
    plant::AuditPlan plan;
    if (const int code = PlanFleet(ctx, p, o, plan); code != ExitOk) return code;
    int jobs = o.jobs;
    long limit = 0;
    if (const int code = FitJobs(ctx, o, plan.lines, jobs, limit); code != ExitOk) return code;

    // Frames (-v) from the units' fibers and progress share standard error
    // and the report: one at a time.
    std::mutex errMutex;
    const audit::RunOptions run = RunOptionsOf(ctx, jobs, errMutex);
    QElapsedTimer clock;
    clock.start();
    ctx.report.progress(QString("audited 0 of %1").arg(plan.plans.size()), true);
    std::string localError;
    const std::vector<audit::UnitResult> results = audit::Run(plan.plans, run, &localError);
    const double seconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
    const qint64 endedMs = QDateTime::currentMSecsSinceEpoch();
    ctx.report.endProgress();
    if (!localError.empty()) {
        // Nothing is known of the units not read, and nothing is said of
        // them: no line, no file, the last whole audit's files stay.
        ctx.report.error(QString("ran out of file descriptors (ulimit -n %1) with no line "
                                 "left to wait for: %2; the audit ended there, no file was "
                                 "written: raise the limit or lower --jobs")
                             .arg(limit)
                             .arg(Text(localError)));
        return ExitResources;
    }

    const std::vector<plant::AuditRow> rows = plant::SortedRows(plan.units, plan.plans, results);
    QJsonArray list;
    for (const plant::AuditRow& r : rows) list.append(plant::UnitJson(r));
    for (const QString& line : plant::TextLines(rows, seconds)) ctx.report.line(line);
    QJsonObject& doc = ctx.report.doc();
    doc["units"] = list;
    doc["summary"] = plant::SummaryJson(rows, seconds);

    const int ok = plant::Counts(rows)[audit::Result::Ok];
    int code = ok == static_cast<int>(rows.size()) ? ExitOk : ExitDevice;
    WriteOutputs(ctx, o, rows, seconds, endedMs, code);
    if (code == ExitDevice && !doc.contains("error"))
        ctx.report.error(QString("%1 of %2 not ok")
                             .arg(rows.size() - static_cast<std::size_t>(ok))
                             .arg(Text(qm571::text::Count(static_cast<long long>(rows.size()),
                                                          "unit", "units"))));
    if (Interrupted(ctx)) return InterruptExit(ctx);
    return code;
}

}  // namespace qm571
