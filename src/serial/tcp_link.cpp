#include "serial/tcp_link.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSslSocket>
#include <QTcpSocket>
#include <QThread>
#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

#include "serial/cooperative.h"
#include "serial/serial_log.h"
#include "serial/telnet.h"
#include "serial/tls_config.h"

#ifdef Q_OS_UNIX
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace qm571 {

namespace {

QString Describe(const RemotePortName& name) {
    const QString host =
        name.host.contains(QLatin1Char(':')) ? QStringLiteral("[%1]").arg(name.host) : name.host;
    return QStringLiteral("%1%2://%3:%4")
        .arg(name.kind == RemotePortName::Rfc2217 ? QStringLiteral("rfc2217")
                                                  : QStringLiteral("socket"),
             name.tls ? QStringLiteral("+tls") : QString(), host)
        .arg(name.port);
}

// The socket for a port: TLS inside TCP for a "+tls" scheme.
QTcpSocket* MakeSocket(const RemotePortName& name, QObject* parent) {
    if (name.tls) return new QSslSocket(parent);
    return new QTcpSocket(parent);
}

// What a TLS server most likely meant by closing the connection, or sending
// an alert, right after the handshake and before any data: with TLS 1.3 the
// server checks the client's certificate only once the handshake is over on
// this side, and ser2net then just closes.
QString ClientCertificateRefused(const TlsSettings& tls) {
    return tls.certFile.isEmpty()
               ? QStringLiteral(
                     "most likely the server wants a client certificate, and none is set")
               : QStringLiteral(
                     "most likely the server did not accept the client certificate %1 (not "
                     "among its allowed certificates, or not signed by a CA it trusts)")
                     .arg(tls.certFile);
}

// True for an OpenSSL alert the server sent about this end's certificate
// ("sslv3 alert bad certificate", "tlsv13 alert certificate required",
// "tlsv1 alert unknown ca").
bool CertificateAlert(const QString& error) {
    return error.contains(QLatin1String("alert"), Qt::CaseInsensitive) &&
           (error.contains(QLatin1String("certificate"), Qt::CaseInsensitive) ||
            error.contains(QLatin1String("unknown ca"), Qt::CaseInsensitive));
}

// True for OpenSSL's words for a server that answered with something that
// is no TLS record: a plain Telnet or raw port named "+tls" (its first
// bytes, a Telnet negotiation or the unit's data, read as a record header).
bool NotTls(const QString& error) {
    for (const char* words : {"wrong version number", "packet length too long", "unknown protocol",
                              "record layer failure", "http request"})
        if (error.contains(QLatin1String(words), Qt::CaseInsensitive)) return true;
    return false;
}

// True for the alert a TLS 1.2 server sends when it wants a client
// certificate and gets none ("sslv3 alert handshake failure"): over TLS 1.2
// the server checks the client's certificate inside the handshake.
bool HandshakeFailureAlert(const QString& error) {
    return error.contains(QLatin1String("alert handshake failure"), Qt::CaseInsensitive);
}

// A COM-PORT setting's value as words: "9600 baud", "7 data bits",
// "even parity", "2 stop bits".
QString SettingText(std::uint8_t command, const ByteArray& value) {
    if (value.empty()) return QStringLiteral("no value");
    switch (command) {
        case telnet::SetBaudRate: {
            std::uint32_t rate = 0;
            for (const std::uint8_t b : value) rate = rate << 8 | b;
            return QStringLiteral("%1 baud").arg(rate);
        }
        case telnet::SetDataSize:
            return QStringLiteral("%1 data bits").arg(value[0]);
        case telnet::SetParity: {
            static const char* const kParity[] = {"none", "odd", "even", "mark", "space"};
            return value[0] >= 1 && value[0] <= 5
                       ? QStringLiteral("parity %1").arg(QLatin1String(kParity[value[0] - 1]))
                       : QStringLiteral("parity code %1").arg(value[0]);
        }
        case telnet::SetStopSize:
            return value[0] == telnet::Stop1    ? QStringLiteral("1 stop bit")
                   : value[0] == telnet::Stop2  ? QStringLiteral("2 stop bits")
                   : value[0] == telnet::Stop15 ? QStringLiteral("1.5 stop bits")
                                                : QStringLiteral("stop size code %1").arg(value[0]);
        default:
            return QStringLiteral("code %1").arg(value[0]);
    }
}

// The TLS handshake on a connected socket, within what is left of the
// connect timeout. The server's certificate is checked against the CA file
// (or the system's CAs) and the name; a failure says why, with the
// certificate's subject and fingerprint.
bool Handshake(QSslSocket& socket, const RemotePortName& name, const TlsSettings& tls,
               const LinkBounds& bounds, int timeoutMs, Link::OpenError& error, QString& why) {
    QList<QSslError> errors;
    QSslCertificate peer;
    const auto seen =
        QObject::connect(&socket, &QSslSocket::sslErrors, &socket, [&](const QList<QSslError>& e) {
            errors = e;
            peer = socket.peerCertificate();
        });
    const bool encrypted =
        cooperative::Wait(
            std::max(1, timeoutMs),
            [&] {
                return socket.isEncrypted() || socket.state() != QAbstractSocket::ConnectedState;
            },
            [&](int ms) { return socket.waitForEncrypted(ms); }) &&
        socket.isEncrypted();
    QObject::disconnect(seen);
    if (encrypted) return true;
    error = Link::OpenError::Refused;
    const QString expected = tls.peerName.isEmpty() ? name.host : tls.peerName;
    if (!errors.isEmpty())
        why = QStringLiteral("%1: %2").arg(Describe(name),
                                           HandshakeErrorsText(errors, peer, expected));
    else if (socket.error() == QAbstractSocket::SocketTimeoutError ||
             socket.error() == QAbstractSocket::UnknownSocketError)
        why = QStringLiteral("%1: no TLS handshake %2; is it a TLS port?")
                  .arg(Describe(name), WithinBound(bounds.connectMs, bounds.connectName));
    else if (NotTls(socket.errorString()))
        why = QStringLiteral(
                  "%1: no TLS handshake: the server answered, but not in TLS (%2); "
                  "is it a TLS port?")
                  .arg(Describe(name), socket.errorString());
    else if (CertificateAlert(socket.errorString()) ||
             (tls.certFile.isEmpty() && HandshakeFailureAlert(socket.errorString())))
        why = QStringLiteral("%1: the server refused the TLS connection (%2): %3")
                  .arg(Describe(name), socket.errorString(), ClientCertificateRefused(tls));
    else
        why = QStringLiteral("%1: the TLS handshake failed (%2)")
                  .arg(Describe(name), socket.errorString());
    socket.abort();
    return false;
}

// Lets another thread end an open that waits for the server (a window closed
// while it connects): the socket is shut down, which ends the wait for the
// TLS handshake or the Telnet negotiation at once, and the open fails. The
// shutdown goes through a duplicate of the socket's descriptor, held until
// the open ends, so a number the system has given to another file since the
// socket was closed is never touched. The TCP connect itself runs on to its
// bound: a host name is still being looked up, or Qt starts a connect that
// was shut down over again, and the open fails once it is over.
class OpenInterrupt {
public:
    ~OpenInterrupt() { release(); }
    // On the opening thread, whenever the socket may have a new descriptor.
    void watch(const QAbstractSocket& socket) {
#ifdef Q_OS_UNIX
        const auto fd = static_cast<int>(socket.socketDescriptor());
        if (fd < 0) return;
        const std::lock_guard lock(mutex_);
        if (dup_ >= 0) ::close(dup_);
        dup_ = ::dup(fd);
        if (abandoned_ && dup_ >= 0) ::shutdown(dup_, SHUT_RDWR);
#else
        Q_UNUSED(socket);
#endif
    }
    // On the opening thread, once the open is over.
    void release() {
#ifdef Q_OS_UNIX
        const std::lock_guard lock(mutex_);
        if (dup_ >= 0) ::close(dup_);
        dup_ = -1;
#endif
    }
    // From any thread.
    void abandon() {
        const std::lock_guard lock(mutex_);
        abandoned_ = true;
#ifdef Q_OS_UNIX
        if (dup_ >= 0) ::shutdown(dup_, SHUT_RDWR);
#endif
    }
    bool abandoned() {
        const std::lock_guard lock(mutex_);
        return abandoned_;
    }

private:
    std::mutex mutex_;
    int dup_ = -1;
    bool abandoned_ = false;
};

// Connects within the bound, the TLS handshake included, and
// sets the socket up for a serial line: small segments sent at once,
// keepalive probes that notice a dead server within seconds, the input
// bounded like a local port's. The TLS files are read and checked before
// anything is sent.
bool Connect(QTcpSocket& socket, const RemotePortName& name, const LinkBounds& bounds,
             const TlsSettings& tls, OpenInterrupt& interrupt, Link::OpenError& error,
             QString& why) {
    if (interrupt.abandoned()) {
        error = Link::OpenError::Unreachable;
        why = QStringLiteral("%1: the connection was abandoned").arg(Describe(name));
        return false;
    }
    auto* ssl = name.tls ? qobject_cast<QSslSocket*>(&socket) : nullptr;
    if (ssl) {
        if (!QSslSocket::supportsSsl()) {
            error = Link::OpenError::Refused;
            why = QStringLiteral(
                      "%1: TLS is not available here (Qt's OpenSSL backend or libssl "
                      "is missing)")
                      .arg(Describe(name));
            return false;
        }
        QSslConfiguration config;
        if (!LoadTlsConfiguration(tls, config, why)) {
            error = Link::OpenError::Refused;
            why = QStringLiteral("%1: %2").arg(Describe(name), why);
            return false;
        }
        ssl->setSslConfiguration(config);
        ssl->setPeerVerifyName(tls.peerName.isEmpty() ? name.host : tls.peerName);
    }
    QElapsedTimer started;
    started.start();
    socket.setReadBufferSize(Link::kInputQueueBytes);
    if (ssl)
        ssl->connectToHostEncrypted(name.host, name.port);
    else
        socket.connectToHost(name.host, name.port);
    interrupt.watch(socket);
    const bool connected = cooperative::Wait(
                               bounds.connectMs,
                               [&] {
                                   return socket.state() == QAbstractSocket::ConnectedState ||
                                          socket.state() == QAbstractSocket::UnconnectedState;
                               },
                               [&](int ms) { return socket.waitForConnected(ms); }) &&
                           socket.state() == QAbstractSocket::ConnectedState;
    if (!connected) {
        const auto err = socket.error();
        error = err == QAbstractSocket::ConnectionRefusedError ? Link::OpenError::Refused
                                                               : Link::OpenError::Unreachable;
        why =
            err == QAbstractSocket::SocketTimeoutError || err == QAbstractSocket::UnknownSocketError
                ? QStringLiteral("%1: no connection %2")
                      .arg(Describe(name), WithinBound(bounds.connectMs, bounds.connectName))
                : QStringLiteral("%1: %2").arg(Describe(name), socket.errorString());
        socket.abort();
        return false;
    }
    interrupt.watch(socket);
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
    if (ssl)
        return Handshake(*ssl, name, tls, bounds,
                         bounds.connectMs - static_cast<int>(started.elapsed()), error, why);
    return true;
}

// Waits at most `ms` for the socket's input, as waitForReadyRead does, and
// says whether it came. On a fiber the socket is read by the event loop,
// and a reader connected to it (the Telnet device) may have taken the input
// already: `done` then says whether what the caller waits for is there.
// The wait ends too when the connection does, with false.
bool WaitForInput(QTcpSocket& socket, int ms, const std::function<bool()>& done = {}) {
    const auto there = [&] { return socket.bytesAvailable() > 0 || (done && done()); };
    const bool woke = cooperative::Wait(
        ms, [&] { return there() || socket.state() != QAbstractSocket::ConnectedState; },
        [&](int left) { return socket.waitForReadyRead(left); });
    return cooperative::OnFiber() ? woke && there() : woke;
}

// The server's own words among the last bytes it sent: their last line of
// text, printable characters only, at most kServerWordsChars of it. Empty
// when they end in anything but a line of words (a frame's bytes, a few
// stray characters).
QString ServerWords(const QByteArray& lastWords) {
    qsizetype from = lastWords.size();
    while (from > 0) {
        const auto c = static_cast<unsigned char>(lastWords[from - 1]);
        if ((c < 0x20 && c != '\r' && c != '\n' && c != '\t') || c == 0x7F) break;
        --from;
    }
    const QString text = QString::fromUtf8(lastWords.mid(from));
    QString line;
    for (const QString& l :
         text.split(QRegularExpression(QStringLiteral("[\r\n]+")), Qt::SkipEmptyParts))
        if (!l.trimmed().isEmpty()) line = l;
    QString words;
    for (const QChar c : line)
        if (c.isPrint() && c != QChar::ReplacementCharacter)
            words += c;
        else if (c == QLatin1Char('\t'))
            words += QLatin1Char(' ');
    words = words.simplified();
    const auto letters =
        std::count_if(words.begin(), words.end(), [](QChar c) { return c.isLetter(); });
    if (letters < 4 || !words.contains(QLatin1Char(' '))) return {};
    if (words.size() > kServerWordsChars) words = words.left(kServerWordsChars - 1) + QChar(0x2026);
    return words;
}

// The one place where a server's own words go into a message.
QString ServerSaid(const QString& words) {
    return QStringLiteral("the server said: %1").arg(words);
}

// Why a server closed the connection, from the last text it sent: ser2net
// with `kickolduser` tells the client it drops for a newcomer ("kicked off,
// new user is coming"), and one without tells a newcomer that the port is
// taken ("Port's device already in use", "Port already in use"). Anything
// else it says ("Device open failure: Value or file not found": its serial
// device did not open) is passed on as its words.
QString ClosingReason(const QByteArray& lastWords) {
    if (lastWords.contains("kicked") || lastWords.contains("Kicked"))
        return QStringLiteral("another client took over the server's port");
    const QString words = ServerWords(lastWords);
    if (lastWords.contains("already in use") ||
        words.contains(QLatin1String("in use"), Qt::CaseInsensitive))
        return QString::fromLatin1(kServerPortInUse);
    if (!words.isEmpty()) return ServerSaid(words);
    return QStringLiteral("the server closed the connection");
}

// What came before the first request, read away (see kStaleQuietMs).
struct Stale {
    QByteArray kept;  // the first kStaleKeptBytes
    qint64 total = 0;
};

// Reads a new connection's input until it has been quiet for kStaleQuietMs,
// at most for kStaleDrainMs, both beyond `openMs`, the time it took to
// open. `more` waits at most the given milliseconds for input and returns
// what there is; `connected` says whether the connection still stands (a
// server that closes ends the drain at once).
Stale DrainStale(qint64 openMs, const std::function<bool()>& connected,
                 const std::function<QByteArray(int)>& more) {
    Stale out;
    QElapsedTimer since, quiet;
    since.start();
    quiet.start();
    while (connected()) {
        const qint64 left = std::min(kStaleQuietMs + openMs - quiet.elapsed(),
                                     kStaleDrainMs + openMs - since.elapsed());
        if (left <= 0) break;
        const QByteArray got = more(static_cast<int>(left));
        if (got.isEmpty()) continue;
        quiet.restart();
        out.total += got.size();
        if (out.kept.size() < kStaleKeptBytes)
            out.kept += got.left(kStaleKeptBytes - out.kept.size());
    }
    return out;
}

// Says what a drain read away, on qm571.serial (the reader shows it too).
void NoteStale(const RemotePortName& name, const Stale& stale) {
    if (stale.total == 0) return;
    qCInfo(lcSerial).noquote() << QStringLiteral(
                                      "%1: %2 bytes from before the first request "
                                      "dropped as stale: %3%4")
                                      .arg(Describe(name))
                                      .arg(stale.total)
                                      .arg(HexDump(std::vector<std::uint8_t>(stale.kept.begin(),
                                                                             stale.kept.end())),
                                           stale.total > stale.kept.size() ? QStringLiteral(" ...")
                                                                           : QString());
}

// Opens with `once`, again while the server says its port is in use: a
// server that takes one client at a time turns a new connection away for a
// moment after its last client left, while it closes that session (often
// this program's own previous run, or its previous connection to another
// scheme of the same device). Tried every kInUseAgainMs within the bound for
// connecting; an abandoned open is not tried again.
bool OpenUnlessTakenAway(const LinkBounds& bounds, OpenInterrupt& interrupt, Link::OpenError& error,
                         QString& why,
                         const std::function<bool(Link::OpenError&, QString&)>& once) {
    QElapsedTimer since;
    since.start();
    for (;;) {
        if (once(error, why)) return true;
        if (!why.endsWith(QLatin1String(kServerPortInUse)) || interrupt.abandoned() ||
            since.elapsed() + kInUseAgainMs > bounds.connectMs)
            return false;
        qCDebug(lcSerial).noquote() << why << "- trying again";
        cooperative::Wait(
            kInUseAgainMs, [] { return false; },
            [](int ms) {
                QThread::msleep(static_cast<unsigned long>(ms));
                return false;
            });
    }
}

// Why a connection ended, for the links: `received` tells whether the server
// ever sent anything on it. A TLS server that closes (or sends an alert)
// before sending anything has most likely refused this end's certificate.
QString ConnectionEnd(const RemotePortName& name, const TlsSettings& tls, QTcpSocket& socket,
                      const QByteArray& lastWords, bool received) {
    const auto e = socket.error();
    const bool closed =
        e == QAbstractSocket::UnknownSocketError || e == QAbstractSocket::RemoteHostClosedError;
    if (name.tls && !received && (closed || CertificateAlert(socket.errorString())))
        return QStringLiteral(
                   "the server closed the connection right after the TLS handshake%1: %2")
            .arg(closed ? QString() : QStringLiteral(" (%1)").arg(socket.errorString()),
                 ClientCertificateRefused(tls));
    return closed ? ClosingReason(lastWords) : socket.errorString();
}

// Watches an open connection for its end: the server closing it, or the
// keepalive giving up. `ended` says why (ConnectionEnd).
void WatchConnection(QTcpSocket& socket, Link& link, bool& open, std::function<QString()> ended) {
    QObject::connect(&socket, &QAbstractSocket::disconnected, &socket, [&link, &open, ended] {
        if (!open) return;
        open = false;
        const QString why = ended();
        if (link.onLost) link.onLost(why);
    });
    QObject::connect(&socket, &QAbstractSocket::errorOccurred, &socket,
                     [&socket, &link, &open, ended](QAbstractSocket::SocketError e) {
                         if (!open || e == QAbstractSocket::SocketTimeoutError) return;
                         open = false;
                         const QString why = ended();
                         socket.abort();
                         if (link.onLost) link.onLost(why);
                     });
}

// The round trip to a server, smoothed as TCP smooths it (RFC 6298): the
// allowance is the mean plus four times the mean deviation.
class RoundTrip {
public:
    void add(qint64 ms) {
        const double sample = static_cast<double>(ms);
        if (mean_ < 0) {
            mean_ = sample;
            deviation_ = sample / 2;
        } else {
            deviation_ = 0.75 * deviation_ + 0.25 * std::abs(mean_ - sample);
            mean_ = 0.875 * mean_ + 0.125 * sample;
        }
    }
    int allowanceMs() const {
        return mean_ < 0 ? 0 : static_cast<int>(std::lround(mean_ + 4 * deviation_));
    }

private:
    double mean_ = -1;
    double deviation_ = 0;
};

// socket://: the TCP stream is the line.
class RawTcpLink final : public Link {
public:
    RawTcpLink(const RemotePortName& name, const LinkOptions& options)
        : name_(name),
          bounds_(options.bounds),
          tls_(options.tls),
          owned_(MakeSocket(name, nullptr)) {
        // The last bytes that came, seen before any reader takes them (this
        // connection is made first, so it runs first).
        QObject::connect(&socket_, &QIODevice::readyRead, &socket_, [this] {
            const QByteArray unread = socket_.peek(socket_.bytesAvailable());
            if (!unread.isEmpty()) {
                lastWords_ = unread.right(kLastWordsBytes);
                received_ = true;
            }
        });
        WatchConnection(socket_, *this, open_, [this] {
            const QByteArray unread = socket_.peek(socket_.bytesAvailable());
            return ConnectionEnd(name_, tls_, socket_,
                                 unread.isEmpty() ? lastWords_ : unread.right(kLastWordsBytes),
                                 received_ || !unread.isEmpty());
        });
    }
    ~RawTcpLink() override { close(); }

    bool open(OpenError& error, QString& why) override {
        return OpenUnlessTakenAway(bounds_, interrupt_, error, why,
                                   [this](OpenError& e, QString& w) { return openOnce(e, w); });
    }
    // One connection, its drain included.
    bool openOnce(OpenError& error, QString& why) {
        received_ = false;
        lastWords_.clear();
        setStaleInput({});
        const auto released = qScopeGuard([this] { interrupt_.release(); });
        QElapsedTimer opening;
        opening.start();
        if (!Connect(socket_, name_, bounds_, tls_, interrupt_, error, why)) return false;
        const Stale stale = DrainStale(
            opening.elapsed(),
            [this] { return socket_.state() == QAbstractSocket::ConnectedState; },
            [this](int ms) {
                if (socket_.bytesAvailable() == 0) WaitForInput(socket_, ms);
                return socket_.readAll();
            });
        NoteStale(name_, stale);
        if (socket_.state() != QAbstractSocket::ConnectedState) {
            // Turned away: the port in use, or the server's device did not
            // open; the server says so before it closes.
            error = OpenError::Unreachable;
            why = QStringLiteral("%1: %2").arg(
                Describe(name_), ConnectionEnd(name_, tls_, socket_, lastWords_, received_));
            socket_.abort();
            return false;
        }
        setStaleInput(stale.kept);
        open_ = true;
        return true;
    }
    void abandon() override { interrupt_.abandon(); }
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
    LinkBounds bounds_;
    TlsSettings tls_;
    std::unique_ptr<QTcpSocket> owned_;
    QTcpSocket& socket_ = *owned_;
    QByteArray lastWords_;
    bool received_ = false;  // anything from the server on this connection
    OpenInterrupt interrupt_;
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
        socket_ = MakeSocket(name, this);  // a child, so it moves threads with the device
        connect(socket_, &QTcpSocket::readyRead, this, [this] { pull(true); });
        connect(socket_, &QTcpSocket::bytesWritten, this, [this] { stalled_.invalidate(); });
    }

    // Called once the server is found to read nothing of what is sent to
    // it (see tooMuchWaiting); the link then closes the connection.
    std::function<void(const QString&)> onStalled;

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
            if (tooMuchWaiting(0)) return;
            const qint64 room = Link::kInputQueueBytes - buffer_.size();
            const qint64 n = std::min(room, socket_->bytesAvailable());
            if (n <= 0) break;
            const QByteArray raw = socket_->read(n);
            if (!raw.isEmpty()) received_ = true;
            ByteArray data, reply;
            std::vector<telnet::Event> events;
            parser_.feed(reinterpret_cast<const std::uint8_t*>(raw.constData()),
                         static_cast<std::size_t>(raw.size()), data, events, reply);
            buffer_.append(reinterpret_cast<const char*>(data.data()),
                           static_cast<qsizetype>(data.size()));
            lastWords_.append(reinterpret_cast<const char*>(data.data()),
                              static_cast<qsizetype>(data.size()));
            if (lastWords_.size() > kLastWordsBytes)
                lastWords_.remove(0, lastWords_.size() - kLastWordsBytes);
            if (!reply.empty() && !writeCommand(reply)) return;
            for (const telnet::Event& e : events) {
                // The server's answer to a COM-PORT command: the command
                // plus 100, then the value it now uses. Notifications of
                // line and modem state come unasked (pyserial's server
                // sends its modem state on every connection) and are not
                // needed; their codes acknowledge nothing.
                if (e.kind != telnet::Event::Subnegotiation || e.option != telnet::OptComPort)
                    continue;
                if (const auto command = telnet::AcknowledgedCommand(e.payload))
                    acknowledged_[*command] = ByteArray(e.payload.begin() + 1, e.payload.end());
            }
        }
        if (notify && buffer_.size() > before) emit readyRead();
    }

    // The server's acknowledgements since last cleared: command, value.
    std::map<std::uint8_t, ByteArray>& acknowledged() { return acknowledged_; }
    // The last data bytes the server sent, whether or not they were read:
    // the words a server closes a connection with.
    const QByteArray& lastWords() const { return lastWords_; }
    // Whether the server has sent anything since the last clearData().
    bool received() const { return received_; }
    void clearData() {
        buffer_.clear();
        received_ = false;
    }
    // A new connection: nothing of the last one's data or words.
    void newConnection() {
        clearData();
        lastWords_.clear();
    }

    // Writes bytes that are Telnet already (commands), unescaped; false when
    // the server has stopped reading and the connection is being closed.
    bool writeCommand(const ByteArray& bytes) {
        if (socket_->state() != QAbstractSocket::ConnectedState) return false;
        if (tooMuchWaiting(static_cast<qint64>(bytes.size()))) return false;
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
        const ByteArray out = telnet::EscapeData(reinterpret_cast<const std::uint8_t*>(data),
                                                 static_cast<std::size_t>(len));
        if (!writeCommand(out)) return -1;
        return len;
    }

