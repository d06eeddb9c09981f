#include "qt_rtu_line.h"

#include <QLoggingCategory>
#include <cmath>

#include "port_table.h"
#include "serial_log.h"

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
    Opened out;
    std::unique_ptr<QtRtuLine> line(new QtRtuLine);
    line->settings_ = settings;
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
        return out;
    }
    line->port_ = &line->link_->io();
    if (!line->link_->setLine(ToLinkSettings(settings), why)) {
        out.error = OpenError::BadSettings;
        out.message = QStringLiteral("%1: the port does not take %2 baud with these settings (%3)")
                          .arg(path)
                          .arg(settings.rate)
                          .arg(why);
        return out;
    }
    // A pseudo-terminal has neither line; that is no reason to fail.
    line->link_->setDtr(true);
    line->link_->setRts(true);
    line->clock_.start();
    out.line = std::move(line);
    return out;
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
    t.delivery = milliseconds(link_->remote() ? Link::kNetworkDeliveryMs : Link::kLocalDeliveryMs);
    return t;
}

bool QtRtuLine::write(const ByteArray& bytes) {
    if (!link_->isOpen()) return false;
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
    const QByteArray got = port_->readAll();
    return ByteArray(got.begin(), got.end());
}

ByteArray QtRtuLine::discardInput() {
    // What the driver holds but QSerialPort has not fetched yet goes too.
    ByteArray dropped = takeInput();
    link_->clearInput();
    return dropped;
}

bool QtRtuLine::waitForInput(microseconds wait) {
    if (port_->bytesAvailable() > 0) return true;
    if (!link_->isOpen() || wait <= microseconds::zero()) return false;
    const auto ms = static_cast<int>((wait.count() + 999) / 1000);
    return port_->waitForReadyRead(ms) || port_->bytesAvailable() > 0;
}

microseconds QtRtuLine::now() const {
    return clock_.now();
}
