#include "modbus/link_rtu_line.h"

#include <QLoggingCategory>
#include <QScopeGuard>
#include <QThread>
#include <algorithm>
#include <utility>

#include "serial/cooperative.h"
#include "serial/serial_log.h"

namespace qm571 {

using namespace std::chrono;

namespace {

// A wait for input of a line with a stop flag looks at the flag this often,
// so that closing the window ends a run within a few tens of milliseconds.
constexpr int kSliceMs = 20;

}  // namespace

RtuTiming TimingOf(const LinkSettings& line, bool remote) {
    RtuTiming t =
        TimingOf(line.rate, line.dataBits, line.parity != LinkSettings::None, line.stopBits);
    t.delivery = milliseconds(remote ? Link::kNetworkDeliveryMs : Link::kLocalDeliveryMs);
    t.answerMayStall = remote;
    return t;
}

QString ReconnectingText(const QString& place, const QString& why) {
    return QStringLiteral("connection to %1 lost, reconnecting (%2)").arg(place, why);
}

QString ReconnectedText(const QString& place) {
    return QStringLiteral("connection to %1 is back").arg(place);
}

LinkRtuLine::LinkRtuLine(Link* link, const LinkSettings& settings)
    : link_(link), settings_(settings) {
    clock_.start();
}

LinkRtuLine::Opened LinkRtuLine::Open(const QString& path, const LinkSettings& settings,
                                      const LinkOptions& options) {
    // A device server's port in use for a moment is tried again by the link
    // itself, within the connect bound.
    Opened out;
    std::unique_ptr<Link> link = MakeLink(path, options);
    std::unique_ptr<LinkRtuLine> line(new LinkRtuLine(link.get(), settings));
    line->options_ = options;
    line->owned_ = std::move(link);
    line->path_ = path;
    line->watchLoss();
    if (line->connect(out)) out.line = std::move(line);
    return out;
}

std::unique_ptr<LinkRtuLine> LinkRtuLine::Lend(Link& link, const LinkSettings& settings,
                                               QThread* runThread, const std::atomic<bool>* stop,
                                               const QString& name) {
    std::unique_ptr<LinkRtuLine> line(new LinkRtuLine(&link, settings));
    line->path_ = name;
    line->home_ = link.io().thread();
    line->moved_ = runThread && runThread != line->home_;
    line->stop_ = stop;
    line->ownersOnLost_ = std::move(link.onLost);
    line->lent_ = true;
    line->watchLoss();
    if (line->moved_) link.io().moveToThread(runThread);
    return line;
}

LinkRtuLine::~LinkRtuLine() {
    if (owned_) return;
    // The owner's loss handler first: once the device is back on its thread
    // a loss may be noticed there at once, and must reach the owner, never
    // this line on its way out.
    link_->onLost = std::move(ownersOnLost_);
    if (moved_) link_->io().moveToThread(home_);
}

void LinkRtuLine::watchLoss() {
    link_->onLost = [this](const QString& reason) {
        lost_ = reason.isEmpty() ? QStringLiteral("the line went away") : reason;
    };
}

void LinkRtuLine::abandon() {
    abandoned_ = true;
    // Only a lent line's link stays the same object through a reopen.
    if (lent_ && reopening_) link_->abandon();
}

bool LinkRtuLine::reopen(std::string& why) {
    // Announced before the check, so that an abandon() from another thread
    // either sees the reopen under way or is seen here.
    reopening_ = true;
    const auto done = qScopeGuard([this] { reopening_ = false; });
    if (abandoned_) {
        why = "given up";
        return false;
    }
    const QString wasLost = lost_;
    Opened out;
    if (owned_) {
        // The old link goes first: a local device is free again, and a server
        // port that takes one client at a time is not held by the dead one.
        owned_.reset();
        owned_ = MakeLink(path_, options_);
        link_ = owned_.get();
        watchLoss();
    } else {
        link_->close();
    }
    if (!connect(out)) {
        why = out.message.toStdString();
        link_->close();
        lost_ = wasLost;
        return false;
    }
    return true;
}

bool LinkRtuLine::connect(Opened& out) {
    const QString& path = path_;
    lost_.clear();
    // The link holds at most Link::kInputQueueBytes of input (a request and
    // its answer are at most a few hundred bytes): a line that floods must
    // not fill memory between two reads.
    Link::OpenError error = Link::OpenError::None;
    QString why;
    if (!link_->open(error, why)) {
        switch (error) {
            case Link::OpenError::NotFound:
                out.error = OpenError::NotFound;
                out.message = QStringLiteral("%1: no such device").arg(path);
                break;
            case Link::OpenError::AccessDenied:
                out.error = OpenError::AccessDenied;
                out.message = QStringLiteral("%1: permission denied").arg(path);
                break;
            case Link::OpenError::Busy:
                // QSerialPort reports a device that another program holds as a
                // permission error too.
                out.error = OpenError::Busy;
                out.message = QStringLiteral("%1: cannot open (%2); is another program using it?")
                                  .arg(path, why);
                break;
            default:  // a device server
                out.error = OpenError::Unreachable;
                out.message = why;
                break;
        }
        qCDebug(lcSerial) << path << "did not open:" << why;
        return false;
    }
    // What the server sent before the first request could have been
    // answered: the first request's wait drops it, for the frame log to show.
    const QByteArray stale = link_->takeStaleInput();
    stale_.assign(stale.begin(), stale.end());
    if (!link_->setLine(settings_, why)) {
        if (!lost_.isEmpty() || !link_->isOpen()) {
            // The server went away while the line was being set up: the
            // settings are not the matter, and what the server said is.
            out.error = OpenError::Unreachable;
            out.message =
                QStringLiteral(
                    "%1: the connection ended while the line settings were being sent "
                    "(%2)")
                    .arg(path, lost_.isEmpty() ? QStringLiteral("the server closed it") : lost_);
            return false;
        }
        out.error = OpenError::BadSettings;
        out.message = QStringLiteral("%1: the port does not take %2 baud with these settings")
                          .arg(path)
                          .arg(settings_.rate);
        if (!why.isEmpty()) out.message += QStringLiteral(" (%1)").arg(why);
        return false;
    }
    // A pseudo-terminal has neither line; that is no reason to fail.
    link_->setDtr(true);
    link_->setRts(true);
    return true;
}

bool LinkRtuLine::setRate(int rate, QString& why) {
    LinkSettings next = settings_;
    next.rate = rate;
    if (!link_->setLine(next, why)) return false;
    settings_ = next;
    return true;
}

RtuTiming LinkRtuLine::timing() const {
    return TimingOf(settings_, link_->remote());
}

bool LinkRtuLine::write(const ByteArray& bytes) {
    QIODevice& port = link_->io();
    if (!link_->isOpen() || !port.isOpen()) return false;
    const qint64 n =
        port.write(reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size()));
    if (n != static_cast<qint64>(bytes.size())) return false;
    // The driver takes the bytes long before they are on the line; allow
    // for their time on the line and a generous margin.
    const auto onLine = timing().character * static_cast<long long>(bytes.size());
    const int ms = static_cast<int>(duration_cast<milliseconds>(onLine).count()) + 1000;
    const auto gone = [&] { return !link_->isOpen() || !port.isOpen(); };
    while (port.bytesToWrite() > 0) {
        if (gone()) return false;
        // On a fiber the event loop writes; the wait ends when all is out or
        // the line is gone.
        if (!cooperative::Wait(
                ms, [&] { return port.bytesToWrite() == 0 || gone(); },
                [&](int left) { return port.waitForBytesWritten(left); }))
            return false;
    }
    return true;
}

