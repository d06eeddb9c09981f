#include "qt_rtu_line.h"

#include <QLoggingCategory>
#include <cmath>

#include "port_table.h"
#include "serial_log.h"

using namespace std::chrono;

QtRtuLine::Opened QtRtuLine::Open(const QString& path, const Settings& settings) {
    Opened out;
    std::unique_ptr<QtRtuLine> line(new QtRtuLine);
    line->settings_ = settings;
    QSerialPort& s = line->port_;
    s.setPortName(path);
    // A request and its answer are at most a few hundred bytes; a line that
    // floods must not fill memory between two reads.
    s.setReadBufferSize(4096);
    if (!s.open(QIODevice::ReadWrite)) {
        const auto err = s.error();
        if (err == QSerialPort::DeviceNotFoundError) {
            out.error = OpenError::NotFound;
            out.message = QStringLiteral("%1: no such device").arg(path);
        } else if (err == QSerialPort::PermissionError && AccessDenied(path)) {
            out.error = OpenError::AccessDenied;
            out.message = QStringLiteral("%1: permission denied").arg(path);
        } else {
            // QSerialPort reports a device that another program holds as a
            // permission error too.
            out.error = OpenError::Busy;
            out.message = QStringLiteral("%1: cannot open (%2); is another program using it?")
                              .arg(path, s.errorString());
        }
        qCDebug(lcSerial) << path << "did not open:" << s.errorString();
        return out;
    }
    if (!s.setBaudRate(settings.rate) || !s.setDataBits(QSerialPort::Data8) ||
        !s.setParity(settings.parity) || !s.setStopBits(settings.stopBits) ||
        !s.setFlowControl(QSerialPort::NoFlowControl)) {
        out.error = OpenError::BadSettings;
        out.message = QStringLiteral("%1: the port does not take %2 baud with these settings (%3)")
                          .arg(path)
                          .arg(settings.rate)
                          .arg(s.errorString());
        return out;
    }
    // A pseudo-terminal has neither line; that is no reason to fail.
    s.setDataTerminalReady(true);
    s.setRequestToSend(true);
    s.clearError();
    line->clock_.start();
    out.line = std::move(line);
    return out;
}

RtuTiming QtRtuLine::timing() const {
    RtuTiming t = TimingOf(settings_.rate, 8, settings_.parity != QSerialPort::NoParity,
                           settings_.stopBits == QSerialPort::TwoStop ? 2 : 1);
    t.delivery = 20ms;
    return t;
}

bool QtRtuLine::write(const ByteArray& bytes) {
    if (!port_.isOpen()) return false;
    const qint64 n =
        port_.write(reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size()));
    if (n != static_cast<qint64>(bytes.size())) return false;
    // The driver takes the bytes long before they are on the line; allow
    // for their time on the line and a generous margin.
    const auto onLine = timing().character * static_cast<long long>(bytes.size());
    const int ms = static_cast<int>(duration_cast<milliseconds>(onLine).count()) + 1000;
    while (port_.bytesToWrite() > 0) {
        if (!port_.waitForBytesWritten(ms)) return false;
    }
    return true;
}

ByteArray QtRtuLine::takeInput() {
    return TakeInput(port_);
}

ByteArray QtRtuLine::discardInput() {
    return DiscardInput(port_);
}

bool QtRtuLine::waitForInput(microseconds wait) {
    if (port_.bytesAvailable() > 0) return true;
    if (!port_.isOpen() || wait <= microseconds::zero()) return false;
    const auto ms = static_cast<int>((wait.count() + 999) / 1000);
    return port_.waitForReadyRead(ms) || port_.bytesAvailable() > 0;
}

microseconds QtRtuLine::now() const {
    return clock_.now();
}
