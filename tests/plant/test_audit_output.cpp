// The fleet audit's outputs as pure functions of its results: the lines,
// the JSON, the CSV and the Prometheus file of a plant with a unit for each
// result, and the example alerting rules run by promtool against that very
// Prometheus file. No port, no simulator.
#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "file_helpers.h"
#include "modbus/unit_ops.h"
#include "plant/audit_output.h"
#include "protocol/registers.h"

using namespace qm571;
using audit::Result;

namespace {

// The golden profile whose entries every plan carries: two parameters, baud 9600 and parity none,
// against which the a-differs unit's read values are compared.
const char* const kGolden = "[slave]\nbaud = 9600\nparity = none\n";
// The hardware id the units answer with, and the one the swapped and sensor plans expect; swapped
// answers 5 instead.
constexpr std::uint16_t kId = 23063;

// What a unit answered: its hardware id and temperatures in tenths of a
// degree (unset: not read).
struct Answered {
    std::optional<std::uint16_t> id;
    // Raw register values in tenths of a degree: 253 prints as 25.3 °C and 310 as 31.0 °C in every
    // output.
    std::optional<std::uint16_t> temperature, module;
};

// The plant: one unit for each result, and one more whose real-time sensor
// failed; named so that name order is not file order.
class AuditOutput : public ::testing::Test {
protected:
    // Builds nine units in an order that is not name order (b-ok before a-differs), so the
    // outputs' sorting by name is what puts a-differs first.
    void SetUp() override {
        const profile::Parsed golden = profile::Parse(kGolden, "golden.profile");
        ASSERT_TRUE(golden.ok());
        entries = golden.entries;
        // Read id and both temperatures; b-ok and a-differs pass no expected id, so their JSON
        // shows expected_hardware_id as null.
        const Answered normal{kId, 253, 310};
        add("b-ok", "rfc2217://127.0.0.1:4001", Result::Ok, normal);
        add("a-differs", "socket://127.0.0.1:4002", Result::Differs, normal);
        // Read values of the golden profile's parameters that differ.
        auto& d = results.back();
        // Baud spans two registers; the pair 0 and 19200 reads back as 19200 bit/s, which differs
        // from the profile's 9600.
        d.values[kRegBaudBase] = 0;
        d.values[kRegBaudBase + 1] = 19200;
        // Parity 2 is reported as "even", against the profile's none.
        d.values[kRegParityBase] = 2;
        // Computed from the values just set, so it must follow them; the result lists baud first,
        // then parity.
        d.differences = unit::Differences(entries, d.values);
        // Result Swapped with the read id 5 and the expected 23063; the JSON and Prometheus info
        // carry both ids.
        add("swapped", "COM3", Result::Swapped, {5, 253, 310}, kId,
            "hardware id 5, the fleet file expects 23063");
        add("unreachable", "socket://127.0.0.1:9", Result::Unreachable, {}, std::nullopt,
            "socket://127.0.0.1:9: Connection refused");
        add("silent", "/dev/ttyUSB0", Result::Silent, {}, std::nullopt, "no answer within 400 ms");
        // Module temperature left unread, so the line and CSV show id and temperature only, and
        // Prometheus has no module sample.
        add("refused", "COM4", Result::Refused, {kId, 253, std::nullopt}, std::nullopt,
            "reading registers 5..5: exception 02");
        add("partial", "COM5", Result::Partial, {kId, std::nullopt, std::nullopt}, std::nullopt,
            "stopped answering");
        add("interrupted", "COM6", Result::Interrupted, {}, std::nullopt,
            "interrupted before every register was read");
        // -2048: the sensor's error.
        add("sensor", "COM7", Result::Ok, {kId, 63488, 310}, kId);
        // The rows reach units and results through pointers, so edits made to units or results
        // later in a test show up in the rows' output, as the CSV and escaping tests rely on.
        rows = plant::SortedRows(units, plans, results);
    }

