#pragma once

#include <QLoggingCategory>
#include <QString>
#include <cstdint>
#include <vector>

namespace qm571 {

// qm571.serial: opens, closes, errors. qm571.serial.hex: every byte on the
// line, at debug level (enable with QT_LOGGING_RULES="qm571.serial.hex.debug=true").
Q_DECLARE_LOGGING_CATEGORY(lcSerial)
Q_DECLARE_LOGGING_CATEGORY(lcSerialHex)

QString HexDump(const std::vector<std::uint8_t>& bytes);

}  // namespace qm571