ByteArray LinkRtuLine::takeInput() {
    ByteArray got = std::exchange(stale_, {});
    // A connection the server closed is a closed device: reading it only
    // makes Qt warn.
    QIODevice& port = link_->io();
    if (!port.isOpen()) return got;
    const QByteArray more = port.readAll();
    got.insert(got.end(), more.begin(), more.end());
    return got;
}

ByteArray LinkRtuLine::discardInput() {
    // What the driver holds but the device has not fetched yet goes too.
    ByteArray dropped = takeInput();
    if (link_->isOpen() && link_->io().isOpen()) link_->clearInput();
    return dropped;
}

bool LinkRtuLine::waitForInput(microseconds wait) {
    QIODevice& port = link_->io();
    const auto there = [&] { return link_->isOpen() && port.isOpen(); };
    if (!stale_.empty() || (there() && port.bytesAvailable() > 0)) return true;
    const microseconds deadline = now() + wait;
    while (!stopped()) {
        const microseconds left = deadline - now();
        if (left <= microseconds::zero()) return false;
        // Without a stop flag, one wait; with one, slices that look at it.
        long long ms = (left.count() + 999) / 1000;
        if (stop_) ms = std::min<long long>(ms, kSliceMs);
        if (!there()) {
            // Nothing can come on a line that is gone; the time passes all
            // the same, as it would on a quiet line.
            const auto us = static_cast<unsigned long>(stop_ ? ms * 1000 : left.count());
            cooperative::Wait(
                static_cast<int>(ms), [] { return false; },
                [us](int) {
                    QThread::usleep(us);
                    return false;
                });
            if (!stop_) return false;
            continue;
        }
        // On a fiber the event loop reads the port; the wait ends early when
        // the line goes away, with nothing to take.
        const bool woke = cooperative::Wait(
            static_cast<int>(ms), [&] { return !there() || port.bytesAvailable() > 0; },
            [&](int bound) { return port.waitForReadyRead(bound); });
        if ((woke && there()) || port.bytesAvailable() > 0) return true;
        if (!stop_) return false;
    }
    return false;
}

microseconds LinkRtuLine::now() const {
    return microseconds(clock_.nsecsElapsed() / 1000);
}

}  // namespace qm571
