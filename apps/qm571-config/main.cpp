// qm571-config: the QM571 configuration tool.
#include <QApplication>
#include <QPointer>

#include "frmmain.h"
#include "qt_sio.h"
#include "startup.h"
#include "ui_fonts.h"

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("qm571-config"));
    QApplication::setOrganizationName(QStringLiteral("qm571-config"));
    QApplication::setWindowIcon(AppIcon());

    QtSio sio(QtSio::DefaultTable());
    QPointer<QWidget> mainWindow;
    StartupServices services;
    services.makeMainWindow = [&sio, &mainWindow]() -> QWidget* {
        FormServices form;
        form.sio = &sio;
        form.devicePath = [&sio](int port) { return sio.DevicePath(port); };
        auto* w = new frmMain(std::move(form));
        mainWindow = w;
        return w;
    };
    Main(std::move(services));
    const int rc = QApplication::exec();
    // The main window closes its port through the serial library: it must go
    // before the library does, however the event loop ended.
    delete mainWindow.data();
    return rc;
}
