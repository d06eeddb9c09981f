// IRtuLine on QSerialPort, used without an event loop: every wait is a
// blocking wait of QSerialPort with a deadline.
#pragma once

#include <QSerialPort>
#include <QString>
#include <memory>

#include "rtu_line.h"
#include "serial_port_line.h"

class QtRtuLine final : public IRtuLine {
public:
    struct Settings {
        int rate = 9600;
        QSerialPort::Parity parity = QSerialPort::NoParity;
        QSerialPort::StopBits stopBits = QSerialPort::TwoStop;
    };
    enum class OpenError { None, NotFound, AccessDenied, Busy, BadSettings };
    struct Opened {
        std::unique_ptr<QtRtuLine> line;  // set when opened
        OpenError error = OpenError::None;
        QString message;  // why not, in English
    };
    // Opens `path` at 8 data bits, no flow control, DTR and RTS on, as the
    // window opens its port.
    static Opened Open(const QString& path, const Settings& settings);

    RtuTiming timing() const;

    bool write(const ByteArray& bytes) override;
    ByteArray takeInput() override;
    ByteArray discardInput() override;
    bool waitForInput(std::chrono::microseconds wait) override;
    std::chrono::microseconds now() const override;

private:
    QtRtuLine() = default;
    QSerialPort port_;
    Settings settings_;
    LineClock clock_;
};
