#include "serial_log.h"

#include <chrono>

#include "clock.h"

Q_LOGGING_CATEGORY(lcSerial, "qm571.serial")
Q_LOGGING_CATEGORY(lcSerialHex, "qm571.serial.hex", QtWarningMsg)

QString HexDump(const std::vector<std::uint8_t>& bytes) {
    QString out;
    out.reserve(static_cast<qsizetype>(bytes.size() * 3));
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i) out += QLatin1Char(' ');
        out += QString::asprintf("%02X", bytes[i]);
    }
    return out;
}

std::uint32_t MonotonicTickCount() {
    using namespace std::chrono;
    const auto ms = duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(ms));
}
