// What the two IRtuLine implementations on QSerialPort share (a port of
// their own, qt_rtu_line.h, and the window's lent port, lent_rtu_line.h):
// the clock the master times its waits by, and taking or dropping input.
#pragma once

#include <QElapsedTimer>
#include <chrono>

#include "rtu_line.h"

class QIODevice;

// A monotonic clock in microseconds, from the moment the line starts it.
class LineClock {
public:
    void start() { timer_.start(); }
    std::chrono::microseconds now() const {
        return std::chrono::microseconds(timer_.nsecsElapsed() / 1000);
    }

private:
    QElapsedTimer timer_;
};

// The bytes the line's device (a QSerialPort, or a device server's
// connection) holds; never waits.
ByteArray TakeInput(QIODevice& port);
// Those bytes, and then, on a QSerialPort, what the driver holds but
// QSerialPort has not fetched yet goes too; returns what was taken.
ByteArray DiscardInput(QIODevice& port);