    // Appends to units, plans and results in step, so index i of each vector describes the same
    // unit. Station is the unit count modulo 3 after the push: b-ok gets 1, a-differs 2, swapped
    // 0, and so on around.
    void add(const char* name, const char* port, Result result, Answered a,
             std::optional<std::uint16_t> expected = std::nullopt, const char* error = "") {
        fleet::Unit u;
        u.name = name;
        u.port = port;
        units.push_back(u);
        audit::UnitPlan plan;
        plan.name = name;
        plan.path = std::string("/resolved/") + name;
        plan.station = static_cast<std::uint8_t>(units.size() % 3);
        plan.expectedId = expected;
        plan.entries = entries;
        plans.push_back(plan);
        audit::UnitResult r;
        r.result = result;
        r.error = error;
        // Only what was read becomes a register value; an absent register is what every output
        // turns into a missing field, empty cell or absent sample.
        if (a.id) r.values[kRegHardwareId] = *a.id;
        if (a.temperature) r.values[kRegTemperature] = *a.temperature;
        if (a.module) r.values[kRegModuleTemperature] = *a.module;
        results.push_back(r);
    }

    // Linear search by unit name; a name with no row throws, failing the test rather than reading
    // a wrong row.
    const plant::AuditRow& row(const std::string& name) const {
        for (const plant::AuditRow& r : rows)
            if (r.unit->name == name) return r;
        throw std::runtime_error("no row " + name);
    }

    // The golden profile's entries, parsed once in SetUp and copied into every plan.
    std::vector<profile::Entry> entries;
    std::vector<fleet::Unit> units;
    std::vector<audit::UnitPlan> plans;
    std::vector<audit::UnitResult> results;
    std::vector<plant::AuditRow> rows;
};

}  // namespace

TEST_F(AuditOutput, LinesSortedByNameWithEveryFactAndTheSummary) {
    // 3.14 seconds is printed to one decimal, as "3.1 s".
    const QStringList lines = plant::TextLines(rows, 3.14);
    // Each line shows only the facts that were read: refused has no module temperature, partial
    // only the id, silent only its port. The sensor's raw 63488 appears as "sensor error". The
    // summary counts 2 ok, b-ok and sensor, and lists results in the order ok, differs, swapped,
    // unreachable, silent, refused, partial, interrupted.
    const QStringList expect{
        "a-differs: differs (socket://127.0.0.1:4002, hardware id 23063, 25.3 °C, module "
        "31.0 °C): slave.baud 19200 bit/s, profile 9600 bit/s; slave.parity even, profile none",
        "b-ok: ok (rfc2217://127.0.0.1:4001, hardware id 23063, 25.3 °C, module 31.0 °C)",
        "interrupted: interrupted (COM6): interrupted before every register was read",
        "partial: partial (COM5, hardware id 23063): stopped answering",
        "refused: refused (COM4, hardware id 23063, 25.3 °C): reading registers 5..5: "
        "exception 02",
        "sensor: ok (COM7, hardware id 23063, sensor error, module 31.0 °C)",
        "silent: silent (/dev/ttyUSB0): no answer within 400 ms",
        "swapped: swapped (COM3, hardware id 5, 25.3 °C, module 31.0 °C): hardware id 5, the "
        "fleet file expects 23063",
        "unreachable: unreachable (socket://127.0.0.1:9): socket://127.0.0.1:9: Connection "
        "refused",
        "9 units: 2 ok, 1 differs, 1 swapped, 1 unreachable, 1 silent, 1 refused, 1 partial, "
        "1 interrupted, in 3.1 s"};
    EXPECT_EQ(lines, expect);
}

TEST_F(AuditOutput, SummaryCountsAndItsWords) {
    struct Case {
        std::vector<Result> results;
        double seconds;
        QString line;
    };
    // Zero counts are left out of the line, "unit" and "differs" are singular for one, and seconds
    // round to one decimal: 0.04 gives 0.0 and 12.26 gives 12.3.
    const std::vector<Case> cases{
        {{Result::Ok}, 0.04, "1 unit: 1 ok, in 0.0 s"},
        {{Result::Differs, Result::Differs, Result::Ok},
         12.26,
         "3 units: 1 ok, 2 differ, in 12.3 s"},
        {{Result::Silent, Result::Partial}, 1, "2 units: 1 silent, 1 partial, in 1.0 s"},
    };
    for (const Case& c : cases) {
        // Plans stay default; only names u0, u1 and so on and results are set, so name order
        // equals case order.
        std::vector<audit::UnitResult> rs(c.results.size());
        std::vector<fleet::Unit> us(c.results.size());
        std::vector<audit::UnitPlan> ps(c.results.size());
        for (std::size_t i = 0; i < rs.size(); ++i) {
            rs[i].result = c.results[i];
            us[i].name = "u" + std::to_string(i);
        }
        const auto some = plant::SortedRows(us, ps, rs);
        EXPECT_EQ(plant::SummaryLine(some, c.seconds), c.line);
        const QJsonObject json = plant::SummaryJson(some, c.seconds);
        EXPECT_EQ(json["units"].toInt(), static_cast<int>(rs.size()));
        // For the second case this is 2; the JSON keeps a count even for results the line leaves
        // out.
        EXPECT_EQ(json["differs"].toInt(),
                  std::count(c.results.begin(), c.results.end(), Result::Differs));
        // The JSON always has 10 keys, zero counts included, unlike the summary line.
        EXPECT_EQ(json.size(), 10) << "a count for each of the 8 results, units and seconds";
    }
}

