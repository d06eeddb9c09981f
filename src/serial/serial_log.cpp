#include "serial_log.h"

#include "codec.h"

Q_LOGGING_CATEGORY(lcSerial, "qm571.serial")
Q_LOGGING_CATEGORY(lcSerialHex, "qm571.serial.hex", QtWarningMsg)

QString HexDump(const std::vector<std::uint8_t>& bytes) {
    return QString::fromStdString(GetHEXString(bytes));
}
