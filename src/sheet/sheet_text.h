// What the unit sheet says about the device's parameters, in one place and in
// the sheet's own translation context ("UnitSheet"): each parameter's caption
// as the main window's group box gives it, a list's entries as the window's
// lists show them, a held value as the window would show it, and why a value
// cannot be written back. The Chinese texts are the source texts; the English
// window's are in the translation.
#pragma once

#include <QCoreApplication>
#include <QString>
#include <QStringList>

#include "modbus/batch.h"
#include "modbus/rtu_master.h"
#include "modbus/unit_ops.h"
#include "protocol/parameters.h"
#include "protocol/profile.h"

namespace qm571 {

namespace sheet {

class SheetText {
    Q_DECLARE_TR_FUNCTIONS(UnitSheet)

public:
    // A channel as the main window's channel list names it; -1 is the unit.
    static QString group(int channel);
    // The parameter as the main window's group box names it.
    static QString caption(const params::Parameter& p);
    // With its channel, for messages: "主口1 波特率".
    static QString fullCaption(const params::Parameter& p);
    // A list parameter's entries, in list order; empty for any other.
    static QStringList listCaptions(const params::Parameter& p);
    // A held value as the main window shows it ("ODD", "19200", "位置 5").
    static QString value(const params::Parameter& p, const params::Words& words);
    // Why `words` cannot be written back to `p`.
    static QString notWritable(params::NotWritable why, const params::Parameter& p,
                               const params::Words& words);
    // The values a parameter takes, as the window shows them: its list's
    // entries, the baud rates, or the range of numbers.
    static QString acceptedValues(const params::Parameter& p);
    // The unit of a number the window shows without one ("字节时间" for the
    // gap time); empty for the others.
    static QString unit(const params::Parameter& p);
    // A profile file's error (profile.h): its line and what is wrong, the
    // parameter by its caption and file name and what it takes.
    static QString profileError(const profile::Error& e);
    // The device's answer to a request that failed.
    static QString failure(const RtuResult& r);
    // A batch's result for a unit.
    static QString batchResult(batch::Result r);
    // What a unit left by a write that ended early runs after its next
    // power-up, and what to do; empty when the write left no mix.
    static QString mixWarning(unit::LeftWith left, bool batchUnit);
};

}  // namespace sheet

}  // namespace qm571