TEST_F(AuditOutput, JsonOfEachUnit) {
    const QJsonObject ok = plant::UnitJson(row("b-ok"));
    EXPECT_EQ(ok["name"].toString(), "b-ok");
    EXPECT_EQ(ok["port"].toString(), "rfc2217://127.0.0.1:4001");
    EXPECT_EQ(ok["path"].toString(), "/resolved/b-ok");
    // b-ok was the first unit added, so its station is 1 % 3 = 1.
    EXPECT_EQ(ok["station"].toInt(), 1);
    EXPECT_EQ(ok["result"].toString(), "ok");
    EXPECT_EQ(ok["hardware_id"].toInt(), kId);
    EXPECT_TRUE(ok["expected_hardware_id"].isNull());
    // 253 tenths gives 25.3.
    EXPECT_DOUBLE_EQ(ok["temperature"].toDouble(), 25.3);
    EXPECT_DOUBLE_EQ(ok["module_temperature"].toDouble(), 31.0);
    EXPECT_TRUE(ok["differs"].toArray().isEmpty());
    // An empty error string becomes JSON null, not "".
    EXPECT_TRUE(ok["error"].isNull());

    const QJsonArray differs = plant::UnitJson(row("a-differs"))["differs"].toArray();
    ASSERT_EQ(differs.size(), 2);
    // Device and profile values are strings, with the unit kept apart, and text is the same clause
    // the text line shows.
    EXPECT_EQ(differs[0].toObject(),
              (QJsonObject{{"parameter", "slave.baud"},
                           {"device", "19200"},
                           {"profile", "9600"},
                           {"unit", "bit/s"},
                           {"text", "slave.baud 19200 bit/s, profile 9600 bit/s"}}));
    // Parity has no unit, so its text carries none.
    EXPECT_EQ(differs[1]["text"].toString(), "slave.parity even, profile none");

    const QJsonObject swapped = plant::UnitJson(row("swapped"));
    EXPECT_EQ(swapped["hardware_id"].toInt(), 5);
    EXPECT_EQ(swapped["expected_hardware_id"].toInt(), kId);
    const QJsonObject sensor = plant::UnitJson(row("sensor"));
    // The raw 63488 gives a null temperature, while the module temperature of the same unit is
    // still reported.
    EXPECT_TRUE(sensor["temperature"].isNull());
    EXPECT_DOUBLE_EQ(sensor["module_temperature"].toDouble(), 31.0);
    const QJsonObject silent = plant::UnitJson(row("silent"));
    EXPECT_TRUE(silent["hardware_id"].isNull());
    EXPECT_TRUE(silent["temperature"].isNull());
    EXPECT_EQ(silent["error"].toString(), "no answer within 400 ms");
}

TEST_F(AuditOutput, CsvRowsAndCellsThatAreNoFormula) {
    // results[0] is b-ok's by insertion order, while records below follow name order.
    results[0].error = "=HYPERLINK(\"x\")";  // b-ok, as if a server had said it
    // units[5] is refused's by insertion order; in name order it lands in records[5].
    units[5].port = "+cmd|' /C calc'!A0";    // refused
    // Records end in CR LF, so splitting on LF leaves a trailing CR on each record and an empty
    // last piece.
    const QList<QByteArray> records = plant::Csv(rows).split('\n');
    ASSERT_EQ(records.size(), 11);  // a header, 9 records and the empty end
    EXPECT_EQ(records[0],
              "name,port,station,result,hardware_id,temperature,module_temperature,"
              "differs,error\r");
    // The differences cell is quoted because it holds commas; the empty error cell follows, then
    // the CR.
    EXPECT_EQ(records[1],
              "a-differs,socket://127.0.0.1:4002,2,differs,23063,25.3,31.0,\"slave.baud 19200 "
              "bit/s, profile 9600 bit/s; slave.parity even, profile none\",\r");
    EXPECT_TRUE(records[2].startsWith("b-ok,")) << records[2].toStdString();
    // A cell that began with "=" or "+" must not reach the file as it stands, or a spreadsheet
    // could read it as a formula.
    EXPECT_FALSE(records[2].contains(",=HYPERLINK")) << records[2].toStdString();
    EXPECT_FALSE(records[5].contains(",+cmd")) << records[5].toStdString();
    // Sensor's temperature cell is empty, module 31.0, and differs and error are empty.
    EXPECT_TRUE(records[6].startsWith("sensor,COM7,0,ok,23063,,31.0,,\r"))
        << records[6].toStdString();
    EXPECT_TRUE(records[7].startsWith("silent,/dev/ttyUSB0,2,silent,,,,,no answer"))
        << records[7].toStdString();
}

