// Reading and writing parameters by name, shared by get, set, dump and apply.
#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <array>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "cli/cli_session.h"
#include "modbus/unit_ops.h"
#include "protocol/parameters.h"
#include "protocol/profile.h"

class QCommandLineParser;

namespace qm571 {

// UTF-8 text of the protocol core as a QString.
inline QString Text(std::string_view s) {
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

struct ParamWrite {
    const qm571::params::Parameter* param = nullptr;
    qm571::params::Words words;
    QString text;  // the value as shown
};

// Reads the registers of `wanted` with as few requests as practical; a
// failure is reported naming the registers and the parameters they hold, and
// sets exitCode. Without `partial` a failure gives nothing. With it the
// reading goes on past a request the device answered wrongly or refused, and
// gives what was read; a device that stopped answering ends it there.
std::optional<qm571::params::RegisterValues> ReadParameters(
    Context& ctx, Session& s, const std::vector<const qm571::params::Parameter*>& wanted,
    int& exitCode, bool partial = false);

// get: reads `wanted` and prints a "name = value unit" line for each value
// read, also when a request failed. Exit code: that of the first failure.
int ShowParameters(Context& ctx, Session& s,
                   const std::vector<const qm571::params::Parameter*>& wanted);

// Writes in order; a failure (or an interrupt) stops the writes. The JSON
// document gets the four lists (written, refused, sent_unanswered,
// not_sent); after a failure they are printed too, with what to do when the
// device is left with a mix of old and new settings. Exit code.
int WriteParameters(Context& ctx, Session& s, const std::vector<ParamWrite>& writes);
// The four lists of a write that stopped (written, refused, sent without an
// answer, not sent, indexed by unit::WriteFate) and what the unit is left with.
struct WriteLists {
    std::array<QStringList, 4> names;
    qm571::unit::LeftWith left = qm571::unit::LeftWith::NoMix;
};
WriteLists ListsOf(std::span<const qm571::profile::Entry> entries,
                   const qm571::unit::WriteOutcome& out);
// Prints the lists and the advice for a unit left with a mix of settings.
void ReportWriteLists(Report& report, const WriteLists& lists);

// A value for people in its unit ("100 ms (10 × 10 ms)"), without the note.
QString ValueInUnit(const qm571::params::Parameter& p, std::span<const std::uint16_t> words);

// "name = value unit  # note", as get prints it.
QString ParameterLine(const qm571::params::Parameter& p, const qm571::params::Display& d);
// A parameter's held value as JSON: name; value (a number in the device's
// unit, or a list entry's text); index (list parameters: the position);
// unit; note; text (the line as printed).
QJsonObject DisplayJson(const qm571::params::Parameter& p, const qm571::params::Display& d);

// The commands get and set.
int CmdGet(Context& ctx, const QCommandLineParser& p);
int CmdSet(Context& ctx, const QCommandLineParser& p);

}  // namespace qm571
