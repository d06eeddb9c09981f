#include "real_line.h"

#include <QComboBox>
#include <QFile>
#include <QPushButton>
#include <QSettings>
#include <QTest>

#include "serial/ccomm.h"
#include "serial/qt_sio.h"
#include "ui/frmmain.h"
#include "ui_fixture.h"

using namespace qm571;

namespace qm571 {

RealLineWindow::RealLineWindow(PortTable table) {
    TestApp();
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsDir_.path());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settingsDir_.path());
    // The change journal's default place is the test's too (and so that of
    // the qm571ctl runs it starts).
    qputenv("XDG_STATE_HOME", QFile::encodeName(settingsDir_.path()));
    sio_ = std::make_unique<QtSio>(std::move(table));
    FormServices services;  // real timers, real event loop
    services.sio = sio_.get();
    services.settingsApp = QStringLiteral("qm571-config");
    QtSio* sio = sio_.get();
    services.devicePath = [sio](int port) { return sio->DevicePath(port); };
    services.lender = sio;
    w_ = std::make_unique<frmMain>(std::move(services));
}

RealLineWindow::~RealLineWindow() {
    w_.reset();
}

frmMain& RealLineWindow::load() {
    w_->Form_Load();
    return *w_;
}

bool RealLineWindow::loadAndOpen(int index) {
    load();
    w_->ComboPort->setCurrentIndex(index);
    return clickOpen();
}

bool RealLineWindow::clickOpen() {
    w_->cmdOpenPort->click();
    // Within the longest open a test allows: the connect and negotiation
    // bounds, with room.
    if (!QTest::qWaitFor([this] { return !w_->comm() || !w_->comm()->Connecting(); }, 30000))
        return false;
    return w_->comm() && w_->comm()->PortOpen();
}

}  // namespace qm571
