// Program start-up: the splash screen first, then the main window.
#pragma once

#include <QString>
#include <functional>
#include <memory>

class QWidget;

namespace qm571 {

class ITimer;

// True from start-up until the splash hands over to the main window (its
// 15th tick). While it is true, activating the splash keeps the countdown
// running; afterwards, activating it stops the countdown.
extern bool SplashPhase;

// What start-up needs from the outside world; tests replace each part.
struct StartupServices {
    // Builds the main window without showing it; the splash shows it. Required.
    std::function<QWidget*()> makeMainWindow;
    // The splash timer; default: a precise QTimer.
    std::function<std::unique_ptr<ITimer>()> makeTimer;
};

// Program entry: sets SplashPhase and shows the splash, which brings up the
// main window after 1.5 s and closes itself after 2 s. Returns at once; the
// caller runs the event loop. The splash deletes itself when it closes.
void Main(StartupServices services);

// The desktop's "open" service.
namespace ModOpenFile {

// Show the opened program's window without taking the focus from ours.
inline constexpr int kShowNoActivate = 4;

using ShellHandler =
    std::function<void(const QString& target, const QString& workingDirectory, int showCommand)>;

// Hands Target (a web address) to the desktop for its default action. The
// outcome is not reported: when nothing can open it, nothing happens.
void ShellOpen(const QString& Target, const QString& WorkingDirectory, int ShowCommand);

// Replaces the desktop call (tests); an empty handler restores it. Returns
// the previous handler.
ShellHandler SetShellHandler(ShellHandler handler);

}  // namespace ModOpenFile

}  // namespace qm571