TEST_F(AuditOutput, PrometheusSamples) {
    // The timestamp is in milliseconds: 1700000000123 becomes 1700000000.123 seconds; the duration
    // 2.5 is printed with three decimals.
    const QString text = QString::fromUtf8(plant::Prometheus(rows, 2.5, 1700000000123));
    const QStringList lines = text.split('\n');
    const auto has = [&](const QString& line) { return lines.contains(line); };
    // up is 1 for units that answered, refused and swapped included, and 0 for silent, partial and
    // unreachable; settings_match is 1 for swapped too, since only the settings are compared
    // there.
    for (const char* sample : {
             "qm571_unit_up{unit=\"b-ok\",port=\"rfc2217://127.0.0.1:4001\"} 1",
             "qm571_unit_up{unit=\"swapped\",port=\"COM3\"} 1",
             "qm571_unit_up{unit=\"refused\",port=\"COM4\"} 1",
             "qm571_unit_up{unit=\"silent\",port=\"/dev/ttyUSB0\"} 0",
             "qm571_unit_up{unit=\"partial\",port=\"COM5\"} 0",
             "qm571_unit_up{unit=\"unreachable\",port=\"socket://127.0.0.1:9\"} 0",
             "qm571_unit_settings_match{unit=\"a-differs\"} 0",
             "qm571_unit_settings_match{unit=\"b-ok\"} 1",
             "qm571_unit_settings_match{unit=\"swapped\"} 1",
             "qm571_unit_parameter_differs{unit=\"a-differs\",parameter=\"slave.baud\"} 1",
             "qm571_unit_parameter_differs{unit=\"a-differs\",parameter=\"slave.parity\"} 1",
             "qm571_unit_temperature_celsius{unit=\"b-ok\",sensor=\"realtime\"} 25.3",
             "qm571_unit_temperature_celsius{unit=\"sensor\",sensor=\"module\"} 31.0",
             "qm571_unit_info{unit=\"b-ok\",port=\"rfc2217://127.0.0.1:4001\",hardware_id="
             "\"23063\"} 1",
             "qm571_unit_info{unit=\"swapped\",port=\"COM3\",hardware_id=\"5\","
             "expected_hardware_id=\"23063\"} 1",
             "qm571_audit_duration_seconds 2.500",
             "qm571_audit_last_run_timestamp_seconds 1700000000.123",
             "# TYPE qm571_unit_result gauge",
         })
        EXPECT_TRUE(has(sample)) << sample << "\n" << text.toStdString();
    // No sample where nothing is known: a failed sensor, a unit not read
    // whole, a hardware id not read.
    for (const char* absent :
         {"unit=\"sensor\",sensor=\"realtime\"", "qm571_unit_settings_match{unit=\"refused\"}",
          "qm571_unit_settings_match{unit=\"partial\"}", "qm571_unit_info{unit=\"silent\""})
        EXPECT_FALSE(text.contains(absent)) << absent;
    // The HELP text names the results in the same order as the summary counts.
    EXPECT_TRUE(
        has("# HELP qm571_unit_result The unit's result in the last audit, as a state "
            "set: 1 for its result, 0 for each other (ok, differs, swapped, "
            "unreachable, silent, refused, partial, interrupted)."));
}

