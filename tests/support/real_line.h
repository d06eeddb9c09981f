// Helpers for end-to-end tests on real pseudo-terminals.
#pragma once

#include <QString>
#include <QTemporaryDir>
#include <cstdint>
#include <memory>
#include <vector>

#include "pty.h"
#include "serial/port_table.h"

namespace qm571 {

class QtSio;
class frmMain;

// The real main window on the production serial library (QSerialPort, precise
// timers, the event loop), with the given port table and a settings store of
// its own in a temporary folder. Drive it with QTest::qWaitFor.
class RealLineWindow {
public:
    explicit RealLineWindow(PortTable table);
    ~RealLineWindow();

    // Loads the window (lists the ports), as showing it would.
    frmMain& load();
    // Loads, selects list entry `index` and clicks "打开"; true when open.
    bool loadAndOpen(int index = 0);
    // Clicks "打开" and lets the event loop run until the open is over (a
    // device server's port connects while the window goes on); true when open.
    bool clickOpen();

    frmMain& window() { return *w_; }
    QtSio& sio() { return *sio_; }

private:
    QTemporaryDir settingsDir_;
    std::unique_ptr<QtSio> sio_;
    std::unique_ptr<frmMain> w_;
};

}  // namespace qm571
