#include "tcp_link.h"

#include <QElapsedTimer>
#include <QTcpSocket>
#include <set>

#include "serial_log.h"
#include "telnet.h"

#ifdef Q_OS_UNIX
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#endif

namespace {

QString Describe(const RemotePortName& name) {
    const QString host =
        name.host.contains(QLatin1Char(':')) ? QStringLiteral("[%1]").arg(name.host) : name.host;
    return QStringLiteral("%1://%2:%3")
        .arg(name.kind == RemotePortName::Rfc2217 ? QStringLiteral("rfc2217")
                                                  : QStringLiteral("socket"),
             host)
        .arg(name.port);
}

// Connects within Link::kConnectTimeoutMs and sets the socket up for a
// serial line: small segments sent at once, keepalive probes that notice a
// dead server within seconds, the input bounded like a local port's.
bool Connect(QTcpSocket& socket, const RemotePortName& name, Link::OpenError& error, QString& why) {
    socket.setReadBufferSize(Link::kInputQueueBytes);
    socket.connectToHost(name.host, name.port);
    if (!socket.waitForConnected(Link::kConnectTimeoutMs)) {
        const auto err = socket.error();
        error = err == QAbstractSocket::ConnectionRefusedError ? Link::OpenError::Refused
                                                               : Link::OpenError::Unreachable;
        why =
            err == QAbstractSocket::SocketTimeoutError || err == QAbstractSocket::UnknownSocketError
                ? QStringLiteral("%1: no connection within %2 s")
                      .arg(Describe(name))
                      .arg(Link::kConnectTimeoutMs / 1000)
                : QStringLiteral("%1: %2").arg(Describe(name), socket.errorString());
        socket.abort();
        return false;
    }
    socket.setSocketOption(QAbstractSocket::LowDelayOption, 1);
    socket.setSocketOption(QAbstractSocket::KeepAliveOption, 1);
#ifdef Q_OS_UNIX
    // Qt's KeepAliveOption alone leaves the system's two hours before the
    // first probe.
    const auto fd = static_cast<int>(socket.socketDescriptor());
    const int idle = kKeepAliveIdleS, interval = kKeepAliveIntervalS, count = kKeepAliveCount;
    if (::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle) != 0 ||
        ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval) != 0 ||
        ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count) != 0)
        qCWarning(lcSerial) << Describe(name)
                            << ": keepalive timing not set; a dead server may go unnoticed";
#endif
    return true;
}

// Watches an open connection for its end: the server closing it, or the
// keepalive giving up.
void WatchConnection(QTcpSocket& socket, Link& link, bool& open) {
    QObject::connect(&socket, &QAbstractSocket::disconnected, &socket, [&socket, &link, &open] {
        if (!open) return;
        open = false;
        const QString why = socket.error() == QAbstractSocket::UnknownSocketError
                                ? QStringLiteral("the server closed the connection")
                                : socket.errorString();
        if (link.onLost) link.onLost(why);
    });
    QObject::connect(&socket, &QAbstractSocket::errorOccurred, &socket,
                     [&socket, &link, &open](QAbstractSocket::SocketError e) {
                         if (!open || e == QAbstractSocket::SocketTimeoutError) return;
                         open = false;
                         const QString why =
                             e == QAbstractSocket::RemoteHostClosedError
                                 ? QStringLiteral("the server closed the connection")
                                 : socket.errorString();
                         socket.abort();
                         if (link.onLost) link.onLost(why);
                     });
}

// socket://: the TCP stream is the line.
class RawTcpLink final : public Link {
public:
    explicit RawTcpLink(const RemotePortName& name) : name_(name) {
        WatchConnection(socket_, *this, open_);
    }
    ~RawTcpLink() override { close(); }

    bool open(OpenError& error, QString& why) override {
        if (!Connect(socket_, name_, error, why)) return false;
        open_ = true;
        return true;
    }
    void close() override {
        open_ = false;
        socket_.abort();
    }
    bool isOpen() const override { return open_; }
    QIODevice& io() override { return socket_; }
    bool setLine(const LinkSettings& s, QString&) override {
        if (!noted_) {
            qCInfo(lcSerial) << Describe(name_) << ": the server fixes the line settings; a rate of"
                             << s.rate << "baud and the framing are not set from here";
            noted_ = true;
        }
        rate_ = s.rate;
        return true;
    }
    long rate() const override { return rate_; }
    bool setDtr(bool) override { return true; }
    bool setRts(bool) override { return true; }
    void clearInput() override { socket_.readAll(); }
    bool fixedRate() const override { return true; }
    bool remote() const override { return true; }

private:
    RemotePortName name_;
    QTcpSocket socket_;
    bool open_ = false;
    bool noted_ = false;
    long rate_ = 0;
};

// The line's data bytes of an RFC 2217 connection: what the server sends,
// with the Telnet commands taken out, and what is written, IAC doubled. It
// holds at most Link::kInputQueueBytes data bytes; beyond that the bytes
// wait in the socket and, once that is full, in the network, until the
// reader takes some.
class TelnetDevice final : public QIODevice {
public:
    explicit TelnetDevice(const RemotePortName& name) : name_(name) {
        socket_ = new QTcpSocket(this);  // a child, so it moves threads with the device
        connect(socket_, &QTcpSocket::readyRead, this, [this] { pull(true); });
    }