TEST_F(AuditOutput, ResultIsAStateSetOfEveryResultPerUnit) {
    const QString text = QString::fromUtf8(plant::Prometheus(rows, 1, 0));
    // Captures unit, result and value of each state-set sample, one per line.
    static const QRegularExpression sample(
        "^qm571_unit_result\\{unit=\"([^\"]+)\",result=\"([a-z]+)\"\\} ([01])$",
        QRegularExpression::MultilineOption);
    std::map<std::string, std::map<std::string, int>> got;
    for (auto it = sample.globalMatch(text); it.hasNext();) {
        const auto m = it.next();
        // emplace reports false for a unit and result seen before, so a duplicated sample fails
        // here.
        const auto [at, fresh] = got[m.captured(1).toStdString()].emplace(
            m.captured(2).toStdString(), m.captured(3).toInt());
        EXPECT_TRUE(fresh) << "twice: " << m.captured(0).toStdString();
    }
    ASSERT_EQ(got.size(), rows.size());
    for (const plant::AuditRow& r : rows) {
        const auto& states = got[r.unit->name];
        // Every unit carries one sample per result, not only one for its own.
        ASSERT_EQ(states.size(), std::size(audit::kResults)) << r.unit->name;
        for (const Result result : audit::kResults) {
            const std::string name(audit::ResultName(result));
            EXPECT_EQ(states.at(name), r.result->result == result ? 1 : 0)
                << r.unit->name << " " << name;
        }
    }
}

TEST_F(AuditOutput, LabelValuesAreEscaped) {
    // units[0] is b-ok; the name holds a backslash, quotes and a newline, which must come out as
    // \\, \" and \n inside the label.
    units[0].name = "b\\ok \"hall\"\nnext";
    const QString text = QString::fromUtf8(plant::Prometheus(rows, 1, 0));
    EXPECT_TRUE(text.contains("qm571_unit_up{unit=\"b\\\\ok \\\"hall\\\"\\nnext\",port="))
        << text.toStdString();
}

// ---------------------------------------------------------------------------
// The example alerting rules, run by promtool against the file above.

namespace {

// Fixed path; the test fails rather than skips when it is absent.
const char* const kPromtool = "/usr/bin/promtool";

struct ToolRun {
    // Stays -1 when promtool did not finish within the wait or did not exit normally.
    int exit = -1;
    QString output;
};

// When an input file is given it becomes promtool's standard input, as "check metrics" reads from
// there. Stdout and stderr are merged so a failure's message reaches the test output.
ToolRun Promtool(const QStringList& args, const QString& input = {}) {
    QProcess p;
    if (!input.isEmpty()) p.setStandardInputFile(input);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(kPromtool, args);
    ToolRun r;
    if (!p.waitForFinished(60000)) return r;
    r.exit = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.output = QString::fromUtf8(p.readAll());
    return r;
}

// The rules without their annotations: promtool compares an alert's
// annotations too, and this test is about which alerts fire with which
// labels (the annotations' templates are checked by "promtool check rules").
QByteArray WithoutAnnotations(const QByteArray& rules) {
    QByteArray out;
    // While an annotations block is being dropped, its key's indentation; -1 otherwise.
    qsizetype inside = -1;  // the indentation of the "annotations:" being left out
    for (const QByteArray& line : rules.split('\n')) {
        const QByteArray text = line.trimmed();
        // The trimmed text's position in the line is its leading whitespace; blank lines get -1.
        const qsizetype indent = text.isEmpty() ? -1 : line.indexOf(text);
        // Lines deeper than the annotations key, and blank lines, belong to the block and are
        // dropped. Example: "    annotations:" sets inside to 4, "      summary: x" at 6 is
        // dropped, "    labels:" at 4 ends the block.
        if (inside >= 0 && (indent < 0 || indent > inside)) continue;
        // The line that ends a block is checked itself, so a following annotations key starts a
        // new block.
        inside = text == "annotations:" ? indent : -1;
        // The annotations key line itself is left out too.
        if (inside < 0) out += line + '\n';
    }
    return out;
}

// A promtool input series for each sample of a Prometheus text file: the
// same value every minute.
QJsonArray SeriesOf(const QByteArray& metrics) {
    QJsonArray series;
    for (const QByteArray& line : metrics.split('\n')) {
        if (line.isEmpty() || line.startsWith('#')) continue;
        // The value follows the last space, since label values may themselves contain spaces.
        const qsizetype space = line.lastIndexOf(' ');
        // "+0x40" is promtool's expanding notation: the value, then 64 more samples increasing by
        // 0, one per interval, so each series lasts past the 17 minutes tested.
        series.append(QJsonObject{{"series", QString::fromUtf8(line.left(space))},
                                  {"values", QString::fromUtf8(line.mid(space + 1)) + "+0x40"}});
    }
    return series;
}

}  // namespace

