// The line under the unit sheet once a run has ended: what the run did, what
// it left in the device and what to do next, from the run, how it ended and
// what it counted. A pure function, so that every ending can be tried
// without a device.
#pragma once

#include <QString>
#include <chrono>

#include "sheet/sheet_engine.h"

namespace qm571 {

namespace sheet {

struct RunEnd {
    UnitSheetEngine::Run run = UnitSheetEngine::Run::None;
    UnitSheetEngine::End end = UnitSheetEngine::End::Done;
    UnitSheetEngine::Summary summary;
    UnitSheetEngine::BatchStatus batch;  // a batch's, as it ended
    // Why the port could not be lent (End::LinkUnavailable).
    QString linkUnavailable;
    std::chrono::seconds restartWait{0};  // how long a check waited for the restart
    QString reportPath;                   // a batch's report, as the user knows it
};

// A read found unit `id` where unit `before` was read last on the port:
// "另一台设备: 硬件ID 16066 (之前 23063)", for the status line and the title.
QString AnotherUnitText(std::uint16_t id, std::uint16_t before);

// The status line for `e`.
QString StatusText(const RunEnd& e);

// A batch stopped because its report could not take a row: the message the
// user is shown; empty for any other ending.
QString ReportFailedText(const UnitSheetEngine::BatchStatus& b);

}  // namespace sheet

}  // namespace qm571