    QTcpSocket& socket() { return *socket_; }
    telnet::Parser& parser() { return parser_; }

    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override { return buffer_.size() + QIODevice::bytesAvailable(); }
    qint64 bytesToWrite() const override { return socket_->bytesToWrite(); }
    bool waitForBytesWritten(int msecs) override {
        return socket_->bytesToWrite() == 0 || socket_->waitForBytesWritten(msecs);
    }
    bool waitForReadyRead(int msecs) override {
        pull(false);
        if (!buffer_.isEmpty()) return true;
        QElapsedTimer t;
        t.start();
        for (;;) {
            const qint64 left = msecs < 0 ? -1 : msecs - t.elapsed();
            if (msecs >= 0 && left <= 0) return false;
            if (!socket_->waitForReadyRead(static_cast<int>(left))) {
                pull(false);
                return !buffer_.isEmpty();
            }
            pull(false);
            if (!buffer_.isEmpty()) return true;
        }
    }

    // Takes what the socket holds, as far as the data queue has room; sends
    // the replies the server is owed; records COM-PORT acknowledgements.
    void pull(bool notify) {
        const qsizetype before = buffer_.size();
        for (;;) {
            const qint64 room = Link::kInputQueueBytes - buffer_.size();
            const qint64 n = std::min(room, socket_->bytesAvailable());
            if (n <= 0) break;
            const QByteArray raw = socket_->read(n);
            telnet::Bytes data, reply;
            std::vector<telnet::Event> events;
            parser_.feed(reinterpret_cast<const std::uint8_t*>(raw.constData()),
                         static_cast<std::size_t>(raw.size()), data, events, reply);
            buffer_.append(reinterpret_cast<const char*>(data.data()),
                           static_cast<qsizetype>(data.size()));
            if (!reply.empty())
                socket_->write(reinterpret_cast<const char*>(reply.data()),
                               static_cast<qint64>(reply.size()));
            for (const telnet::Event& e : events) {
                // The server's answer to a COM-PORT command: the command
                // plus 100, then the value it now uses. Notifications of
                // line and modem state are not asked for and not needed.
                if (e.kind == telnet::Event::Subnegotiation && e.option == telnet::OptComPort &&
                    !e.payload.empty() && e.payload[0] > telnet::kServerOffset)
                    acknowledged_.insert(
                        static_cast<std::uint8_t>(e.payload[0] - telnet::kServerOffset));
            }
        }
        if (notify && buffer_.size() > before) emit readyRead();
    }

    std::set<std::uint8_t>& acknowledged() { return acknowledged_; }
    void clearData() { buffer_.clear(); }

    // Writes bytes that are Telnet already (commands), unescaped.
    bool writeCommand(const telnet::Bytes& bytes) {
        return socket_->write(reinterpret_cast<const char*>(bytes.data()),
                              static_cast<qint64>(bytes.size())) ==
               static_cast<qint64>(bytes.size());
    }

protected:
    qint64 readData(char* data, qint64 maxSize) override {
        const qint64 n = std::min<qint64>(maxSize, buffer_.size());
        if (n > 0) {
            std::copy_n(buffer_.constData(), n, data);
            buffer_.remove(0, n);
        }
        // Room again: take what waited in the socket, and say so once the
        // reader is back in its event loop.
        if (socket_->bytesAvailable() > 0) {
            const qsizetype before = buffer_.size();
            pull(false);
            if (buffer_.size() > before)
                QMetaObject::invokeMethod(
                    this,
                    [this] {
                        if (!buffer_.isEmpty()) emit readyRead();
                    },
                    Qt::QueuedConnection);
        }
        if (n == 0 && socket_->state() != QAbstractSocket::ConnectedState) return -1;
        return n;
    }
    qint64 writeData(const char* data, qint64 len) override {
        const telnet::Bytes out = telnet::EscapeData(reinterpret_cast<const std::uint8_t*>(data),
                                                     static_cast<std::size_t>(len));
        if (!writeCommand(out)) return -1;
        return len;
    }

private:
    RemotePortName name_;
    QTcpSocket* socket_;
    telnet::Parser parser_;
    QByteArray buffer_;
    std::set<std::uint8_t> acknowledged_;
};

// rfc2217://: Telnet with the COM-PORT-OPTION.
class Rfc2217Link final : public Link {
public:
    explicit Rfc2217Link(const RemotePortName& name) : name_(name), device_(name) {
        WatchConnection(device_.socket(), *this, open_);
    }
    ~Rfc2217Link() override { close(); }

