#include "serial/qt_sio.h"

#include <QCoreApplication>
#include <QObject>
#include <QSettings>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <optional>
#include <utility>

#include "serial/baud_table.h"
#include "serial/link.h"
#include "serial/serial_log.h"
#include "text/escape.h"

namespace qm571 {

namespace {
constexpr qint64 kKeptOnOverflow = 1024;
}  // namespace

struct QtSio::Port {
    std::unique_ptr<Link> link;
    QIODevice& serial;
    LinkSettings line;
    // `line` is what the link has now: set through this library, and
    // changed by nobody since (a run the link is lent to may change it).
    // Such a line is not set again: on a device server's port every change
    // waits for the server's acknowledgements.
    bool lineInForce = false;
    // A line the link refused while the port was being opened, and why: the
    // first request for it after the open is refused the same way without
    // asking the server again.
    std::optional<std::pair<LinkSettings, QString>> refused;
    // DTR and RTS as last set here; unknown until then, and after a loan.
    std::optional<bool> dtr, rts;
    explicit Port(std::unique_ptr<Link> l) : link(std::move(l)), serial(link->io()) {}
    std::uint32_t writeTimeoutMs = 100;
    bool lost = false;     // the device went away while open (adapter pulled)
    QStringList warnings;  // the link's, not yet taken by sio_warning
    // Lent to a reader on another thread: neither read nor changed here,
    // nor closed: a close asked for meanwhile waits for the link to come
    // back (closeOnReturn).
    bool lent = false;
    bool closeOnReturn = false;
    std::atomic<qint64> dropped{0};  // bytes dropped since sio_dropped last took them
    void keepNewest();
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
// The drops are counted, not logged: the port object reports a flood once
// when it starts and once when it is over (ccomm.cpp).
void QtSio::Port::keepNewest() {
    const qint64 held = serial.bytesAvailable();
    if (held < Link::kInputQueueBytes) return;
    const qint64 drop = held - kKeptOnOverflow;
    const qint64 skipped = serial.skip(drop);
    if (skipped > 0) dropped += skipped;
}

// A device server's port is opened on a short-lived thread of its own: the
// link's open waits (the connection, the TLS handshake, the Telnet
// negotiation, each bounded but seconds long against a slow or silent
// server) and the caller's event loop runs on meanwhile. The link's device
// lives on that thread for the length of the open and comes back before the
// thread ends, as it does when a run borrows the port (link.h); the caller's
// thread does not touch the link until then, except to abandon it. The open
// itself is the same code as sio_open's, so its messages, its bounds and
// what it sends are the same.
// The line the caller is about to set is set on that thread as well: on an
// rfc2217:// port each change waits for the server's acknowledgements, up to
// a second for a server that sends none. The caller's own requests then find
// it in force (or find the server's refusal) and send nothing again.
struct QtSio::Opening {
    int port = 0;
    std::unique_ptr<Port> p;
    std::unique_ptr<QThread> thread;
    std::atomic<bool> abandoned{false};
    // Written on the opening thread, read once it has ended.
    bool opened = false;
    Link::OpenError error = Link::OpenError::None;
    QString why;
    // The connection ended after the link opened and before the open was
    // over here (its device back on this thread, the end not yet taken).
    std::optional<QString> lost;
};

QtSio::QtSio(PortTable table) : table_(std::move(table)), home_(std::make_unique<QObject>()) {}

QtSio::~QtSio() {
    // Opens still under way are abandoned; their threads end within moments,
    // or within the connect bound while the TCP connection is being made.
    for (const auto& o : openings_) o->p->link->abandon();
    for (const auto& o : openings_) o->thread->wait();
}

PortTable QtSio::DefaultTable() {
    const QString app = QCoreApplication::applicationName();
    QSettings settings(app, app);
    return PortTableFromStore(settings);
}

LinkBounds QtSio::DefaultLinkBounds() {
    const QString app = QCoreApplication::applicationName();
    QSettings settings(app, app);
    LinkBounds bounds;
    const auto read = [&settings](const QString& key, int& ms) {
        bool ok = false;
        const int v = settings.value(key).toInt(&ok);
        if (ok && v >= 1 && v <= 600000) ms = v;
    };
    read(QStringLiteral("Network/ConnectTimeoutMs"), bounds.connectMs);
    read(QStringLiteral("Network/NegotiationTimeoutMs"), bounds.negotiationMs);
    bounds.connectName = QStringLiteral("[Network] ConnectTimeoutMs");
    bounds.negotiationName = QStringLiteral("[Network] NegotiationTimeoutMs");
    return bounds;
}

QString QtSio::DevicePath(int port) const {
    const auto it = table_.find(port);
    return it == table_.end() ? QString() : it->second;
}

QtSio::Port* QtSio::openPort(int port) const {
    const auto it = open_.find(port);
    if (it == open_.end() || it->second->lent || it->second->lost || !it->second->link->isOpen())
        return nullptr;
    return it->second.get();
}

bool QtSio::linkThere(int port) const {
    return openPort(port) != nullptr;
}

LinkLoan QtSio::lendLink(int port) {
    Port* p = openPort(port);
    if (!p) return {};
    p->lent = true;
    p->lineInForce = false;
    p->dtr.reset();
    p->rts.reset();
    return LinkLoan{p->link.get(), p->line, DevicePath(port)};
}

void QtSio::returnLink(int port, const QString& lost) {
    const auto it = open_.find(port);
    if (it == open_.end() || !it->second->lent) return;
    it->second->lent = false;
    if (it->second->closeOnReturn) {
        // Closed by its owner while it was away: closed now, no loss told.
        it->second->link->close();
        open_.erase(it);
        return;
    }
    if (!lost.isEmpty()) portLost(it->second.get(), port, lost);
}

void QtSio::portLost(Port* p, int port, const QString& reason) {
    if (p->lost) return;
    qCWarning(lcSerial) << "COM" << port << "lost:" << reason;
    p->lost = true;
    // Queued even on this thread: the loss may be noticed inside a call
    // of ours (a write), and PortLost never comes from inside one. A
    // port closed in the meantime is not reported.
    QMetaObject::invokeMethod(
        home_.get(),
        [this, p, port, reason] {
            const auto it = open_.find(port);
            if (it == open_.end() || it->second.get() != p) return;
            error_[port] = reason;
            PortLost.raise(port);
        },
        Qt::QueuedConnection);
}

void QtSio::reportPermissionDenied(const QString& path) {
    if (!permissionReported_.insert(path).second) return;
    const QString msg = PermissionHint(QCoreApplication::applicationName(), path);
    std::fputs(msg.toLocal8Bit().constData(), stderr);
}

int QtSio::sio_open(int port) {
    const QString path = DevicePath(port);
    if (path.isEmpty()) return SIO_BADPORT;
    // Already open, or being opened, through this library.
    if (open_.count(port) || opening(port)) return SIO_OPENFAIL;
    auto p = std::make_unique<Port>(MakeLink(path));
    Link::OpenError error = Link::OpenError::None;
    QString why;
    const bool opened = p->link->open(error, why);
    return finishOpen(port, std::move(p), opened, error, why);
}

bool QtSio::opening(int port) const {
    return std::any_of(openings_.begin(), openings_.end(),
                       [port](const auto& o) { return o->port == port && !o->abandoned; });
}

int QtSio::sio_open_nowait(int port, const LinkSettings& line, bool dtr, bool rts) {
    const QString path = DevicePath(port);
    // A local device, or an address that names no place: at once.
    if (!ParseRemoteName(path)) return sio_open(port);
    if (open_.count(port) || opening(port)) return SIO_OPENFAIL;
    auto o = std::make_unique<Opening>();
    o->port = port;
    o->p = std::make_unique<Port>(MakeLink(path));
    Opening* raw = o.get();
    raw->p->link->onLost = [raw](const QString& why) { raw->lost = why; };
    o->thread.reset(QThread::create([raw, line, dtr, rts, home = QThread::currentThread()] {
        raw->opened = raw->p->link->open(raw->error, raw->why);
        if (raw->opened && !raw->abandoned) {
            Port& p = *raw->p;
            QString why;
            if (p.link->setLine(line, why)) {
                p.line = line;
                p.lineInForce = true;
            } else {
                p.refused.emplace(line, why);
            }
            if (p.link->setDtr(dtr)) p.dtr = dtr;
            if (line.flow != LinkSettings::Hardware && p.link->setRts(rts)) p.rts = rts;
        }
        raw->p->serial.moveToThread(home);
    }));
    raw->p->serial.moveToThread(o->thread.get());
    QObject::connect(o->thread.get(), &QThread::finished, home_.get(),
                     [this, raw] { openingEnded(raw); });
    openings_.push_back(std::move(o));
    raw->thread->start();
    return SIO_PENDING;
}

void QtSio::openingEnded(Opening* opening) {
    const auto it = std::find_if(openings_.begin(), openings_.end(),
                                 [opening](const auto& o) { return o.get() == opening; });
    if (it == openings_.end()) return;
    std::unique_ptr<Opening> o = std::move(*it);
    openings_.erase(it);
    o->thread->wait();
    // An abandoned open's link is closed and destroyed here, on its home
    // thread again.
    if (o->abandoned) return;
    if (o->opened && o->lost) {
        o->opened = false;
        o->error = Link::OpenError::Refused;
        o->why = *o->lost;
    }
    const int result = finishOpen(o->port, std::move(o->p), o->opened, o->error, o->why);
    OpenEnded.raise(o->port, result);
}

int QtSio::finishOpen(int port, std::unique_ptr<Port> p, bool opened, Link::OpenError error,
                      const QString& why) {
    const QString path = DevicePath(port);
    if (!opened) {
        if (error == Link::OpenError::AccessDenied) reportPermissionDenied(path);
        // A TLS server that is not trusted, or a key refused, is something
        // to fix, not a port to pass over: said where it can be seen.
        const auto remote = ParseRemoteName(path);
        if (remote && remote->tls)
            qCWarning(lcSerial).noquote()
                << QStringLiteral("COM%1").arg(port)
                << QString::fromStdString(text::Escaped(why.toStdString()));
        else
            qCDebug(lcSerial) << "COM" << port << path << "did not open:" << why;
        error_[port] = why;
        return error == Link::OpenError::NotFound ? SIO_BADPORT : SIO_OPENFAIL;
    }
    error_.erase(port);
    Port* raw = p.get();
    QObject::connect(&p->serial, &QIODevice::readyRead,
                     [this, raw, port, home = QThread::currentThread()] {
                         raw->keepNewest();
                         // While the port is lent to a run on another thread, its bytes are
                         // that run's; the poll here is asleep and must not be woken from
                         // that thread.
                         if (QThread::currentThread() == home) InputArrived.raise(port);
                     });
    // The device vanished (or the server went away): the link closes it so
    // its notifier stops firing; the number stays "open" until the caller
    // closes it. While the port is lent, the reader it is lent to hears of
    // a loss instead (returnLink tells it here).
    p->link->onLost = [this, raw, port](const QString& reason) { portLost(raw, port, reason); };
    open_[port] = std::move(p);
    return SIO_OK;
}

int QtSio::sio_close(int port) {
    for (const auto& o : openings_) {
        if (o->port != port || o->abandoned) continue;
        o->abandoned = true;
        o->p->link->abandon();
        return SIO_OK;
    }
    const auto it = open_.find(port);
    if (it == open_.end() || it->second->closeOnReturn) return SIO_BADPORT;
    if (it->second->lent) {
        // The reader it is lent to is using the link on its own thread: it
        // is closed once it comes back, never under the reader's feet.
        it->second->closeOnReturn = true;
        return SIO_OK;
    }
    it->second->link->close();
    open_.erase(it);
    return SIO_OK;
}

bool QtSio::setLine(Port* p, const LinkSettings& next, QString& why) {
    if (const auto refused = std::exchange(p->refused, std::nullopt)) {
        // The server refuses a rate or a framing, never the flow control
        // (which is not held to its answer): the request for the same rate
        // and framing meets the same refusal.
        LinkSettings asked = next;
        asked.flow = refused->first.flow;
        if (asked == refused->first) {
            why = refused->second;
            return false;
        }
    }
    if (p->lineInForce && next == p->line) return true;
    p->lineInForce = false;  // a refused change may have been half made
    if (!p->link->setLine(next, why)) return false;
    p->line = next;
    p->lineInForce = true;
    return true;
}

int QtSio::sio_ioctl(int port, int baud, int mode) {
    Port* p = openPort(port);
    if (!p) return SIO_BADPORT;
    auto next = DecodeSioLine(baud, mode);
    if (!next) return SIO_BADPARM;
    next->flow = p->line.flow;
    QString why;
    if (!setLine(p, *next, why)) {
        qCInfo(lcSerial) << "COM" << port << "refused line settings:" << why;
        return SIO_BADPARM;
    }
    return SIO_OK;
}

int QtSio::sio_flowctrl(int port, int mode) {
    Port* p = openPort(port);
    if (!p) return SIO_BADPORT;
    LinkSettings next = p->line;
    next.flow = LinkSettings::NoFlow;
    if (mode & FLOW_HW)
        next.flow = LinkSettings::Hardware;
    else if (mode & FLOW_SW)
        next.flow = LinkSettings::Software;
    QString why;
    return setLine(p, next, why) ? SIO_OK : SIO_BADPARM;
}

namespace {
// A modem line set through `set` unless `known` says it is so already.
template <typename Set>
int SetModemLine(std::optional<bool>& known, bool on, Set set) {
    if (known == on) return SIO_OK;
    known.reset();
    if (!set(on)) return SIO_BADPARM;
    known = on;
    return SIO_OK;
}
}  // namespace

int QtSio::sio_DTR(int port, int mode) {
    Port* p = openPort(port);
    if (!p) return SIO_BADPORT;
    return SetModemLine(p->dtr, mode != 0, [p](bool on) { return p->link->setDtr(on); });
}

int QtSio::sio_RTS(int port, int mode) {
    Port* p = openPort(port);
    if (!p) return SIO_BADPORT;
    return SetModemLine(p->rts, mode != 0, [p](bool on) { return p->link->setRts(on); });
}

long QtSio::sio_getbaud(int port) {
    Port* p = openPort(port);
    if (!p) return SIO_BADPORT;
    return p->link->rate();
}

int QtSio::sio_read(int port, std::uint8_t* buf, int len) {
    Port* p = openPort(port);
    if (!p || len <= 0) return p ? 0 : SIO_BADPORT;
    // Bytes reach QSerialPort's buffer through the event loop's notifier;
    // this only takes what is already there, so it never blocks.
    const qint64 n = p->serial.read(reinterpret_cast<char*>(buf), len);
    return n > 0 ? static_cast<int>(n) : 0;
}

int QtSio::sio_write(int port, const std::uint8_t* buf, int len) {
    Port* p = openPort(port);
    if (!p) return SIO_BADPORT;
    if (len <= 0) return 0;
    const qint64 queued = p->serial.write(reinterpret_cast<const char*>(buf), len);
    if (queued < 0) return SIO_ABORTWRITE;
    if (!p->serial.waitForBytesWritten(static_cast<int>(p->writeTimeoutMs))) {
        if (p->serial.bytesToWrite() > 0) return SIO_WRITETIMEOUT;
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

bool QtSio::sio_listedunopened(int port) {
    return IsRemoteName(DevicePath(port));
}

bool QtSio::sio_fixedrate(int port) {
    const auto remote = ParseRemoteName(DevicePath(port));
    return remote && remote->kind == RemotePortName::Socket;
}

long long QtSio::sio_dropped(int port) {
    const auto it = open_.find(port);
    return it == open_.end() ? 0 : it->second->dropped.exchange(0);
}

std::string QtSio::sio_error(int port) {
    const auto it = error_.find(port);
    return it == error_.end() ? std::string() : it->second.toStdString();
}

int QtSio::sio_roundtrip(int port) {
    Port* p = openPort(port);
    return p ? p->link->roundTripMs() : 0;
}

std::string QtSio::sio_warning(int port) {
    const auto it = open_.find(port);
    if (it == open_.end()) return {};
    Port& p = *it->second;
    if (p.lent) return {};  // the run it is lent to owns the link now
    p.warnings << p.link->takeWarnings();
    if (p.warnings.isEmpty()) return {};
    return p.warnings.takeFirst().toStdString();
}

}  // namespace qm571
