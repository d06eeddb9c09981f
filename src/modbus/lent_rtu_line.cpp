#include "lent_rtu_line.h"

#include <QSerialPort>
#include <QThread>
#include <algorithm>

using namespace std::chrono;

namespace {

// A wait for input looks at the stop flag this often, so that closing the
// window ends a run within a few tens of milliseconds.
constexpr int kSliceMs = 20;

}  // namespace

LentRtuLine::LentRtuLine(QIODevice& port, QThread* runThread, const std::atomic<bool>* stop)
    : port_(port), home_(port.thread()), moved_(runThread && runThread != home_), stop_(stop) {
    if (moved_) port_.moveToThread(runThread);
    clock_.start();
}

LentRtuLine::~LentRtuLine() {
    if (moved_) port_.moveToThread(home_);
}

bool LentRtuLine::write(const ByteArray& bytes) {
    if (!port_.isOpen()) return false;
    const qint64 n =
        port_.write(reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size()));
    if (n != static_cast<qint64>(bytes.size())) return false;
    // The window's port runs at 9600 baud or faster: a frame of a few hundred
    // bytes leaves in well under a second.
    while (port_.bytesToWrite() > 0) {
        if (!port_.waitForBytesWritten(1000)) return false;
    }
    return true;
}

ByteArray LentRtuLine::takeInput() {
    return TakeInput(port_);
}

ByteArray LentRtuLine::discardInput() {
    return DiscardInput(port_);
}

bool LentRtuLine::waitForInput(microseconds wait) {
    if (port_.bytesAvailable() > 0) return true;
    const microseconds deadline = now() + wait;
    while (port_.isOpen() && !stopped()) {
        const microseconds left = deadline - now();
        if (left <= microseconds::zero()) return false;
        const int ms = static_cast<int>(std::min<long long>((left.count() + 999) / 1000, kSliceMs));
        if (port_.waitForReadyRead(ms) || port_.bytesAvailable() > 0) return true;
    }
    return false;
}

microseconds LentRtuLine::now() const {
    return clock_.now();
}
