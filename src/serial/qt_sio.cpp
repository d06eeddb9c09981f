#include "qt_sio.h"

#include <QCoreApplication>
#include <QSerialPort>
#include <QSettings>
#include <cstdio>

#include "baud_table.h"
#include "serial_log.h"

namespace {
constexpr qint64 kKeptOnOverflow = 1024;
}  // namespace

struct QtSio::Port {
    QSerialPort serial;
    std::uint32_t writeTimeoutMs = 100;
    bool lost = false;   // the device went away while open (adapter pulled)
    qint64 dropped = 0;  // bytes dropped since the queue last ran empty
    void keepNewest(int port);
    void noteDrained(int port);
};

// What the line delivers waits in QSerialPort's buffer until the poll takes
// it, at most 1,024 bytes per 50 ms. A peer that writes faster than that (a
// USB adapter that ignores the rate, a babbling converter) would otherwise
// pile up hundreds of megabytes, and the next answer would wait behind them
// for hours. The buffer is bounded and the line is read on regardless; when
// the queue is full only its newest kilobyte, one poll's worth, stays. The
// oldest bytes are the least useful: whatever the device says next comes
// after them, and once the flood stops at most the queue's worth of stale
// bytes is left, taken by the poll in four ticks.
void QtSio::Port::keepNewest(int port) {
    const qint64 held = serial.bytesAvailable();
    if (held < kInputQueueBytes) return;
    const qint64 drop = held - kKeptOnOverflow;
    const qint64 skipped = serial.skip(drop);
    if (skipped <= 0) return;
    if (dropped == 0)
        qCWarning(lcSerial) << "COM" << port
                            << ": input faster than it is taken, dropping the oldest bytes";
    dropped += skipped;
}

void QtSio::Port::noteDrained(int port) {
    if (dropped == 0 || serial.bytesAvailable() > 0) return;
    qCWarning(lcSerial) << "COM" << port << ": dropped" << dropped
                        << "bytes that overflowed the input queue";
    dropped = 0;
}

QtSio::QtSio(PortTable table) : table_(std::move(table)) {}

QtSio::~QtSio() = default;

PortTable QtSio::DefaultTable() {
    const QString app = QCoreApplication::applicationName();
    QSettings settings(app, app);
    return PortTableFromStore(settings);
}

QString QtSio::DevicePath(int port) const {
    const auto it = table_.find(port);
    return it == table_.end() ? QString() : it->second;
}

QtSio::Port* QtSio::openPort(int port) const {
    const auto it = open_.find(port);
    if (it == open_.end() || it->second->lost || !it->second->serial.isOpen()) return nullptr;
    return it->second.get();
}

void QtSio::reportPermissionDenied(const QString& path) {
    if (!permissionReported_.insert(path).second) return;
    const QString msg = PermissionHint(QCoreApplication::applicationName(), path);
    std::fputs(msg.toLocal8Bit().constData(), stderr);
}

int QtSio::sio_open(int port) {
    const QString path = DevicePath(port);
    if (path.isEmpty()) return SIO_BADPORT;
    if (open_.count(port)) return SIO_OPENFAIL;  // already open through this library
    auto p = std::make_unique<Port>();
    p->serial.setPortName(path);
    if (!p->serial.open(QIODevice::ReadWrite)) {
        const auto err = p->serial.error();
        // Busy devices also report a permission error; tell the user only
        // when the file itself is not readable and writable.
        if (err == QSerialPort::PermissionError && AccessDenied(path)) reportPermissionDenied(path);
        qCDebug(lcSerial) << "COM" << port << path << "did not open:" << p->serial.errorString();
        return err == QSerialPort::DeviceNotFoundError ? SIO_BADPORT : SIO_OPENFAIL;
    }
    Port* raw = p.get();
    p->serial.setReadBufferSize(kInputQueueBytes);
    QObject::connect(&p->serial, &QSerialPort::readyRead, [this, raw, port] {
        raw->keepNewest(port);
        InputArrived.raise(port);
    });
    QObject::connect(
        &p->serial, &QSerialPort::errorOccurred, [raw, port](QSerialPort::SerialPortError e) {
            if (e == QSerialPort::ResourceError && !raw->lost) {
                // The device vanished. Close it so its notifier stops firing;
                // the number stays "open" until the caller closes it.
                qCWarning(lcSerial) << "COM" << port << "lost:" << raw->serial.errorString();
                raw->lost = true;
                raw->serial.close();
            }
        });
    open_[port] = std::move(p);
    return SIO_OK;
}

int QtSio::sio_close(int port) {
    const auto it = open_.find(port);
    if (it == open_.end()) return SIO_BADPORT;
    it->second->serial.close();
    open_.erase(it);
    return SIO_OK;
}

