// audit: reads every unit of a fleet file (its profile's parameters, its
// hardware id and both temperatures) and compares, without a write and
// without the enter-settings request, so that running units can be audited
// at any time. The reading is the fleet audit of qm571_modbus (audit.h);
// this file loads the fleet and its profiles, and writes what was found.
#include "cli/cli_audit.h"

#include <QCommandLineParser>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSettings>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <map>
#include <mutex>
#include <set>
#ifdef Q_OS_UNIX
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "cli/cli_help.h"
#include "cli/cli_params.h"
#include "cli/cli_profile.h"
#include "modbus/audit.h"
#include "modbus/batch_report.h"
#include "modbus/link_rtu_line.h"
#include "protocol/codec.h"
#include "protocol/fleet.h"
#include "protocol/plain_text.h"
#include "protocol/registers.h"
#include "serial/port_table.h"

namespace qm571 {

using namespace std::chrono;

namespace {

// What the audit found of one unit, as every output shows it.
struct Row {
    const fleet::Unit* unit = nullptr;
    const audit::UnitPlan* plan = nullptr;
    const audit::UnitResult* result = nullptr;

    std::optional<std::uint16_t> hardwareId() const {
        const auto w =
            params::WordsOf(*params::FindParameter("device.hardware_id"), result->values);
        return w ? std::optional<std::uint16_t>(w->front()) : std::nullopt;
    }
    // A temperature: `read` once its register was read, `celsius` unless
    // the sensor reported its error.
    struct Temperature {
        std::optional<double> celsius;
        bool read = false;
        QString text;  // "25.3 °C", "sensor error"
    };
    Temperature temperature(const char* name) const {
        const params::Parameter& p = *params::FindParameter(name);
        Temperature t;
        const auto w = params::WordsOf(p, result->values);
        if (!w) return t;
        t.read = true;
        const params::Display d = params::FormatValue(p, *w);
        if (d.number == qm571::kTemperatureError) {
            t.text = QStringLiteral("sensor error");
            return t;
        }
        t.celsius = static_cast<double>(d.number) / 10.0;
        t.text = Text(params::InUnit(p, d));
        return t;
    }
    QString resultName() const { return Text(audit::ResultName(result->result)); }
};

QString DiffText(const qm571::unit::Difference& d) {
    return QString("%1 %2, profile %3")
        .arg(Text(d.parameter->name), ValueInUnit(*d.parameter, *d.device),
             ValueInUnit(*d.parameter, d.profile));
}

// "boiler-hall-2: differs (socket://192.0.2.7:4002, hardware id 40217, 25.3 °C,
// module 31.0 °C): slave.baud 19200 bit/s, profile 9600 bit/s"
QString UnitLine(const Row& r) {
    QStringList facts{Text(r.unit->port)};
    if (const auto id = r.hardwareId()) facts << QString("hardware id %1").arg(*id);
    if (const auto t = r.temperature("device.temperature"); t.read) facts << t.text;
    if (const auto t = r.temperature("device.module_temperature"); t.read)
        facts << "module " + t.text;
    QString line = QString("%1: %2 (%3)").arg(Text(r.unit->name), r.resultName(), facts.join(", "));
    QStringList after;
    for (const auto& d : r.result->differences) after << DiffText(d);
    if (!r.result->error.empty()) after << Text(r.result->error);
    if (!after.isEmpty()) line += ": " + after.join("; ");
    return line;
}

QJsonValue Number(const std::optional<double>& v) {
    return v ? QJsonValue(*v) : QJsonValue();
}

QJsonObject UnitJson(const Row& r) {
    QJsonArray differs;
    for (const auto& d : r.result->differences)
        differs.append(
            QJsonObject{{"parameter", Text(d.parameter->name)},
                        {"device", Text(params::FormatValue(*d.parameter, *d.device).value)},
                        {"profile", Text(params::FormatValue(*d.parameter, d.profile).value)},
                        {"unit", Text(d.parameter->unit)},
                        {"text", DiffText(d)}});
    const auto id = r.hardwareId();
    return QJsonObject{
        {"name", Text(r.unit->name)},
        {"port", Text(r.unit->port)},
        {"path", Text(r.plan->path)},
        {"station", r.plan->station},
        {"result", r.resultName()},
        {"hardware_id", id ? QJsonValue(*id) : QJsonValue()},
        {"expected_hardware_id",
         r.plan->expectedId ? QJsonValue(*r.plan->expectedId) : QJsonValue()},
        {"temperature", Number(r.temperature("device.temperature").celsius)},
        {"module_temperature", Number(r.temperature("device.module_temperature").celsius)},
        {"differs", differs},
        {"error", r.result->error.empty() ? QJsonValue() : QJsonValue(Text(r.result->error))},
    };
}

QByteArray Csv(const std::vector<Row>& rows) {
    QString out = report::CsvRecord({"name", "port", "station", "result", "hardware_id",
                                     "temperature", "module_temperature", "differs", "error"});
    const auto celsius = [](const Row::Temperature& t) {
        return t.celsius ? QString::number(*t.celsius, 'f', 1) : QString();
    };
    for (const Row& r : rows) {
        QStringList differs;
        for (const auto& d : r.result->differences) differs << DiffText(d);
        const auto id = r.hardwareId();
        // The text cells pass through CsvText (no formula, no control
        // character); the numbers, a negative temperature included, as they are.
        out += report::CsvRecord(
            {report::CsvText(Text(r.unit->name)), report::CsvText(Text(r.unit->port)),
             QString::number(r.plan->station), r.resultName(),
             id ? QString::number(*id) : QString(), celsius(r.temperature("device.temperature")),
             celsius(r.temperature("device.module_temperature")),
             report::CsvText(differs.join("; ")), report::CsvText(Text(r.result->error))});
    }
    return out.toUtf8();
}

// A label value of the Prometheus text format: backslash, double quote and
// line feed escaped.
QString Label(const QString& v) {
    QString out = v;
    out.replace('\\', "\\\\").replace('"', "\\\"").replace('\n', "\\n");
    return '"' + out + '"';
}

QByteArray Prometheus(const std::vector<Row>& rows, double seconds, qint64 endedMs) {
    QString out;
    const auto family = [&](const char* name, const char* help) {
        out += QString("# HELP %1 %2\n# TYPE %1 gauge\n").arg(name, help);
    };
    const auto unitLabel = [](const Row& r) { return "unit=" + Label(Text(r.unit->name)); };
    const auto is = [](const Row& r, std::initializer_list<audit::Result> any) {
        return std::find(any.begin(), any.end(), r.result->result) != any.end();
    };
    using R = audit::Result;
    family("qm571_unit_up",
           "1 when the unit answered the audit's reads (an exception answer included), 0 when "
           "it could not be reached, did not answer or stopped answering.");
    for (const Row& r : rows)
        out += QString("qm571_unit_up{%1,port=%2} %3\n")
                   .arg(unitLabel(r), Label(Text(r.unit->port)))
                   .arg(is(r, {R::Ok, R::Differs, R::Swapped, R::Refused}) ? 1 : 0);
    family("qm571_unit_settings_match",
           "1 when every parameter of the unit's profile holds the profile's value, 0 when one "
           "differs; no sample when they could not all be read.");
    for (const Row& r : rows)
        if (is(r, {R::Ok, R::Differs, R::Swapped}))
            out += QString("qm571_unit_settings_match{%1} %2\n")
                       .arg(unitLabel(r))
                       .arg(r.result->differences.empty() ? 1 : 0);
    family("qm571_unit_parameter_differs",
           "1 for each parameter whose value in the unit is not its profile's.");
    for (const Row& r : rows)
        for (const auto& d : r.result->differences)
            out += QString("qm571_unit_parameter_differs{%1,parameter=%2} 1\n")
                       .arg(unitLabel(r), Label(Text(d.parameter->name)));
    family("qm571_unit_temperature_celsius",
           "The unit's temperatures: sensor \"realtime\" and \"module\"; no sample on a sensor "
           "error.");
    for (const Row& r : rows)
        for (const auto& [sensor, name] : {std::pair{"realtime", "device.temperature"},
                                           std::pair{"module", "device.module_temperature"}})
            if (const auto t = r.temperature(name); t.celsius)
                out += QString("qm571_unit_temperature_celsius{%1,sensor=\"%2\"} %3\n")
                           .arg(unitLabel(r), sensor, QString::number(*t.celsius, 'f', 1));
    family("qm571_unit_info", "The unit's port and the hardware id it answered with.");
    for (const Row& r : rows)
        if (const auto id = r.hardwareId())
            out += QString("qm571_unit_info{%1,port=%2,hardware_id=\"%3\"} 1\n")
                       .arg(unitLabel(r), Label(Text(r.unit->port)))
                       .arg(*id);
    family("qm571_audit_duration_seconds", "How long the last audit took.");
    out += QString("qm571_audit_duration_seconds %1\n").arg(seconds, 0, 'f', 3);
    family("qm571_audit_last_run_timestamp_seconds",
           "When the last audit ended, in seconds since the Unix epoch.");
    out += QString("qm571_audit_last_run_timestamp_seconds %1\n")
               .arg(static_cast<double>(endedMs) / 1000.0, 0, 'f', 3);
    return out.toUtf8();
}

// "9 units: 4 ok, 2 differ, 1 swapped, 1 unreachable, 1 silent, in 3.1 s"
QString Summary(const std::map<audit::Result, int>& counts, std::size_t units, double seconds) {
    QStringList parts;
    for (const audit::Result r : audit::kResults) {
        const auto it = counts.find(r);
        if (it == counts.end() || it->second == 0) continue;
        const QString word = r == audit::Result::Differs && it->second != 1
                                 ? QStringLiteral("differ")
                                 : Text(audit::ResultName(r));
        parts << QString("%1 %2").arg(it->second).arg(word);
    }
    return QString("%1: %2, in %3 s")
        .arg(Text(qm571::text::Count(static_cast<long long>(units), "unit", "units")),
             parts.join(", "))
        .arg(seconds, 0, 'f', 1);
}

// The path a fleet file's port names: a COM number through the window's
// store, as --port takes it; a path or a URL as it is.
QString PortPath(const QString& port, QSettings& store, std::optional<PortTable>& table) {
    static const QRegularExpression com("^(?:COM)?([0-9]+)$",
                                        QRegularExpression::CaseInsensitiveOption);
    const auto m = com.match(port);
    if (!m.hasMatch()) return port;
    const int n = m.captured(1).toInt();
    const std::map<int, QString> mapped = ReadMappedPorts(store);
    if (const auto it = mapped.find(n); it != mapped.end()) return it->second;
    if (!table) table = PortTableFromStore(store);
    if (const auto it = table->find(n); it != table->end()) return it->second;
    return {};
}

// A unit's name as names are compared: in Unicode's NFC, so that "é" typed
// as one letter and as "e" with a combining accent are one name.
std::string NameKey(const QString& name) {
    return name.normalized(QString::NormalizationForm_C).toStdString();
}

// Loads the fleet file and each profile it names once; every error
// reported. ExitOk, or ExitUsage. `inputs`: every file read, with what it is
// ("the fleet file", "the profile NAME").
int LoadFleet(Context& ctx, const QString& file, std::vector<fleet::Unit>& units,
              std::map<std::string, std::vector<profile::Entry>>& profiles,
              std::vector<std::pair<QString, QString>>& inputs) {
    inputs = {{file, QStringLiteral("the fleet file")}};
    QJsonArray errors;
    const auto fail = [&](const QString& text) {
        ctx.report.message(text);
        errors.append(text);
    };
    QByteArray content;
    QString why;
    if (!ReadSmallFile(file, static_cast<qint64>(profile::kMaxBytes), content, why)) {
        ctx.report.error(why.isEmpty()
                             ? QString("%1: larger than 1 MiB, which no fleet file is").arg(file)
                             : QString("cannot read %1: %2").arg(file, why));
        return ExitUsage;
    }
    const fleet::Parsed parsed = fleet::Parse(
        std::string_view(content.constData(), static_cast<std::size_t>(content.size())),
        file.toStdString(), [](std::string_view name) { return NameKey(Text(name)); });
    for (const profile::Error& e : parsed.errors) fail(Text(e.Text()));

    const QDir folder = QFileInfo(file).absoluteDir();
    for (const fleet::Unit& u : parsed.units) {
        const QString name = Text(u.profile);
        const std::string path = QDir::cleanPath(folder.absoluteFilePath(name)).toStdString();
        if (profiles.count(path)) continue;
        inputs.emplace_back(Text(path), QStringLiteral("the profile ") + name);
        const QString where = QString("%1:%2: ").arg(file).arg(u.profileLine);
        // The profile's own errors name it as the fleet file is named:
        // relative when the fleet file was.
        const QString shown =
            QDir::isAbsolutePath(name) ? name : QFileInfo(file).dir().filePath(name);
        if (!ReadSmallFile(Text(path), static_cast<qint64>(profile::kMaxBytes), content, why)) {
            fail(where + QString("profile %1 does not load: %2")
                             .arg(name, why.isEmpty() ? "larger than 1 MiB" : why));
            profiles[path];
            continue;
        }
        const profile::Parsed p = profile::Parse(
            std::string_view(content.constData(), static_cast<std::size_t>(content.size())),
            QDir::cleanPath(shown).toStdString());
        if (!p.ok() && !profile::BeginsAsProfile(std::string_view(
                           content.constData(), static_cast<std::size_t>(content.size())))) {
            // Another program's file (a fleet naming /etc/shadow): its lines
            // are nobody's business here, so none is quoted.
            fail(where + QString("profile %1 does not load: it is no profile (its first line is "
                                 "no [section]); nothing of it is shown")
                             .arg(name));
        } else if (!p.ok()) {
            fail(where + QString("profile %1 does not load:").arg(name));
            for (const profile::Error& e : p.errors) fail(Text(e.Text()));
        } else if (p.entries.empty()) {
            fail(where + QString("profile %1 holds no parameters").arg(name));
        }
        profiles[path] = p.entries;
    }
    if (!errors.isEmpty()) {
        ctx.report.doc()["fleet_errors"] = errors;
        ctx.report.error(QString("%1: not audited, nothing was sent").arg(file));
        return ExitUsage;
    }
    units = parsed.units;
    // Keyed by the unit's profile as written, for the caller.
    std::map<std::string, std::vector<profile::Entry>> byName;
    for (const fleet::Unit& u : units)
        byName[u.profile] =
            profiles[QDir::cleanPath(folder.absoluteFilePath(Text(u.profile))).toStdString()];
    profiles = std::move(byName);
    return ExitOk;
}

// The output file `output` when it is one of the run's inputs (the same
// file under any name): what that input is; else empty.
QString InputNamed(const QString& output, const std::vector<std::pair<QString, QString>>& inputs) {
#ifdef Q_OS_UNIX
    struct stat out {};
    if (::stat(QFile::encodeName(output).constData(), &out) != 0) return {};
    for (const auto& [file, what] : inputs) {
        struct stat in {};
        if (::stat(QFile::encodeName(file).constData(), &in) == 0 && in.st_dev == out.st_dev &&
            in.st_ino == out.st_ino)
            return what;
    }
#else
    Q_UNUSED(output);
    Q_UNUSED(inputs);
#endif
    return {};
}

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

// True when this process cannot open one more file: the failure of the
// open just before was its own, not the line's.
bool NoDescriptorLeft(const QString& why) {
    if (why.contains(QLatin1String("Too many open files")) ||
        why.contains(QLatin1String("Out of resources")))
        return true;
#ifdef Q_OS_UNIX
    const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno == EMFILE || errno == ENFILE;
    ::close(fd);
#endif
    return false;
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

int CmdAudit(Context& ctx, const QCommandLineParser& p) {
    QJsonObject& doc = ctx.report.doc();
    const QStringList args = p.positionalArguments();
    if (args.size() != 1)
        return UsageError(
            ctx, args.isEmpty() ? "audit needs a FLEET file" : "audit takes one FLEET file");
    const QString file = args.first();
    doc["fleet"] = file;
    if (!ctx.opts.port.isEmpty())
        return UsageError(ctx, "audit takes its ports from the FLEET file, not from --port");
    int jobs = audit::RunOptions::kDefaultJobs;
    if (p.isSet("jobs")) {
        bool ok = false;
        jobs = p.value("jobs").trimmed().toInt(&ok);
        if (!ok || jobs < 1 || jobs > 1024)
            return UsageError(ctx,
                              QString("--jobs \"%1\": use a number 1..1024").arg(p.value("jobs")));
    }
    const QString csvFile = p.value("csv"), promFile = p.value("prometheus");
    if ((p.isSet("csv") && csvFile.isEmpty()) || (p.isSet("prometheus") && promFile.isEmpty()))
        return UsageError(ctx, "--csv and --prometheus need a FILE");

    std::vector<fleet::Unit> all;
    std::map<std::string, std::vector<profile::Entry>> profiles;
    std::vector<std::pair<QString, QString>> inputs;
    if (const int code = LoadFleet(ctx, file, all, profiles, inputs); code != ExitOk) return code;
    // An output never overwrites what the audit reads: --csv naming the
    // fleet file would leave the next run nothing to audit.
    for (const auto& [option, output] :
         {std::pair{"--csv", csvFile}, std::pair{"--prometheus", promFile}}) {
        if (output.isEmpty()) continue;
        if (const QString what = InputNamed(output, inputs); !what.isEmpty())
            return UsageError(ctx, QString("%1 %2 is %3, which this audit reads; it is not "
                                           "overwritten, nothing was sent")
                                       .arg(option, output, what));
    }
    if (!csvFile.isEmpty() && !promFile.isEmpty() &&
        (QFileInfo(csvFile).absoluteFilePath() == QFileInfo(promFile).absoluteFilePath() ||
         !InputNamed(promFile, {{csvFile, QStringLiteral("--csv")}}).isEmpty()))
        return UsageError(ctx, "--csv and --prometheus name the same file");

    // The line each unit's port leads to: one device under several names
    // (a link, its target, "dir//sim0") is one line, read on one
    // connection, and two units on it at one station are one unit twice.
    std::unique_ptr<QSettings> store = ctx.io.store();
    std::optional<PortTable> table;
    std::map<std::string, std::string> pathOf, lineOf;  // by unit name
    {
        std::map<std::pair<std::string, int>, const fleet::Unit*> onLine;
        QJsonArray errors;
        for (const fleet::Unit& u : all) {
            const QString path = PortPath(Text(u.port), *store, table);
            // A COM number that names no port cannot be opened: its path says why.
            pathOf[u.name] = path.isEmpty() ? u.port : path.toStdString();
            lineOf[u.name] = path.isEmpty() ? u.port : LineKey(path).toStdString();
            const int station = u.station.value_or(ctx.opts.station);
            const auto [it, fresh] = onLine.emplace(std::pair{lineOf[u.name], station}, &u);
            if (fresh) continue;
            const QString text =
                QString(
                    "%1:%2: unit \"%3\" is on the same port and station as unit \"%4\": "
                    "\"%5\" and \"%6\" lead to one device")
                    .arg(file)
                    .arg(u.portLine)
                    .arg(Text(u.name), Text(it->second->name), Text(u.port),
                         Text(it->second->port));
            ctx.report.message(text);
            errors.append(text);
        }
        if (!errors.isEmpty()) {
            doc["fleet_errors"] = errors;
            ctx.report.error(QString("%1: not audited, nothing was sent").arg(file));
            return ExitUsage;
        }
    }

    // --unit: only the units named, each of which must be in the fleet.
    std::vector<fleet::Unit> units;
    const QStringList only = p.values("unit");
    QStringList onlyKeys;
    for (const QString& name : only) {
        const std::string key = NameKey(name);
        if (std::none_of(all.begin(), all.end(),
                         [&](const fleet::Unit& u) { return NameKey(Text(u.name)) == key; }))
            return UsageError(ctx, QString("--unit \"%1\": no such unit in %2").arg(name, file));
        onlyKeys << Text(key);
    }
    for (const fleet::Unit& u : all)
        if (only.isEmpty() || onlyKeys.contains(Text(NameKey(Text(u.name))))) units.push_back(u);

    std::vector<audit::UnitPlan> plans;
    std::set<std::string> lines;
    for (const fleet::Unit& u : units) {
        audit::UnitPlan plan;
        plan.name = u.name;
        plan.path = pathOf[u.name];
        plan.line = lineOf[u.name];
        lines.insert(plan.line);
        plan.station = static_cast<std::uint8_t>(u.station.value_or(ctx.opts.station));
        plan.expectedId = u.hardwareId;
        plan.entries = profiles[u.profile];
        plans.push_back(std::move(plan));
    }

    QStringList paths;
    for (const audit::UnitPlan& plan : plans) paths << Text(plan.path);
    if (const int code = RefuseUnusedTls(ctx, paths); code != ExitOk) return code;

    // As many lines at once as the descriptors allow, and no more: a line
    // that finds none left could abort the program or be reported down.
    const long limit = RaiseDescriptorLimit();
    const long room = limit == LONG_MAX
                          ? LONG_MAX
                          : (limit - OpenDescriptors() - kDescriptorsKept) / kDescriptorsPerLine;
    if (room < 1) {
        ctx.report.error(QString("the limit of open files (ulimit -n %1) leaves too few for one "
                                 "line; raise it: not audited, nothing was sent")
                             .arg(limit));
        return ExitResources;
    }
    if (std::min<long>(jobs, static_cast<long>(lines.size())) > room) {
        ctx.report.message(
            QString("qm571ctl: --jobs %1%2 lowered to %3: the limit of open files (ulimit -n %4) "
                    "allows no more lines at once")
                .arg(jobs)
                .arg(p.isSet("jobs") ? QString() : QStringLiteral(" (the default)"))
                .arg(room)
                .arg(limit));
        jobs = static_cast<int>(room);
    }

    // Frames (-v) from the units' fibers and progress share standard error
    // and the report: one at a time.
    std::mutex errMutex;
    audit::RunOptions run;
    run.jobs = jobs;
    run.rtu.timeout = milliseconds(ctx.opts.timeoutMs.value_or(1000));
    run.rtu.retries = ctx.opts.retries;
    const LinkSettings line = ctx.opts.line;
    // Every line of the audit is given the program's bounds and TLS
    // settings as they are now.
    const LinkOptions linkOptions = ProgramLinkOptions();
    run.open = [line, linkOptions](const std::string& path) {
        audit::OpenedLine out;
        if (!IsRemoteName(Text(path)) &&
            QRegularExpression("^(?i:COM)?[0-9]+$").match(Text(path)).hasMatch()) {
            out.error = path + ": no such port (\"qm571ctl ports\" lists them)";
            return out;
        }
        LinkRtuLine::Opened opened = LinkRtuLine::Open(Text(path), line, linkOptions);
        if (!opened.line) {
            // A folder or a regular file is said to be one, as get says it,
            // rather than blamed on another program.
            if (opened.error != LinkRtuLine::OpenError::NotFound &&
                opened.error != LinkRtuLine::OpenError::BadSettings && !IsRemoteName(Text(path)))
                if (const QString kind = NotASerialDevice(Text(path), opened.error);
                    !kind.isEmpty()) {
                    out.error = kind.toStdString();
                    return out;
                }
            // The link's message names the port already.
            out.error = opened.message.contains(Text(path))
                            ? opened.message.toStdString()
                            : path + " cannot be opened: " + opened.message.toStdString();
            out.outOfDescriptors = NoDescriptorLeft(opened.message);
            return out;
        }
        out.timing = opened.line->timing();
        out.line = std::move(opened.line);
        return out;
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
    run.progress = [&](std::size_t done, std::size_t total) {
        const std::lock_guard lock(errMutex);
        ctx.report.progress(QString("audited %1 of %2").arg(done).arg(total), true);
    };

    QElapsedTimer clock;
    clock.start();
    ctx.report.progress(QString("audited 0 of %1").arg(plans.size()), true);
    std::string localError;
    const std::vector<audit::UnitResult> results = audit::Run(plans, run, &localError);
    const double seconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
    const qint64 endedMs = QDateTime::currentMSecsSinceEpoch();
    ctx.report.endProgress();
    store.reset();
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

    std::vector<Row> rows;
    for (std::size_t i = 0; i < units.size(); ++i)
        rows.push_back({&units[i], &plans[i], &results[i]});
    std::sort(rows.begin(), rows.end(),
              [](const Row& a, const Row& b) { return a.unit->name < b.unit->name; });

    std::map<audit::Result, int> counts;
    QJsonArray list;
    for (const Row& r : rows) {
        ++counts[r.result->result];
        ctx.report.line(UnitLine(r));
        list.append(UnitJson(r));
    }
    QJsonObject summary;
    for (const audit::Result r : audit::kResults) summary[Text(audit::ResultName(r))] = counts[r];
    summary["units"] = static_cast<qint64>(rows.size());
    summary["seconds"] = std::round(seconds * 1000.0) / 1000.0;
    doc["units"] = list;
    doc["summary"] = summary;
    ctx.report.line(Summary(counts, rows.size(), seconds));

    int code = counts[audit::Result::Ok] == static_cast<int>(rows.size()) ? ExitOk : ExitDevice;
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
    if (!csvFile.isEmpty()) {
        if (const QString why = WriteFileWhole(csvFile, Csv(rows), stop); !why.isEmpty())
            cannotWrite(csvFile, why);
    }
    doc["csv"] = csvFile.isEmpty() ? QJsonValue() : QJsonValue(csvFile);
    doc["prometheus"] = promFile.isEmpty() ? QJsonValue() : QJsonValue(promFile);
    if (!promFile.isEmpty()) {
        // An interrupted audit would tell the monitoring that units are down
        // that were never asked: the last whole audit's file stays.
        if (Interrupted(ctx)) {
            ctx.report.message(
                QString("qm571ctl: %1 is left as it was (interrupted)").arg(promFile));
        } else if (const QString why =
                       WriteFileWhole(promFile, Prometheus(rows, seconds, endedMs), stop);
                   !why.isEmpty()) {
            cannotWrite(promFile, why);
        }
    }
    if (code == ExitDevice && !doc.contains("error"))
        ctx.report.error(QString("%1 of %2 not ok")
                             .arg(rows.size() - static_cast<std::size_t>(counts[audit::Result::Ok]))
                             .arg(Text(qm571::text::Count(static_cast<long long>(rows.size()),
                                                          "unit", "units"))));
    if (Interrupted(ctx)) return InterruptExit(ctx);
    return code;
}

}  // namespace qm571
