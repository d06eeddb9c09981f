// IRtuLine on a serial link (link.h: a local port or a device server's),
// used without an event loop: every wait is a blocking wait of the link's
// device with a deadline.
#pragma once

#include <QSerialPort>
#include <QString>
#include <memory>

#include "link.h"
#include "rtu_line.h"
#include "serial_port_line.h"

class QtRtuLine final : public IRtuLine {
public:
    struct Settings {
        int rate = 9600;
        QSerialPort::Parity parity = QSerialPort::NoParity;
        QSerialPort::StopBits stopBits = QSerialPort::TwoStop;
    };
    // Unreachable: a device server that did not take the connection or
    // answer its negotiation, or a port URL that names none.
    enum class OpenError { None, NotFound, AccessDenied, Busy, BadSettings, Unreachable };
    struct Opened {
        std::unique_ptr<QtRtuLine> line;  // set when opened
        OpenError error = OpenError::None;
        QString message;  // why not, in English
    };
    // Opens `path` (a device or an rfc2217:// or socket:// URL) at 8 data
    // bits, no flow control, DTR and RTS on, as the window opens its port.
    static Opened Open(const QString& path, const Settings& settings);

    RtuTiming timing() const;
    // True when the server fixes the line's rate (socket://).
    bool fixedRate() const { return link_->fixedRate(); }
    // A device server's port (see Link::remote), and what its round trip
    // adds to any answer (Link::roundTripMs).
    bool remote() const { return link_->remote(); }
    std::chrono::milliseconds roundTrip() const {
        return std::chrono::milliseconds(link_->roundTripMs());
    }
    // Changes the rate of the open line, as the search does on an
    // rfc2217:// port without a new connection; false with `why` when the
    // line (or the server) refuses.
    bool setRate(int rate, QString& why);
    bool isOpen() const { return link_->isOpen(); }

    bool write(const ByteArray& bytes) override;
    ByteArray takeInput() override;
    ByteArray discardInput() override;
    bool waitForInput(std::chrono::microseconds wait) override;
    std::chrono::microseconds now() const override;

private:
    QtRtuLine() = default;
    std::unique_ptr<Link> link_;
    QIODevice* port_ = nullptr;
    Settings settings_;
    LineClock clock_;
};
