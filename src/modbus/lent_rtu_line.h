// IRtuLine on a serial line's device (a QSerialPort, or the data of a device
// server's connection) that belongs to someone else: the window's open
// port, lent to a run of the Modbus master on a thread of its own. The port is
// moved to that thread when the loan begins and back to its own thread when
// the line is destroyed, so that the window's event loop never sees it in the
// meantime and the master's blocking waits never hold up the window.
//
// The owner must not touch the port while it is lent (the window stops its
// poll and its request buttons for the length of a run).
#pragma once

#include <atomic>

#include "rtu_line.h"
#include "serial_port_line.h"

class QIODevice;
class QThread;

class LentRtuLine final : public IRtuLine {
public:
    // On the port's own thread: moves `port` to `runThread` (not moved when
    // null: the line is then used on the port's thread). `stop`, when set,
    // ends any wait for input early once it turns true.
    LentRtuLine(QIODevice& port, QThread* runThread, const std::atomic<bool>* stop = nullptr);
    // On the run thread: hands the port back to the thread it came from.
    ~LentRtuLine() override;
    LentRtuLine(const LentRtuLine&) = delete;
    LentRtuLine& operator=(const LentRtuLine&) = delete;

    bool write(const ByteArray& bytes) override;
    ByteArray takeInput() override;
    ByteArray discardInput() override;
    bool waitForInput(std::chrono::microseconds wait) override;
    std::chrono::microseconds now() const override;

private:
    bool stopped() const { return stop_ && stop_->load(); }

    QIODevice& port_;
    QThread* home_;
    bool moved_;
    const std::atomic<bool>* stop_;
    LineClock clock_;
};