private:
    // What waits to be sent is bounded: a server that reads nothing (while,
    // say, it storms the client with requests) would otherwise have every
    // reply and every frame pile up here. Past kOutgoingQueueBytes, or with
    // nothing taken for kWriteStallMs while bytes wait, the connection is
    // given up.
    bool tooMuchWaiting(qint64 more) {
        const qint64 waiting = socket_->bytesToWrite();
        // Bytes that wait only because the reader has not let Qt send them
        // yet (the kernel would take them now) are no sign of a server that
        // reads nothing.
        const bool kernelFull = waiting > 0 && !kernelTakesMore();
        if (!kernelFull)
            stalled_.invalidate();
        else if (!stalled_.isValid())
            stalled_.start();
        const bool full = kernelFull && waiting + more > kOutgoingQueueBytes;
        const bool stuck = stalled_.isValid() && stalled_.elapsed() > kWriteStallMs;
        if (!full && !stuck) return false;
        if (onStalled)
            onStalled(QStringLiteral("the server reads nothing of what is sent to it (%1 bytes "
                                     "waiting); connection closed")
                          .arg(waiting));
        return true;
    }

    // True when the socket's kernel buffer has room: the server took what
    // was sent before.
    bool kernelTakesMore() const {
#ifdef Q_OS_UNIX
        pollfd p{static_cast<int>(socket_->socketDescriptor()), POLLOUT, 0};
        return ::poll(&p, 1, 0) == 1 && (p.revents & POLLOUT);
#else
        return true;  // the queue's size bound alone
#endif
    }

    RemotePortName name_;
    QTcpSocket* socket_;
    QElapsedTimer stalled_;  // since the kernel last had no room for what waits
    telnet::Parser parser_;
    QByteArray buffer_;
    std::map<std::uint8_t, ByteArray> acknowledged_;
    QByteArray lastWords_;
    bool received_ = false;
};