TEST_F(AuditOutput, ExampleAlertsFireForTheResultsTheyWatch) {
    if (!QFile::exists(kPromtool))
        GTEST_FAIL() << "promtool is not installed (Debian package prometheus)";
    // The path comes from the build; the full file, annotations included, is checked here so their
    // templates are still validated.
    const QString rules = QStringLiteral(QM571_ALERTS_FILE);
    const ToolRun check = Promtool({"check", "rules", rules});
    EXPECT_EQ(check.exit, 0) << check.output.toStdString();

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    PutFile(dir.filePath("rules.yml"), WithoutAnnotations(FileContents(rules)));
    // The audit ended a minute after the test's epoch.
    const QByteArray metrics = plant::Prometheus(rows, 2.5, 60000);
    PutFile(dir.filePath("qm571.prom"), metrics);
    // "check metrics" reads the file from standard input, hence the input argument.
    const ToolRun valid = Promtool({"check", "metrics"}, dir.filePath("qm571.prom"));
    EXPECT_EQ(valid.exit, 0) << valid.output.toStdString();

    // Which alerts fire after 15 minutes, for which units, with which labels.
    const auto port = [&](const std::string& unit) {
        return QString::fromStdString(row(unit).unit->port);
    };
    struct Expected {
        const char* alert;
        QJsonArray labels;
    };
    // Alerts for units down carry exactly severity critical, the unit and its port.
    const auto down = [&](const char* unit) {
        return QJsonObject{
            {"exp_labels",
             QJsonObject{{"severity", "critical"}, {"unit", unit}, {"port", port(unit)}}}};
    };
    // Swapped and refused alerts carry severity, the unit and the result label instead of the
    // port.
    const auto stateOf = [](const char* unit, const char* state, const char* severity) {
        return QJsonObject{
            {"exp_labels", QJsonObject{{"severity", severity}, {"unit", unit}, {"result", state}}}};
    };
    // At 15 minutes the last run is 14 minutes old, so QM571AuditStale must not fire yet.
    const std::vector<Expected> at15m{
        {"QM571UnitDown",
         {down("interrupted"), down("partial"), down("silent"), down("unreachable")}},
        {"QM571SettingsDiffer",
         {QJsonObject{
             {"exp_labels", QJsonObject{{"severity", "warning"}, {"unit", "a-differs"}}}}}},
        {"QM571UnitSwapped", {stateOf("swapped", "swapped", "critical")}},
        {"QM571UnitRefused", {stateOf("refused", "refused", "warning")}},
        {"QM571AuditStale", {}},
    };
    QJsonArray tests;
    for (const Expected& e : at15m)
        tests.append(
            QJsonObject{{"eval_time", "15m"}, {"alertname", e.alert}, {"exp_alerts", e.labels}});
    // Nothing fires before its ten minutes; the audit is stale once its
    // last run is more than 15 minutes old (at 16m it is 15 minutes).
    for (const char* alert : {"QM571UnitDown", "QM571UnitSwapped", "QM571UnitRefused"})
        tests.append(
            QJsonObject{{"eval_time", "9m"}, {"alertname", alert}, {"exp_alerts", QJsonArray()}});
    // 16m minus the one-minute run time is 15 minutes, not more than 15, so nothing fires.
    tests.append(QJsonObject{
        {"eval_time", "16m"}, {"alertname", "QM571AuditStale"}, {"exp_alerts", QJsonArray()}});
    // At 17m the run is 16 minutes old; the stale alert fires with only the severity label.
    tests.append(QJsonObject{
        {"eval_time", "17m"},
        {"alertname", "QM571AuditStale"},
        {"exp_alerts",
         QJsonArray{QJsonObject{{"exp_labels", QJsonObject{{"severity", "warning"}}}}}}});
    // The input interval and the evaluation interval are both one minute, matching the
    // one-sample-per-minute series.
    const QJsonObject test{{"rule_files", QJsonArray{dir.filePath("rules.yml")}},
                           {"evaluation_interval", "1m"},
                           {"tests", QJsonArray{QJsonObject{{"interval", "1m"},
                                                            {"input_series", SeriesOf(metrics)},
                                                            {"alert_rule_test", tests}}}}};
    // JSON is YAML.
    PutFile(dir.filePath("test.yml"), QJsonDocument(test).toJson());
    // A nonzero exit with promtool's message in the output means an expected alert or label set
    // did not match.
    const ToolRun run = Promtool({"test", "rules", dir.filePath("test.yml")});
    EXPECT_EQ(run.exit, 0) << run.output.toStdString();
}