    bool open(OpenError& error, QString& why) override {
        QTcpSocket& s = device_.socket();
        if (!Connect(s, name_, error, why)) return false;
        device_.open(QIODevice::ReadWrite | QIODevice::Unbuffered);
        device_.writeCommand(device_.parser().start());
        QElapsedTimer t;
        t.start();
        while (!device_.parser().negotiated()) {
            const qint64 left = kTelnetNegotiationMs - t.elapsed();
            if (left <= 0 || s.state() != QAbstractSocket::ConnectedState) break;
            if (s.bytesAvailable() == 0) s.waitForReadyRead(static_cast<int>(left));
            device_.pull(false);
        }
        if (!device_.parser().negotiated()) {
            error = OpenError::Refused;
            why = s.state() != QAbstractSocket::ConnectedState
                      ? QStringLiteral("%1: the server closed the connection").arg(Describe(name_))
                      : QStringLiteral(
                            "%1: the server did not answer the Telnet negotiation within "
                            "%2 s (is it an RFC 2217 port? a raw TCP port is socket://)")
                            .arg(Describe(name_))
                            .arg(kTelnetNegotiationMs / 1000);
            device_.close();
            s.abort();
            return false;
        }
        if (!device_.parser().binaryBothWays())
            qCWarning(lcSerial)
                << Describe(name_)
                << ": the server refuses binary transmission; frames may be changed";
        if (!device_.parser().comPortAccepted())
            qCWarning(lcSerial)
                << Describe(name_)
                << ": the server refuses the COM-PORT-OPTION; the line settings stay "
                   "as the server has them";
        open_ = true;
        return true;
    }
    void close() override {
        open_ = false;
        device_.close();
        device_.clearData();
        device_.socket().abort();
    }
    bool isOpen() const override { return open_; }
    QIODevice& io() override { return device_; }

    bool setLine(const LinkSettings& s, QString& why) override {
        if (!open_) {
            why = QStringLiteral("not open");
            return false;
        }
        if (s.dataBits < 5 || s.dataBits > 8) {
            why = QStringLiteral("%1 data bits").arg(s.dataBits);
            return false;
        }
        rate_ = s.rate;
        if (!device_.parser().comPortAccepted()) return true;
        static constexpr std::uint8_t kParity[] = {telnet::ParityNone, telnet::ParityOdd,
                                                   telnet::ParityEven, telnet::ParityMark,
                                                   telnet::ParitySpace};
        static constexpr std::uint8_t kControl[] = {telnet::kControlNoFlow, 3,
                                                    2};  // none, hardware, XON/XOFF
        const std::pair<std::uint8_t, telnet::Bytes> requests[] = {
            {telnet::SetBaudRate, telnet::BaudValue(static_cast<std::uint32_t>(s.rate))},
            {telnet::SetDataSize, {static_cast<std::uint8_t>(s.dataBits)}},
            {telnet::SetParity, {kParity[s.parity]}},
            {telnet::SetStopSize, {s.stopBits == 2 ? telnet::Stop2 : telnet::Stop1}},
            {telnet::SetControl, {kControl[s.flow]}},
        };
        // All five at once, then one bounded wait for their answers: one
        // round trip per change of settings.
        device_.acknowledged().clear();
        telnet::Bytes out;
        for (const auto& [command, value] : requests) {
            const telnet::Bytes r = telnet::ComPortRequest(command, value);
            out.insert(out.end(), r.begin(), r.end());
        }
        device_.writeCommand(out);
        QTcpSocket& sock = device_.socket();
        sock.flush();
        QElapsedTimer t;
        t.start();
        const auto allAcknowledged = [&] {
            return device_.acknowledged().size() >= std::size(requests);
        };
        while (!allAcknowledged() && open_) {
            const qint64 left = kComPortAckMs - t.elapsed();
            if (left <= 0) break;
            if (sock.bytesAvailable() == 0 && !sock.waitForReadyRead(static_cast<int>(left))) {
                device_.pull(false);
                break;
            }
            device_.pull(false);
        }
        if (!allAcknowledged()) {
            QStringList missing;
            static const char* const kNames[] = {"",       "baud rate", "data size",
                                                 "parity", "stop size", "flow control"};
            for (const auto& [command, value] : requests)
                if (!device_.acknowledged().count(command))
                    missing << QLatin1String(kNames[command]);
            qCInfo(lcSerial) << Describe(name_) << ": no acknowledgement of"
                             << missing.join(QLatin1String(", ")) << "within" << kComPortAckMs
                             << "ms; going on";
        }
        if (device_.bytesAvailable() > 0)
            QMetaObject::invokeMethod(
                &device_,
                [this] {
                    if (device_.bytesAvailable() > 0) emit device_.readyRead();
                },
                Qt::QueuedConnection);
        return open_;
    }
    long rate() const override { return rate_; }
    // The server's modem lines are left as it has them: ser2net on a port
    // without them does not answer such a request at all.
    bool setDtr(bool) override { return true; }
    bool setRts(bool) override { return true; }
    bool remote() const override { return true; }
    void clearInput() override {
        device_.pull(false);
        device_.clearData();
    }

private:
    RemotePortName name_;
    TelnetDevice device_;
    bool open_ = false;
    long rate_ = 0;
};

}  // namespace

std::unique_ptr<Link> MakeTcpLink(const RemotePortName& name) {
    if (name.kind == RemotePortName::Rfc2217) return std::make_unique<Rfc2217Link>(name);
    return std::make_unique<RawTcpLink>(name);
}
