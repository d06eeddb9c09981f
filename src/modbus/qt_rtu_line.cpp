#include "qt_rtu_line.h"

#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QThread>
#include <cmath>

#include "port_table.h"
#include "serial_log.h"
#include "tcp_link.h"

using namespace std::chrono;

namespace {

LinkSettings ToLinkSettings(const QtRtuLine::Settings& settings) {
    LinkSettings ls;
    ls.rate = settings.rate;
    ls.dataBits = 8;
    ls.parity = settings.parity == QSerialPort::OddParity     ? LinkSettings::Odd
                : settings.parity == QSerialPort::EvenParity  ? LinkSettings::Even
                : settings.parity == QSerialPort::MarkParity  ? LinkSettings::Mark
                : settings.parity == QSerialPort::SpaceParity ? LinkSettings::Space
                                                              : LinkSettings::None;
    ls.stopBits = settings.stopBits == QSerialPort::TwoStop ? 2 : 1;
    ls.flow = LinkSettings::NoFlow;
    return ls;
}

}  // namespace

QtRtuLine::Opened QtRtuLine::Open(const QString& path, const Settings& settings) {
    // A server that takes one client at a time turns a new connection away
    // for a moment after its last client left, while it closes that session:
    // often this program's own previous run. Tried again within the bound
    // for connecting.
    QElapsedTimer since;
    since.start();
    for (;;) {
        Opened out;
        std::unique_ptr<QtRtuLine> line(new QtRtuLine);
        line->path_ = path;
        line->settings_ = settings;
        if (line->connect(out)) {
            line->clock_.start();
            out.line = std::move(line);
            return out;
        }
        constexpr int kAgainMs = 100;
        if (out.error != OpenError::Unreachable || !out.message.contains(kServerPortInUse) ||
            since.elapsed() + kAgainMs > CurrentLinkBounds().connectMs)
            return out;
        qCDebug(lcSerial) << path << "server port in use, trying again";
        QThread::msleep(kAgainMs);
    }
}

bool QtRtuLine::reopen(std::string& why) {
    // The old link goes first: a local device is free again, and a server
    // port that takes one client at a time is not held by the dead one.
    const QString wasLost = lost_;
    port_ = nullptr;
    link_.reset();
    Opened out;
    if (!connect(out)) {
        why = out.message.toStdString();
        port_ = nullptr;
        link_.reset();
        lost_ = wasLost;
        return false;
    }
    return true;
}

bool QtRtuLine::connect(Opened& out) {
    const QString& path = path_;
    const Settings& settings = settings_;
    QtRtuLine* line = this;
    lost_.clear();
    // The link holds at most 4 KiB of input (a request and its answer are
    // at most a few hundred bytes): a line that floods must not fill memory
    // between two reads.
    line->link_ = MakeLink(path);
    Link::OpenError error = Link::OpenError::None;
    QString why;
    if (!line->link_->open(error, why)) {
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
    line->port_ = &line->link_->io();
    QtRtuLine* raw = line;
    line->link_->onLost = [raw](const QString& reason) {
        raw->lost_ = reason.isEmpty() ? QStringLiteral("the line went away") : reason;
    };
    if (!line->link_->setLine(ToLinkSettings(settings), why)) {
        if (!line->lost_.isEmpty() || !line->link_->isOpen()) {
            // The server went away while the line was being set up: the
            // settings are not the matter.
            out.error = OpenError::Unreachable;
            out.message =
                QStringLiteral("%1: %2 while the line settings were being sent")
                    .arg(path, line->lost_.isEmpty() ? QStringLiteral("the connection closed")
                                                     : line->lost_);
            return false;
        }
        out.error = OpenError::BadSettings;
        out.message = QStringLiteral("%1: the port does not take %2 baud with these settings")
                          .arg(path)
                          .arg(settings.rate);
        if (!why.isEmpty()) out.message += QStringLiteral(" (%1)").arg(why);
        return false;
    }
    // A pseudo-terminal has neither line; that is no reason to fail.
    line->link_->setDtr(true);
    line->link_->setRts(true);
    return true;
}

bool QtRtuLine::setRate(int rate, QString& why) {
    Settings next = settings_;
    next.rate = rate;
    if (!link_->setLine(ToLinkSettings(next), why)) return false;
    settings_ = next;
    return true;
}

RtuTiming QtRtuLine::timing() const {
    RtuTiming t = TimingOf(settings_.rate, 8, settings_.parity != QSerialPort::NoParity,
                           settings_.stopBits == QSerialPort::TwoStop ? 2 : 1);
    t.delivery =
        milliseconds(IsRemoteName(path_) ? Link::kNetworkDeliveryMs : Link::kLocalDeliveryMs);
    return t;
}

bool QtRtuLine::write(const ByteArray& bytes) {
    if (!port_ || !link_ || !link_->isOpen() || !port_->isOpen()) return false;
    const qint64 n = port_->write(reinterpret_cast<const char*>(bytes.data()),
                                  static_cast<qint64>(bytes.size()));
    if (n != static_cast<qint64>(bytes.size())) return false;
    // The driver takes the bytes long before they are on the line; allow
    // for their time on the line and a generous margin.
    const auto onLine = timing().character * static_cast<long long>(bytes.size());
    const int ms = static_cast<int>(duration_cast<milliseconds>(onLine).count()) + 1000;
    while (port_->bytesToWrite() > 0) {
        if (!port_->waitForBytesWritten(ms)) return false;
    }
    return true;
}

ByteArray QtRtuLine::takeInput() {
    // A connection the server closed is a closed device: reading it only
    // makes Qt warn.
    if (!port_ || !port_->isOpen()) return {};
    const QByteArray got = port_->readAll();
    return ByteArray(got.begin(), got.end());
}

ByteArray QtRtuLine::discardInput() {
    // What the driver holds but QSerialPort has not fetched yet goes too.
    ByteArray dropped = takeInput();
    if (port_ && link_ && link_->isOpen() && port_->isOpen()) link_->clearInput();
    return dropped;
}

bool QtRtuLine::waitForInput(microseconds wait) {
    if (!port_ || !link_ || !port_->isOpen() || !link_->isOpen()) {
        // Nothing can come on a line that is gone; the time passes all the
        // same, as it would on a quiet line.
        if (wait > microseconds::zero()) QThread::usleep(static_cast<unsigned long>(wait.count()));
        return false;
    }
    if (port_->bytesAvailable() > 0) return true;
    if (wait <= microseconds::zero()) return false;
    const auto ms = static_cast<int>((wait.count() + 999) / 1000);
    return port_->waitForReadyRead(ms) || port_->bytesAvailable() > 0;
}

microseconds QtRtuLine::now() const {
    return clock_.now();
}
