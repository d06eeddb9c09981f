#include "serial/link.h"

#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QRegularExpression>
#include <QSerialPort>

#ifdef Q_OS_UNIX
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>
#endif

#include "serial/port_table.h"
#include "serial/tcp_link.h"

namespace qm571 {

namespace {

// True when the terminal behind `fd` has hung up: a pseudo-terminal whose
// other end was closed (a simulator or a line server gone) reads as the end
// of the file, which QSerialPort reports as a plain read error, again on
// every turn of the event loop.
bool HungUp(qintptr fd) {
#ifdef Q_OS_UNIX
    pollfd p{static_cast<int>(fd), POLLIN, 0};
    return ::poll(&p, 1, 0) == 1 && (p.revents & POLLHUP) != 0;
#else
    Q_UNUSED(fd);
    return false;
#endif
}

// True for the terminal side of a pseudo-terminal (Linux's Unix 98 ptys).
bool PseudoTerminal(qintptr fd) {
#ifdef Q_OS_LINUX
    struct stat st {};
    if (::fstat(static_cast<int>(fd), &st) != 0 || !S_ISCHR(st.st_mode)) return false;
    const unsigned m = major(st.st_rdev);
    return m >= 136 && m <= 143;
#else
    Q_UNUSED(fd);
    return false;
#endif
}

// A local serial device.
class SerialLink final : public Link {
public:
    explicit SerialLink(const QString& path) : path_(path) {
        port_.setPortName(path);
        QObject::connect(
            &port_, &QSerialPort::errorOccurred, [this](QSerialPort::SerialPortError e) {
                if (lost_ || !port_.isOpen()) return;
                const qintptr fd = port_.handle();
                const bool hungUp = HungUp(fd);
                if (e != QSerialPort::ResourceError && !(e == QSerialPort::ReadError && hungUp))
                    return;
                const QString why = LineLossCause(PseudoTerminal(fd), hungUp,
                                                  QFileInfo::exists(device_), port_.errorString());
                // The device vanished. Close it so its notifier stops firing.
                lost_ = true;
                port_.close();
                if (onLost) onLost(why);
            });
    }

    bool open(OpenError& error, QString& why) override {
        lost_ = false;
        // The port is locked as the device it is, whichever name leads to it:
        // QSerialPort's lock file is named after the path it opens, so the
        // path is resolved first (a symbolic link such as /dev/serial/by-id/...
        // is /dev/ttyUSB0 again), and the open file gets an exclusive flock,
        // which holds across every name and lock directory.
        const QString device = QFileInfo(path_).canonicalFilePath();
        device_ = device.isEmpty() ? path_ : device;
        port_.setPortName(device_);
        if (!port_.open(QIODevice::ReadWrite)) {
            const auto err = port_.error();
            why = port_.errorString();
            // Busy devices also report a permission error; only a file the
            // user may not read and write is a matter of permission.
            if (err == QSerialPort::DeviceNotFoundError)
                error = OpenError::NotFound;
            else if (err == QSerialPort::PermissionError && AccessDenied(path_))
                error = OpenError::AccessDenied;
            else
                error = OpenError::Busy;
            port_.clearError();
            return false;
        }
#ifdef Q_OS_UNIX
        if (::flock(static_cast<int>(port_.handle()), LOCK_EX | LOCK_NB) != 0 &&
            errno == EWOULDBLOCK) {
            port_.close();
            error = OpenError::Busy;
            why = device == path_ || device.isEmpty() ? QStringLiteral("the device is locked")
                                                      : QStringLiteral("%1 is locked").arg(device);
            return false;
        }
#endif
        port_.setReadBufferSize(kInputQueueBytes);
        // Whatever the driver holds from before this open (a late answer
        // to another program's request, a unit's chatter) is no answer to
        // this program's first request.
        port_.clear(QSerialPort::Input);
        return true;
    }
    void close() override {
        port_.close();
    }
    bool isOpen() const override {
        return port_.isOpen() && !lost_;
    }
    QIODevice& io() override {
        return port_;
    }

    bool setLine(const LinkSettings& s, QString& why) override {
        static constexpr QSerialPort::DataBits kBits[] = {QSerialPort::Data5, QSerialPort::Data6,
                                                          QSerialPort::Data7, QSerialPort::Data8};
        static constexpr QSerialPort::Parity kParity[] = {
            QSerialPort::NoParity, QSerialPort::OddParity, QSerialPort::EvenParity,
            QSerialPort::MarkParity, QSerialPort::SpaceParity};
        static constexpr QSerialPort::FlowControl kFlow[] = {
            QSerialPort::NoFlowControl, QSerialPort::HardwareControl, QSerialPort::SoftwareControl};
        if (s.dataBits < 5 || s.dataBits > 8) {
            why = QStringLiteral("%1 data bits").arg(s.dataBits);
            return false;
        }
        if (!port_.setBaudRate(s.rate) || !port_.setDataBits(kBits[s.dataBits - 5]) ||
            !port_.setParity(kParity[s.parity]) ||
            !port_.setStopBits(s.stopBits == 2 ? QSerialPort::TwoStop : QSerialPort::OneStop) ||
            (port_.flowControl() != kFlow[s.flow] && !port_.setFlowControl(kFlow[s.flow]))) {
            why = port_.errorString();
            port_.clearError();
            return false;
        }
        return true;
    }
    long rate() const override {
        return port_.baudRate();
    }
    bool setDtr(bool on) override {
        return modemLine(port_.setDataTerminalReady(on));
    }
    bool setRts(bool on) override {
        return modemLine(port_.setRequestToSend(on));
    }
    void clearInput() override {
        port_.readAll();
        port_.clear(QSerialPort::Input);
    }

private:
    // Modem-control lines a device does not have (a pseudo-terminal has
    // neither DTR nor RTS) count as set: nothing on the other end could see
    // them anyway.
    bool modemLine(bool ok) {
        if (ok) return true;
        const auto err = port_.error();
        port_.clearError();
        return err == QSerialPort::UnsupportedOperationError;
    }