std::optional<QtSio::LineSettings> QtSio::DecodeLineSettings(int baudCode, int mode) {
    LineSettings line;
    line.rate = BaudOfCode(baudCode);
    if (line.rate <= 0) return std::nullopt;
    line.dataBits = 5 + (mode & 0x03);
    line.stopBits = (mode & STOP_2) ? 2 : 1;
    switch (mode & 0x38) {
        case P_NONE:
            line.parity = LineSettings::None;
            break;
        case P_ODD:
            line.parity = LineSettings::Odd;
            break;
        case P_EVEN:
            line.parity = LineSettings::Even;
            break;
        case 0x28:
            line.parity = LineSettings::Mark;
            break;
        case 0x38:
            line.parity = LineSettings::Space;
            break;
        default:
            return std::nullopt;
    }
    return line;
}

int QtSio::sio_ioctl(int port, int baud, int mode) {
    Port* p = openPort(port);
    if (!p) return SIO_BADPORT;
    const auto line = DecodeLineSettings(baud, mode);
    if (!line) return SIO_BADPARM;
    static constexpr QSerialPort::DataBits kBits[] = {QSerialPort::Data5, QSerialPort::Data6,
                                                      QSerialPort::Data7, QSerialPort::Data8};
    static constexpr QSerialPort::Parity kParity[] = {
        QSerialPort::NoParity, QSerialPort::OddParity, QSerialPort::EvenParity,
        QSerialPort::MarkParity, QSerialPort::SpaceParity};
    QSerialPort& s = p->serial;
    if (!s.setBaudRate(line->rate) || !s.setDataBits(kBits[line->dataBits - 5]) ||
        !s.setParity(kParity[line->parity]) ||
        !s.setStopBits(line->stopBits == 2 ? QSerialPort::TwoStop : QSerialPort::OneStop)) {
        qCInfo(lcSerial) << "COM" << port << "refused line settings:" << s.errorString();
        s.clearError();
        return SIO_BADPARM;
    }
    return SIO_OK;
}

int QtSio::sio_flowctrl(int port, int mode) {
    Port* p = openPort(port);
    if (!p) return SIO_BADPORT;
    QSerialPort::FlowControl flow = QSerialPort::NoFlowControl;
    if (mode & FLOW_HW)
        flow = QSerialPort::HardwareControl;
    else if (mode & FLOW_SW)
        flow = QSerialPort::SoftwareControl;
    if (!p->serial.setFlowControl(flow)) {
        p->serial.clearError();
        return SIO_BADPARM;
    }
    return SIO_OK;
}

namespace {

// Modem-control lines a device does not have (a pseudo-terminal has neither
// DTR nor RTS) count as set: nothing on the other end could see them anyway.
int modemLineResult(QSerialPort& s, bool ok) {
    if (ok) return SIO_OK;
    const auto err = s.error();
    s.clearError();
    return err == QSerialPort::UnsupportedOperationError ? SIO_OK : SIO_BADPARM;
}

}  // namespace

int QtSio::sio_DTR(int port, int mode) {
    Port* p = openPort(port);
    if (!p) return SIO_BADPORT;
    return modemLineResult(p->serial, p->serial.setDataTerminalReady(mode != 0));
}

int QtSio::sio_RTS(int port, int mode) {
    Port* p = openPort(port);
    if (!p) return SIO_BADPORT;
    return modemLineResult(p->serial, p->serial.setRequestToSend(mode != 0));
}

long QtSio::sio_getbaud(int port) {
    Port* p = openPort(port);
    if (!p) return SIO_BADPORT;
    return p->serial.baudRate();
}

int QtSio::sio_read(int port, std::uint8_t* buf, int len) {
    Port* p = openPort(port);
    if (!p || len <= 0) return p ? 0 : SIO_BADPORT;
    // Bytes reach QSerialPort's buffer through the event loop's notifier;
    // this only takes what is already there, so it never blocks.
    const qint64 n = p->serial.read(reinterpret_cast<char*>(buf), len);
    p->noteDrained(port);
    return n > 0 ? static_cast<int>(n) : 0;
}

int QtSio::sio_write(int port, const std::uint8_t* buf, int len) {
    Port* p = openPort(port);
    if (!p) return SIO_BADPORT;
    if (len <= 0) return 0;
    const qint64 queued = p->serial.write(reinterpret_cast<const char*>(buf), len);
    if (queued < 0) {
        p->serial.clearError();
        return SIO_ABORTWRITE;
    }
    if (!p->serial.waitForBytesWritten(static_cast<int>(p->writeTimeoutMs))) {
        if (p->serial.bytesToWrite() > 0) {
            p->serial.clearError();
            return SIO_WRITETIMEOUT;
        }
    }
    return static_cast<int>(queued);
}

int QtSio::sio_GetWriteTimeouts(int port, std::uint32_t* timeout) {
    const auto it = open_.find(port);
    if (it == open_.end() || !timeout) return SIO_BADPORT;
    *timeout = it->second->writeTimeoutMs;
    return SIO_OK;
}

int QtSio::sio_SetWriteTimeouts(int port, std::uint32_t timeout) {
    const auto it = open_.find(port);
    if (it == open_.end()) return SIO_BADPORT;
    it->second->writeTimeoutMs = timeout;
    return SIO_OK;
}
