// What a fleet audit found, in each form it is written: the lines for a
// person, the JSON objects, the CSV table and the Prometheus text file for
// the plant's monitoring. Pure functions of the audit's results: nothing here
// opens a port, reads the clock or writes a file.
#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "modbus/audit.h"
#include "protocol/fleet.h"

namespace qm571::plant {

// One unit as every output shows it: the fleet file's unit, what was planned
// for it and what the audit found.
struct AuditRow {
    const fleet::Unit* unit = nullptr;
    const audit::UnitPlan* plan = nullptr;
    const audit::UnitResult* result = nullptr;

    // The hardware id it answered with, once read.
    std::optional<std::uint16_t> hardwareId() const;
    // A temperature: `read` once its register was read, `celsius` unless
    // the sensor reported its error.
    struct Temperature {
        std::optional<double> celsius;
        bool read = false;
        QString text;  // "25.3 °C", "sensor error"
    };
    Temperature temperature(const char* parameter) const;
    // "ok", "differs", ... (audit::ResultName).
    QString resultName() const;
};

// The rows of units[i], plans[i], results[i] (all three of one size),
// sorted by the unit's name, as every output lists them.
std::vector<AuditRow> SortedRows(const std::vector<fleet::Unit>& units,
                                 const std::vector<audit::UnitPlan>& plans,
                                 const std::vector<audit::UnitResult>& results);

// How many units have each result (every result present, 0 when none).
std::map<audit::Result, int> Counts(const std::vector<AuditRow>& rows);

// "boiler-hall-2: differs (socket://192.0.2.7:4002, hardware id 40217,
// 25.3 °C, module 31.0 °C): slave.baud 19200 bit/s, profile 9600 bit/s"
QString UnitLine(const AuditRow& row);
// "9 units: 4 ok, 2 differ, 1 swapped, 1 unreachable, 1 silent, in 3.1 s"
QString SummaryLine(const std::vector<AuditRow>& rows, double seconds);
// The text output: a line per row, then the summary line.
QStringList TextLines(const std::vector<AuditRow>& rows, double seconds);

// The unit's object in the JSON document's "units".
QJsonObject UnitJson(const AuditRow& row);
// The JSON document's "summary": a count per result name, "units" and
// "seconds" (to the millisecond).
QJsonObject SummaryJson(const std::vector<AuditRow>& rows, double seconds);

// The CSV table: a header and a record per row, CR LF line ends; the text
// cells pass through the report's CsvText (no formula, no control character).
QByteArray Csv(const std::vector<AuditRow>& rows);

// The Prometheus text file: per unit whether it answered, whether its
// settings match, each parameter that differs, its temperatures, its result
// as a state set (qm571_unit_result: one sample per result, 1 for the
// unit's), its port and hardware ids; the audit's length and when it ended
// (`endedMs`, milliseconds since the Unix epoch).
QByteArray Prometheus(const std::vector<AuditRow>& rows, double seconds, qint64 endedMs);

}  // namespace qm571::plant
