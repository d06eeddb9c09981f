// qm571-config: the QM571 configuration tool.
#include <QApplication>

#include "frmmain.h"
#include "qt_sio.h"

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("qm571-config"));
    QApplication::setOrganizationName(QStringLiteral("qm571-config"));
    QtSio sio(QtSio::DefaultTable());
    FormServices services;
    services.sio = &sio;
    services.devicePath = [&sio](int port) { return sio.DevicePath(port); };
    frmMain window(std::move(services));
    window.show();
    return app.exec();
}