    QString path_;
    QString device_;  // the device file opened: path_ resolved
    QSerialPort port_;
    bool lost_ = false;
};

// A URL that names no reachable place.
class BadNameLink final : public Link {
public:
    explicit BadNameLink(const QString& name) : name_(name) {}
    bool open(OpenError& error, QString& why) override {
        error = OpenError::BadName;
        why = QStringLiteral(
                  "%1: not a port name (rfc2217://HOST:PORT or socket://HOST:PORT, either "
                  "with +tls after the scheme, an IPv6 HOST in brackets)")
                  .arg(name_);
        return false;
    }
    void close() override {}
    bool isOpen() const override { return false; }
    QIODevice& io() override { return none_; }
    bool setLine(const LinkSettings&, QString& why) override {
        why = QStringLiteral("not open");
        return false;
    }
    long rate() const override { return 0; }
    bool setDtr(bool) override { return false; }
    bool setRts(bool) override { return false; }
    void clearInput() override {}

private:
    class NoDevice final : public QIODevice {
        qint64 readData(char*, qint64) override { return -1; }
        qint64 writeData(const char*, qint64) override { return -1; }
    };
    QString name_;
    NoDevice none_;
};

}  // namespace

QString LineLossCause(bool pseudoTerminal, bool hungUp, bool deviceThere, const QString& error) {
    // A pseudo-terminal's file goes with its other end, so its hang-up
    // comes first. A serial device hangs up only when it leaves the system
    // (the port is opened ignoring the modem's carrier), whether or not its
    // file has gone yet.
    if (pseudoTerminal && hungUp) return QString::fromLatin1(kLineHungUp);
    if (hungUp || !deviceThere) return QString::fromLatin1(kDeviceGone);
    return error;
}

bool IsRemoteName(const QString& name) {
    for (const char* scheme : {"rfc2217://", "socket://", "rfc2217+tls://", "socket+tls://"})
        if (name.startsWith(QLatin1String(scheme), Qt::CaseInsensitive)) return true;
    return false;
}

QString PortPlace(const QString& name) {
    const auto remote = ParseRemoteName(name);
    if (!remote) return name;
    const QString host = remote->host.contains(QLatin1Char(':'))
                             ? QStringLiteral("[%1]").arg(remote->host)
                             : remote->host;
    return QStringLiteral("%1:%2").arg(host).arg(remote->port);
}

QString LineKey(const QString& name) {
    if (IsRemoteName(name)) {
        const auto remote = ParseRemoteName(name);
        if (!remote) return name;
        const QHostAddress address(remote->host);
        const QString host = address.isNull() ? remote->host.toLower() : address.toString();
        return QStringLiteral("%1%2://[%3]:%4")
            .arg(remote->kind == RemotePortName::Rfc2217 ? "rfc2217" : "socket",
                 remote->tls ? "+tls" : "", host)
            .arg(remote->port);
    }
#ifdef Q_OS_UNIX
    struct stat st {};
    if (::stat(QFile::encodeName(name).constData(), &st) == 0)
        return QStringLiteral("inode %1:%2").arg(st.st_dev).arg(st.st_ino);
#endif
    return name;
}

std::optional<RemotePortName> ParseRemoteName(const QString& name) {
    // HOST: a name or IPv4 address, or an IPv6 address in brackets; PORT 1..65535.
    static const QRegularExpression re(
        QStringLiteral(
            R"(^(rfc2217|socket)(\+tls)?://(?:\[([0-9A-Fa-f:.%A-Za-z]+)\]|([A-Za-z0-9._-]+)):([0-9]{1,5})/?$)"),
        QRegularExpression::CaseInsensitiveOption);
    const auto m = re.match(name.trimmed());
    if (!m.hasMatch()) return std::nullopt;
    const int port = m.captured(5).toInt();
    if (port < 1 || port > 65535) return std::nullopt;
    RemotePortName out;
    out.kind = m.captured(1).compare(QLatin1String("rfc2217"), Qt::CaseInsensitive) == 0
                   ? RemotePortName::Rfc2217
                   : RemotePortName::Socket;
    out.tls = !m.captured(2).isEmpty();
    out.host = m.captured(3).isEmpty() ? m.captured(4) : m.captured(3);
    if (!m.captured(3).isEmpty() && !out.host.contains(QLatin1Char(':'))) return std::nullopt;
    out.port = static_cast<quint16>(port);
    return out;
}

namespace {
LinkBounds& Bounds() {
    static LinkBounds bounds;
    return bounds;
}
}  // namespace

void SetLinkBounds(const LinkBounds& bounds) {
    Bounds() = bounds;
}

LinkBounds CurrentLinkBounds() {
    return Bounds();
}

QString WithinBound(int ms, const QString& name) {
    const QString within = QStringLiteral("within %1 ms").arg(ms);
    return name.isEmpty() ? within : QStringLiteral("%1 (%2)").arg(within, name);
}

LinkOptions ProgramLinkOptions() {
    return {CurrentLinkBounds(), CurrentTlsSettings()};
}

std::unique_ptr<Link> MakeLink(const QString& name, const LinkOptions& options) {
    if (!IsRemoteName(name)) return std::make_unique<SerialLink>(name);
    const auto remote = ParseRemoteName(name);
    if (!remote) return std::make_unique<BadNameLink>(name);
    return MakeTcpLink(*remote, options);
}

std::unique_ptr<Link> MakeLink(const QString& name) {
    return MakeLink(name, ProgramLinkOptions());
}

}  // namespace qm571
