#include "ui/startup.h"

#include <QDesktopServices>
#include <QUrl>
#include <utility>

#include "serial/qt_timer.h"
#include "ui/frmsplash.h"
#include "ui/ui_log.h"

namespace qm571 {

bool SplashPhase = false;

void Main(StartupServices services) {
    if (!services.makeTimer) services.makeTimer = [] { return std::make_unique<QtTimer>(); };
    SplashPhase = true;
    auto* splash = new frmSplash(std::move(services.makeTimer), std::move(services.makeMainWindow));
    splash->show();
}

namespace ModOpenFile {

namespace {

// The desktop opens the address with the user's default browser. There is no
// portable way to ask it not to raise the browser, so the show command only
// documents the wish; the splash keeps counting either way.
void DesktopOpen(const QString& target, const QString& workingDirectory, int showCommand) {
    (void)workingDirectory;
    (void)showCommand;
    const QUrl url = QUrl::fromUserInput(target);
    if (!QDesktopServices::openUrl(url))
        qCInfo(lcUi).noquote() << "the desktop could not open" << url.toString();
}

ShellHandler& handler() {
    static ShellHandler h;
    return h;
}

}  // namespace

void ShellOpen(const QString& Target, const QString& WorkingDirectory, int ShowCommand) {
    if (handler())
        handler()(Target, WorkingDirectory, ShowCommand);
    else
        DesktopOpen(Target, WorkingDirectory, ShowCommand);
}

ShellHandler SetShellHandler(ShellHandler h) {
    return std::exchange(handler(), std::move(h));
}

}  // namespace ModOpenFile

}  // namespace qm571