// rfc2217://: Telnet with the COM-PORT-OPTION.
class Rfc2217Link final : public Link {
public:
    Rfc2217Link(const RemotePortName& name, const LinkOptions& options)
        : name_(name), bounds_(options.bounds), tls_(options.tls), device_(name) {
        WatchConnection(device_.socket(), *this, open_, [this] {
            device_.pull(false);
            return ConnectionEnd(name_, tls_, device_.socket(), device_.lastWords(),
                                 device_.received());
        });
        device_.onStalled = [this](const QString& why) {
            if (!open_) {
                device_.socket().abort();
                return;
            }
            open_ = false;
            qCWarning(lcSerial) << Describe(name_) << ":" << why;
            device_.socket().abort();
            if (onLost) onLost(why);
        };
    }
    ~Rfc2217Link() override { close(); }

    bool open(OpenError& error, QString& why) override {
        return OpenUnlessTakenAway(bounds_, interrupt_, error, why,
                                   [this](OpenError& e, QString& w) { return openOnce(e, w); });
    }
    // One connection: the Telnet negotiation and the drain included.
    bool openOnce(OpenError& error, QString& why) {
        QTcpSocket& s = device_.socket();
        device_.newConnection();
        setStaleInput({});
        // Why the server closed the connection during the open.
        const auto ended = [this, &s] {
            return name_.tls
                       ? ConnectionEnd(name_, tls_, s, device_.lastWords(), device_.received())
                       : ClosingReason(device_.lastWords());
        };
        const auto released = qScopeGuard([this] { interrupt_.release(); });
        // A link opened again (after its connection was lost) starts a new
        // Telnet session: nothing agreed on the old one holds.
        device_.parser() = telnet::Parser();
        if (!Connect(s, name_, bounds_, tls_, interrupt_, error, why)) return false;
        device_.open(QIODevice::ReadWrite | QIODevice::Unbuffered);
        QElapsedTimer t;
        t.start();
        device_.writeCommand(device_.parser().start());
        while (!device_.parser().negotiated()) {
            const qint64 left = bounds_.negotiationMs - t.elapsed();
            if (left <= 0 || s.state() != QAbstractSocket::ConnectedState) break;
            if (s.bytesAvailable() == 0)
                WaitForInput(s, static_cast<int>(left),
                             [this] { return device_.parser().negotiated(); });
            device_.pull(false);
        }
        if (!device_.parser().negotiated()) {
            error = OpenError::Refused;
            why = s.state() != QAbstractSocket::ConnectedState
                      ? QStringLiteral("%1: %2").arg(Describe(name_), ended())
                      : QStringLiteral(
                            "%1: the server did not answer the Telnet negotiation %2; is it "
                            "an RFC 2217 port? (a raw TCP port is socket://)")
                            .arg(Describe(name_),
                                 WithinBound(bounds_.negotiationMs, bounds_.negotiationName));
            device_.close();
            s.abort();
            return false;
        }
        const qint64 negotiation = t.elapsed();
        roundTrip_.add(negotiation);
        const Stale stale = DrainStale(
            negotiation, [&s] { return s.state() == QAbstractSocket::ConnectedState; },
            [this, &s](int ms) {
                if (s.bytesAvailable() == 0)
                    WaitForInput(s, ms, [this] { return device_.bytesAvailable() > 0; });
                device_.pull(false);
                return device_.readAll();
            });
        NoteStale(name_, stale);
        if (s.state() != QAbstractSocket::ConnectedState) {
            error = OpenError::Unreachable;
            why = QStringLiteral("%1: %2").arg(Describe(name_), ended());
            device_.close();
            s.abort();
            return false;
        }
        setStaleInput(stale.kept);
        const auto warnNow = [this](const char* text) {
            const QString line = QStringLiteral("%1: %2").arg(Describe(name_), QLatin1String(text));
            qCWarning(lcSerial).noquote() << line;
            warn(line);
        };
        if (!device_.parser().binaryBothWays())
            warnNow("the server refuses binary transmission; frames may be changed");
        if (!device_.parser().comPortAccepted())
            warnNow(
                "the server refuses the COM-PORT-OPTION; the line settings stay as the server "
                "has them");
        open_ = true;
        return true;
    }
    void abandon() override { interrupt_.abandon(); }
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
        const std::vector<Setting> requests = SettingsOf(s);
        const int roundTrip = roundTrip_.allowanceMs();
        awaitAcknowledgements(requests, roundTrip);
        // A server that closed the connection meanwhile (saying why, as
        // ser2net does when its device does not open) did not fail to
        // acknowledge anything: the loss is what the caller reports.
        if (!open_ || device_.socket().state() != QAbstractSocket::ConnectedState) {
            why = QStringLiteral("the connection to the server was lost");
            return false;
        }
        if (!judgeAcknowledgements(requests, roundTrip, why)) return false;
        if (device_.bytesAvailable() > 0)
            QMetaObject::invokeMethod(
                &device_,
                [this] {
                    if (device_.bytesAvailable() > 0) emit device_.readyRead();
                },
                Qt::QueuedConnection);
        if (!open_) why = QStringLiteral("the connection to the server was lost");
        return open_;
    }

    // A COM-PORT command and the value it asks for.
    using Setting = std::pair<std::uint8_t, ByteArray>;
    static std::vector<Setting> SettingsOf(const LinkSettings& s) {
        static constexpr std::uint8_t kParity[] = {telnet::ParityNone, telnet::ParityOdd,
                                                   telnet::ParityEven, telnet::ParityMark,
                                                   telnet::ParitySpace};
        static constexpr std::uint8_t kControl[] = {telnet::kControlNoFlow, 3,
                                                    2};  // none, hardware, XON/XOFF
        return {
            {telnet::SetBaudRate, telnet::BaudValue(static_cast<std::uint32_t>(s.rate))},
            {telnet::SetDataSize, {static_cast<std::uint8_t>(s.dataBits)}},
            {telnet::SetParity, {kParity[s.parity]}},
            {telnet::SetStopSize, {s.stopBits == 2 ? telnet::Stop2 : telnet::Stop1}},
            {telnet::SetControl, {kControl[s.flow]}},
        };
    }

    // All the settings at once, then one bounded wait for their answers: one
    // round trip per change of settings. The answers are a round trip away:
    // over a slow network that alone may take longer than the bound.
    void awaitAcknowledgements(const std::vector<Setting>& requests, int roundTrip) {
        device_.acknowledged().clear();
        ByteArray out;
        for (const auto& [command, value] : requests) {
            const ByteArray r = telnet::ComPortRequest(command, value);
            out.insert(out.end(), r.begin(), r.end());
        }
        device_.writeCommand(out);
        QTcpSocket& sock = device_.socket();
        sock.flush();
        QElapsedTimer t;
        t.start();
        const std::function<bool()> allAcknowledged = [&] {
            return std::all_of(requests.begin(), requests.end(), [&](const Setting& r) {
                return device_.acknowledged().count(r.first) > 0;
            });
        };
        while (!allAcknowledged() && open_) {
            const qint64 left = kComPortAckMs + roundTrip - t.elapsed();
            if (left <= 0) break;
            if (sock.bytesAvailable() == 0 &&
                !WaitForInput(sock, static_cast<int>(left), allAcknowledged)) {
                device_.pull(false);
                break;
            }
            device_.pull(false);
        }
        if (allAcknowledged()) roundTrip_.add(t.elapsed());
    }

    // False with `why` when the server acknowledged other settings than
    // asked; settings it did not acknowledge are warned of once per
    // connection, and the link goes on.
    bool judgeAcknowledgements(const std::vector<Setting>& requests, int roundTrip, QString& why) {
        static const char* const kNames[] = {"",       "baud rate", "data size",
                                             "parity", "stop size", "flow control"};
        QStringList missing, differing;
        for (const auto& [command, value] : requests) {
            const auto ack = device_.acknowledged().find(command);
            if (ack == device_.acknowledged().end()) {
                missing << QLatin1String(kNames[command]);
                continue;
            }
            // The server answers with what it now uses. Flow control is not
            // held to it: servers without modem lines answer it as they can.
            if (command != telnet::SetControl && ack->second != value)
                differing << QStringLiteral("the server acknowledged %1 where %2 was asked")
                                 .arg(SettingText(command, ack->second),
                                      SettingText(command, value));
        }
        if (!differing.isEmpty()) {
            why = differing.join(QLatin1String("; "));  // the caller says it, once
            return false;
        }
        if (!missing.isEmpty()) {
            // Once per connection: a search changes the rate ten times.
            const QString text =
                QStringLiteral(
                    "%1: the server did not acknowledge the %2 within %3 ms%4; going on, "
                    "though the line may not be set as asked")
                    .arg(Describe(name_), missing.join(QLatin1String(", ")))
                    .arg(kComPortAckMs)
                    .arg(roundTrip > 0
                             ? QStringLiteral(" after the round trip (%1 ms)").arg(roundTrip)
                             : QString());
            if (!warnedUnacknowledged_) {
                qCWarning(lcSerial).noquote() << text;
                warn(text);
            } else {
                qCInfo(lcSerial).noquote() << text;
            }
            warnedUnacknowledged_ = true;
        }
        return true;
    }

    long rate() const override { return rate_; }
    int roundTripMs() const override { return roundTrip_.allowanceMs(); }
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
    LinkBounds bounds_;
    TlsSettings tls_;
    TelnetDevice device_;
    OpenInterrupt interrupt_;
    bool open_ = false;
    bool warnedUnacknowledged_ = false;
    RoundTrip roundTrip_;
    long rate_ = 0;
};

}  // namespace

std::unique_ptr<Link> MakeTcpLink(const RemotePortName& name, const LinkOptions& options) {
    if (name.kind == RemotePortName::Rfc2217) return std::make_unique<Rfc2217Link>(name, options);
    return std::make_unique<RawTcpLink>(name, options);
}

}  // namespace qm571
