/*
 * Turns audit results into text lines, JSON objects, a CSV table and Prometheus text. AuditRow
 * joins a unit, its plan and its result by pointer, so rows stay valid only while the three source
 * vectors live. SortedRows builds the rows, and every other function reads through them. The
 * hardware id and temperatures are looked up in the result's register values each time they are
 * asked for. Counts feeds both summary forms.
 */
#include "plant/audit_output.h"

#include <QJsonArray>
#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <span>
#include <string_view>
#include <utility>

#include "modbus/batch_report.h"
#include "protocol/plain_text.h"
#include "protocol/registers.h"

namespace qm571::plant {

namespace {

// Converts using the view's explicit length, so the text need not be null-terminated.
QString Text(std::string_view s) {
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

// Formats the words for the parameter and appends its unit; both sides of a difference are shown
// this way.
QString ValueInUnit(const params::Parameter& p, std::span<const std::uint16_t> words) {
    return Text(params::InUnit(p, params::FormatValue(p, words)));
}

QString DiffText(const unit::Difference& d) {
    return QString("%1 %2, profile %3")
        .arg(Text(d.parameter->name), ValueInUnit(*d.parameter, *d.device),
             ValueInUnit(*d.parameter, d.profile));
}

// A missing number becomes JSON null rather than an absent key.
QJsonValue Number(const std::optional<double>& v) {
    return v ? QJsonValue(*v) : QJsonValue();
}

// A label value of the Prometheus text format: backslash, double quote and
// line feed escaped.
QString Label(const QString& v) {
    // Backslashes are escaped first; escaping quotes first would double their new backslashes
    // again. Example: a"b becomes "a\"b".
    QString out = v;
    out.replace('\\', "\\\\").replace('"', "\\\"").replace('\n', "\\n");
    return '"' + out + '"';
}

}  // namespace

std::optional<std::uint16_t> AuditRow::hardwareId() const {
    // Only the first word is used. There is no id when the result holds no value for the
    // hardware-id registers.
    const auto w = params::WordsOf(params::HardwareIdParameter(), result->values);
    return w ? std::optional<std::uint16_t>(w->front()) : std::nullopt;
}

AuditRow::Temperature AuditRow::temperature(const char* parameter) const {
    // The name must be a known parameter, because the lookup's result is dereferenced directly.
    const params::Parameter& p = *params::FindParameter(parameter);
    Temperature t;
    const auto w = params::WordsOf(p, result->values);
    // When the registers were not read, `read` is false and there is no text; every output then
    // leaves the temperature out.
    if (!w) return t;
    t.read = true;
    const params::Display d = params::FormatValue(p, *w);
    // A sensor error keeps `read` true but leaves celsius empty. The text line then shows "sensor
    // error", while JSON, CSV and Prometheus show nothing.
    if (d.number == qm571::kTemperatureError) {
        t.text = QStringLiteral("sensor error");
        return t;
    }
    // The number is in tenths of a degree: 253 becomes 25.3.
    t.celsius = static_cast<double>(d.number) / 10.0;
    t.text = Text(params::InUnit(p, d));
    return t;
}

QString AuditRow::resultName() const {
    return Text(audit::ResultName(result->result));
}

std::vector<AuditRow> SortedRows(const std::vector<fleet::Unit>& units,
                                 const std::vector<audit::UnitPlan>& plans,
                                 const std::vector<audit::UnitResult>& results) {
    std::vector<AuditRow> rows;
    // Stops at the shortest of the three vectors, so an extra unit, plan or result gets no row.
    for (std::size_t i = 0; i < units.size() && i < plans.size() && i < results.size(); ++i)
        rows.push_back({&units[i], &plans[i], &results[i]});
    // The sort is stable, so units with equal names keep their fleet-file order.
    std::stable_sort(rows.begin(), rows.end(), [](const AuditRow& a, const AuditRow& b) {
        return a.unit->name < b.unit->name;
    });
    return rows;
}

std::map<audit::Result, int> Counts(const std::vector<AuditRow>& rows) {
    std::map<audit::Result, int> counts;
    // Every result in kResults is seeded with 0, so results no unit had still appear; the map
    // orders them by the enum's value.
    for (const audit::Result r : audit::kResults) counts[r] = 0;
    for (const AuditRow& r : rows) ++counts[r.result->result];
    return counts;
}

QString UnitLine(const AuditRow& r) {
    // The port always comes first. The id and each temperature are added only once read.
    QStringList facts{Text(r.unit->port)};
    if (const auto id = r.hardwareId()) facts << QString("hardware id %1").arg(*id);
    if (const auto t = r.temperature("device.temperature"); t.read) facts << t.text;
    if (const auto t = r.temperature("device.module_temperature"); t.read)
        facts << "module " + t.text;
    QString line = QString("%1: %2 (%3)").arg(Text(r.unit->name), r.resultName(), facts.join(", "));
    QStringList after;
    for (const auto& d : r.result->differences) after << DiffText(d);
    if (!r.result->error.empty()) after << Text(r.result->error);
    // Differences and then any error follow after a colon, joined by semicolons. A unit with
    // neither ends at the closing parenthesis.
    if (!after.isEmpty()) line += ": " + after.join("; ");
    return line;
}

QString SummaryLine(const std::vector<AuditRow>& rows, double seconds) {
    QStringList parts;
    for (const auto& [result, n] : Counts(rows)) {
        // Zero counts are left out here, unlike in SummaryJson.
        if (n == 0) continue;
        // Only Differs changes its word with the count: two units give "2 differ", while one keeps
        // the result's own name.
        const QString word = result == audit::Result::Differs && n != 1
                                 ? QStringLiteral("differ")
                                 : Text(audit::ResultName(result));
        parts << QString("%1 %2").arg(n).arg(word);
    }
    // Seconds are shown to one decimal: 3.14 gives "3.1".
    return QString("%1: %2, in %3 s")
        .arg(Text(text::Count(static_cast<long long>(rows.size()), "unit", "units")),
             parts.join(", "))
        .arg(seconds, 0, 'f', 1);
}

QStringList TextLines(const std::vector<AuditRow>& rows, double seconds) {
    QStringList lines;
    for (const AuditRow& r : rows) lines << UnitLine(r);
    lines << SummaryLine(rows, seconds);
    return lines;
}

QJsonObject UnitJson(const AuditRow& r) {
    QJsonArray differs;
    // Each difference carries the bare values and the unit separately, plus the same sentence the
    // text output uses.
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

QJsonObject SummaryJson(const std::vector<AuditRow>& rows, double seconds) {
    QJsonObject summary;
    // Keyed by result name, zero counts included, because Counts seeds every result.
    for (const auto& [result, n] : Counts(rows)) summary[Text(audit::ResultName(result))] = n;
    summary["units"] = static_cast<qint64>(rows.size());
    // Rounded to the millisecond: 3.14159 becomes 3.142.
    summary["seconds"] = std::round(seconds * 1000.0) / 1000.0;
    return summary;
}

QByteArray Csv(const std::vector<AuditRow>& rows) {
    QString out = report::CsvRecord({"name", "port", "station", "result", "hardware_id",
                                     "temperature", "module_temperature", "differs", "error"});
    // An unread or errored temperature gives an empty cell; any other temperature is written with
    // one decimal.
    const auto celsius = [](const AuditRow::Temperature& t) {
        return t.celsius ? QString::number(*t.celsius, 'f', 1) : QString();
    };
    for (const AuditRow& r : rows) {
        QStringList differs;
        for (const auto& d : r.result->differences) differs << DiffText(d);
        const auto id = r.hardwareId();
        // The numbers, a negative temperature included, as they are.
        out += report::CsvRecord(
            {report::CsvText(Text(r.unit->name)), report::CsvText(Text(r.unit->port)),
             QString::number(r.plan->station), r.resultName(),
             id ? QString::number(*id) : QString(), celsius(r.temperature("device.temperature")),
             celsius(r.temperature("device.module_temperature")),
             report::CsvText(differs.join("; ")), report::CsvText(Text(r.result->error))});
    }
    return out.toUtf8();
}

QByteArray Prometheus(const std::vector<AuditRow>& rows, double seconds, qint64 endedMs) {
    QString out;
    // Writes a family's HELP and TYPE lines, every family being a gauge; the samples appended next
    // belong to that family.
    const auto family = [&](const char* name, const QString& help) {
        out += QString("# HELP %1 %2\n# TYPE %1 gauge\n").arg(name, help);
    };
    // Every unit name goes through Label, so a quote or line feed in it cannot break the sample
    // line.
    const auto unitLabel = [](const AuditRow& r) { return "unit=" + Label(Text(r.unit->name)); };
    const auto is = [](const AuditRow& r, std::initializer_list<audit::Result> any) {
        return std::find(any.begin(), any.end(), r.result->result) != any.end();
    };
    using R = audit::Result;
    // Refused counts as up, because the unit did answer, with an exception.
    family("qm571_unit_up",
           "1 when the unit answered the audit's reads (an exception answer included), 0 when "
           "it could not be reached, did not answer or stopped answering.");
    for (const AuditRow& r : rows)
        out += QString("qm571_unit_up{%1,port=%2} %3\n")
                   .arg(unitLabel(r), Label(Text(r.unit->port)))
                   .arg(is(r, {R::Ok, R::Differs, R::Swapped, R::Refused}) ? 1 : 0);
    family("qm571_unit_settings_match",
           "1 when every parameter of the unit's profile holds the profile's value, 0 when one "
           "differs; no sample when they could not all be read.");
    // Only results where every value was compared get a sample; other units get none rather than a
    // 0.
    for (const AuditRow& r : rows)
        if (is(r, {R::Ok, R::Differs, R::Swapped}))
            out += QString("qm571_unit_settings_match{%1} %2\n")
                       .arg(unitLabel(r))
                       .arg(r.result->differences.empty() ? 1 : 0);
    family("qm571_unit_parameter_differs",
           "1 for each parameter whose value in the unit is not its profile's.");
    // Only differing parameters get a sample, always 1; matching parameters are absent.
    for (const AuditRow& r : rows)
        for (const auto& d : r.result->differences)
            out += QString("qm571_unit_parameter_differs{%1,parameter=%2} 1\n")
                       .arg(unitLabel(r), Label(Text(d.parameter->name)));
    family("qm571_unit_temperature_celsius",
           "The unit's temperatures: sensor \"realtime\" and \"module\"; no sample on a sensor "
           "error.");
    // One sample per sensor that has a Celsius value; unread or errored sensors get none.
    for (const AuditRow& r : rows)
        for (const auto& [sensor, name] : {std::pair{"realtime", "device.temperature"},
                                           std::pair{"module", "device.module_temperature"}})
            if (const auto t = r.temperature(name); t.celsius)
                out += QString("qm571_unit_temperature_celsius{%1,sensor=\"%2\"} %3\n")
                           .arg(unitLabel(r), sensor, QString::number(*t.celsius, 'f', 1));
    // A state set: every unit has a sample for every result, so that an
    // alert on one result sees a unit leave it as well as enter it.
    QStringList names;
    for (const R result : audit::kResults) names << Text(audit::ResultName(result));
    family("qm571_unit_result",
           "The unit's result in the last audit, as a state set: 1 for its result, 0 for each "
           "other (" +
               names.join(", ") + ").");
    // The sample count is units times results: for example, 9 units and 6 results would give 54
    // lines.
    for (const AuditRow& r : rows)
        for (const R result : audit::kResults)
            out += QString("qm571_unit_result{%1,result=\"%2\"} %3\n")
                       .arg(unitLabel(r), Text(audit::ResultName(result)))
                       .arg(r.result->result == result ? 1 : 0);
    family("qm571_unit_info",
           "The unit's port and the hardware id it answered with, and the one the fleet file "
           "expects there when it names one.");
    // Units whose hardware id was not read get no info sample. The expected_hardware_id label is
    // added only when the plan names one.
    for (const AuditRow& r : rows)
        if (const auto id = r.hardwareId())
            out += QString("qm571_unit_info{%1,port=%2,hardware_id=\"%3\"%4} 1\n")
                       .arg(unitLabel(r), Label(Text(r.unit->port)))
                       .arg(*id)
                       .arg(r.plan->expectedId
                                ? QString(",expected_hardware_id=\"%1\"").arg(*r.plan->expectedId)
                                : QString());
    family("qm571_audit_duration_seconds", "How long the last audit took.");
    out += QString("qm571_audit_duration_seconds %1\n").arg(seconds, 0, 'f', 3);
    family("qm571_audit_last_run_timestamp_seconds",
           "When the last audit ended, in seconds since the Unix epoch.");
    // Milliseconds become seconds with three decimals: 1500 ms gives 1.500.
    out += QString("qm571_audit_last_run_timestamp_seconds %1\n")
               .arg(static_cast<double>(endedMs) / 1000.0, 0, 'f', 3);
    return out.toUtf8();
}

}  // namespace qm571::plant
