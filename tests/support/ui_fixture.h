// A main window wired to fakes: the serial library records calls, timers
// fire only when the test advances virtual time, message boxes are recorded
// instead of shown, and the settings store lives in a temporary folder.
#pragma once

#include <QSize>
#include <QString>
#include <QTemporaryDir>
#include <functional>
#include <memory>
#include <set>
#include <vector>

#include "device_model.h"
#include "fake_rtu_line.h"
#include "fake_sio.h"
#include "fake_time.h"
#include "ui/message_box.h"

class QApplication;

namespace qm571 {

class frmMain;
class UnitSheet;
struct FormServices;

// One QApplication for the whole test binary (offscreen platform).
QApplication& TestApp();
// Makes the test application's one screen `size` (the offscreen platform's
// own is 800x600), when called before the process's first TestApp(); true
// when the screen has that size.
bool TestAppOnScreen(QSize size);

class MessageRecorder {
public:
    MessageRecorder();
    ~MessageRecorder();
    std::vector<MessageRequest> boxes;
    // Text of the last box, or empty.
    QString lastText() const { return boxes.empty() ? QString() : boxes.back().text; }

private:
    MessageHook previous_;
};

struct WindowHarness {
    // Ports the fake library can open; settings written before Load.
    explicit WindowHarness(std::set<int> openable = {1});
    ~WindowHarness();

    // Writes the remembered port value (raw text) before the window loads.
    void rememberPort(const QString& raw);
    QString rememberedPort() const;  // value in the store now ("" when absent)

    // Creates and loads the window (as showing it would).
    frmMain& load();
    // Called on the window's services just before load() creates it.
    std::function<void(FormServices&)> customize;
    frmMain& window() { return *form; }
    // Loads, opens the first listed port with "打开" and forgets what the
    // open wrote; true when the port is open.
    bool loadAndOpen();

    // Full log text as the box shows it.
    QString log() const;
    // Log lines appended after construction (the usage text excluded).
    QStringList newLogLines() const;

    // Clicks a named button of the window, as a user would (by mouse).
    void click(const QString& objectName);

    // Lets the fake device answer: bytes appear on the line for the next poll.
    void deviceSends(const std::vector<std::uint8_t>& bytes, int port = 1);

    QTemporaryDir settingsDir;
    FakeSio sio;
    FakeScheduler clock{10000};
    MessageRecorder messages;
    std::unique_ptr<frmMain> form;
    QString initialLog;
};

// A window whose unit sheet runs over a fake Modbus line answered by the
// simulator's device model: each run gets the line as the window would lend
// its port, and runs to its end inside the click that starts it.
struct SheetHarness {
    SheetHarness();
    // Loads the window, opens its port and the sheet.
    UnitSheet& open();
    // The enter-settings request, as the window's "进入设置" would send it;
    // true when the device answered.
    bool enterSettings();
    // One of the main window's request buttons, clicked; the device model
    // acts on the frame it sent, and its answer is taken in as on a real
    // line. False when the button sent nothing.
    bool windowRequest(const QString& button);

    WindowHarness harness;
    FakeRtuLine line;
    qm571sim::DeviceModel device{qm571sim::DeviceModel::Config{}};
    // Called on every frame a run writes, before the device answers it.
    std::function<void()> duringRun;
    // How long after a frame of a run the device's answer arrives (duringRun
    // may change it for the frame it is called for).
    std::chrono::microseconds answerAfter = std::chrono::milliseconds(5);
    int framesOnLine = 0;
};

}  // namespace qm571
