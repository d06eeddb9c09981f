// qm571-config: the QM571 configuration tool.
#include <QApplication>
#include <QPointer>
#include <QSettings>
#include <cstdio>

#include "command_line.h"
#include "serial/port_list.h"
#include "serial/qt_sio.h"
#include "serial/tls_config.h"
#include "ui/frmmain.h"
#include "ui/language.h"
#include "ui/startup.h"
#include "ui/ui_fonts.h"

using namespace qm571;

namespace {

// "qm571-config --list-ports": the COM numbers the window would list (the
// ports that open now) with their devices, one per line; no window, so it
// runs without a display. Exit status 1 when there is none.
int ListPorts() {
    QtSio sio(QtSio::DefaultTable());
    const std::vector<int> ports = PortsThatOpen(sio);
    for (const int n : ports) std::printf("COM%d\t%s\n", n, qPrintable(sio.DevicePath(n)));
    return ports.empty() ? 1 : 0;
}

}  // namespace

int main(int argc, char* argv[]) {
    CommandLine commandLine;
    {
        // The command line is read, and the ports listed, by a core
        // application: no display is needed until the window starts.
        QCoreApplication core(argc, argv);
        commandLine = ParseCommandLine(QCoreApplication::arguments());
        if (commandLine.action == CommandLine::Action::Exit) return commandLine.exitCode;
        if (commandLine.action == CommandLine::Action::ListPorts) return ListPorts();
    }

    QApplication app(argc, argv);
    // The desktop entry's name: Wayland desktops find the window's entry,
    // name and icon by it (X11 ones by the window's class, the application
    // name, which the entry's StartupWMClass gives).
    QGuiApplication::setDesktopFileName(QString::fromLatin1(QM571_APP_ID));
    const UiTranslation translation(SystemLanguage(commandLine.language));
    // The application name, and with it the settings store, is the
    // executable's file name without its extension (Qt's default).
    QApplication::setWindowIcon(AppIcon());

    // The device servers' TLS files (rfc2217+tls://, socket+tls://): the
    // settings store's [Tls], as for the ports.
    {
        const QString storeName = QCoreApplication::applicationName();
        QSettings store(storeName, storeName);
        SetTlsSettings(ReadTlsSettings(store));
    }
    SetLinkBounds(QtSio::DefaultLinkBounds());
    QtSio sio(QtSio::DefaultTable());
    QPointer<QWidget> mainWindow;
    StartupServices services;
    services.makeMainWindow = [&sio, &mainWindow]() -> QWidget* {
        FormServices form;
        form.sio = &sio;
        form.devicePath = [&sio](int port) { return sio.DevicePath(port); };
        form.lender = &sio;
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
