#include "serial/serial_log.h"

namespace qm571 {

Q_LOGGING_CATEGORY(lcSerial, "qm571.serial")
Q_LOGGING_CATEGORY(lcSerialHex, "qm571.serial.hex", QtWarningMsg)

QString HexDump(const std::vector<std::uint8_t>& bytes) {
    // The link knows bytes, not frames: it writes them itself, two upper-case
    // digits each, single spaces between, as the monitor log shows them.
    static constexpr char kDigits[] = "0123456789ABCDEF";
    QString out;
    out.reserve(static_cast<qsizetype>(bytes.size() * 3));
    for (const std::uint8_t b : bytes) {
        if (!out.isEmpty()) out += QLatin1Char(' ');
        out += QLatin1Char(kDigits[b >> 4]);
        out += QLatin1Char(kDigits[b & 0x0F]);
    }
    return out;
}

}  // namespace qm571
