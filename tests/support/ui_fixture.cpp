/*
 * Sets up Qt for tests: one offscreen QApplication per process, optionally with a screen size
 * fixed before it starts, a message-box recorder, and harnesses that build frmMain on fakes.
 * WindowHarness::load fills FormServices with the harness's FakeSio and FakeScheduler, lets
 * customize change them, then creates and loads the window; loadAndOpen and click then drive it as
 * a user would. SheetHarness joins a FakeRtuLine to a DeviceModel so that each frame written is
 * answered inside the write, and lends that line to the unit sheet through Borrowed wrappers.
 */
#include "ui_fixture.h"

#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <stdexcept>

#include "protocol/codec.h"
#include "serial/ccomm.h"
#include "ui/frmmain.h"
#include "ui/unit_sheet.h"

using namespace qm571;

namespace qm571 {

namespace {

// A function-local static, so TestAppOnScreen can change the platform string before TestApp reads
// it once.
QByteArray& TestPlatform() {
    static QByteArray platform("offscreen");
    return platform;
}

}  // namespace

QApplication& TestApp() {
    // Static because QApplication keeps references to argc and argv for its whole life.
    static int argc = 1;
    static char name[] = "qm571-tests";
    static char* argv[] = {name, nullptr};
    // Made on the first call and never deleted, so every test of the binary shares it.
    static QApplication* app = [] {
        // Must be set before the QApplication constructor reads the platform.
        qputenv("QT_QPA_PLATFORM", TestPlatform());
        auto* a = new QApplication(argc, argv);
        QApplication::setApplicationName(QStringLiteral("qm571-config"));
        return a;
    }();
    return *app;
}

bool TestAppOnScreen(QSize size) {
    if (!QCoreApplication::instance()) {
        // The offscreen platform's screens come from a file it reads at start.
        static QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("screens.json"));
        const QJsonObject screen{{"name", "test"},
                                 {"x", 0},
                                 {"y", 0},
                                 {"width", size.width()},
                                 {"height", size.height()},
                                 {"logicalDpi", 96},
                                 {"logicalBaseDpi", 96},
                                 {"dpr", 1}};
        QFile file(path);
        if (file.open(QIODevice::WriteOnly))
            file.write(QJsonDocument(QJsonObject{{"screens", QJsonArray{screen}}}).toJson());
        file.close();
        // Such as "offscreen:configfile=<temporary folder>/screens.json".
        TestPlatform() = "offscreen:configfile=" + QFile::encodeName(path);
    }
    TestApp();
    // When the application already existed, this only reports whether its screen happens to have
    // the size.
    return QGuiApplication::primaryScreen() &&
           QGuiApplication::primaryScreen()->geometry().size() == size;
}

MessageRecorder::MessageRecorder() {
    // The hook set before is kept and put back by the destructor.
    previous_ = SetMessageHook([this](QWidget*, const MessageRequest& r) { boxes.push_back(r); });
}

MessageRecorder::~MessageRecorder() {
    SetMessageHook(previous_);
}

WindowHarness::WindowHarness(std::set<int> openable) {
    TestApp();
    sio.openable = std::move(openable);
    // Both formats point at the temporary folder, so neither the window nor rememberPort touches
    // the user's own store.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsDir.path());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settingsDir.path());
    // The change journal's default place is the test's too.
    qputenv("XDG_STATE_HOME", QFile::encodeName(settingsDir.path()));
}

WindowHarness::~WindowHarness() {
    // Destroys the window first, while the fakes it holds pointers to still exist, whatever the
    // members' order.
    form.reset();
}

void WindowHarness::rememberPort(const QString& raw) {
    // The same names as services.settingsApp in load(), so the window reads this value.
    QSettings s(QStringLiteral("qm571-config"), QStringLiteral("qm571-config"));
    s.setValue(QStringLiteral("Config/ComPort"), raw);
}

QString WindowHarness::rememberedPort() const {
    QSettings s(QStringLiteral("qm571-config"), QStringLiteral("qm571-config"));
    return s.value(QStringLiteral("Config/ComPort")).toString();
}

frmMain& WindowHarness::load() {
    FormServices services;
    services.sio = &sio;
    services.tick = clock.tickFn();
    services.makeTimer = [this]() -> std::unique_ptr<ITimer> { return clock.makeTimer(); };
    // The rest of a search step runs on the virtual clock, as the event
    // loop would run it.
    services.post = [this](QObject* context, std::function<void()> fn) {
        clock.post(context, std::move(fn));
    };
    services.settingsApp = QStringLiteral("qm571-config");
    if (customize) customize(services);
    form = std::make_unique<frmMain>(std::move(services));
    // Taken before Form_Load, so newLogLines() leaves out what construction wrote.
    initialLog = form->txtMonitor->toPlainText();
    form->Form_Load();
    return *form;
}

bool WindowHarness::loadAndOpen() {
    load();
    form->ComboPort->setCurrentIndex(0);
    click(QStringLiteral("cmdOpenPort"));
    // Drops the bytes written while opening, so tests see only what follows.
    sio.tx.clear();
    return form->comm() && form->comm()->PortOpen();
}

QString WindowHarness::log() const {
    return form->txtMonitor->toPlainText();
}

QStringList WindowHarness::newLogLines() const {
    QString text = log();
    // If the log no longer starts with the initial text, all of it is returned.
    if (text.startsWith(initialLog)) text = text.mid(initialLog.size());
    QStringList lines = text.split(QLatin1Char('\n'));
    // A trailing newline leaves an empty last piece: "a\nb\n" gives ["a", "b"].
    if (!lines.isEmpty() && lines.back().isEmpty()) lines.pop_back();
    return lines;
}

void WindowHarness::click(const QString& objectName) {
    auto* b = form->findChild<QPushButton*>(objectName);
    if (!b) throw std::runtime_error("no button " + objectName.toStdString());
    if (!b->isEnabled()) return;  // a disabled button takes no click
    b->click();
}

void WindowHarness::deviceSends(const std::vector<std::uint8_t>& bytes, int port) {
    sio.feed(port, bytes);
}

namespace {

// The fake line, handed to each run; the harness keeps the line itself.
class Borrowed final : public IRtuLine {
public:
    // Forwards each call to the harness's line; destroying a Borrowed leaves that line and its
    // state alive for the next run.
    explicit Borrowed(IRtuLine& line) : line_(line) {}
    bool write(const ByteArray& b) override { return line_.write(b); }
    ByteArray takeInput() override { return line_.takeInput(); }
    ByteArray discardInput() override { return line_.discardInput(); }
    bool waitForInput(std::chrono::microseconds w) override { return line_.waitForInput(w); }
    std::chrono::microseconds now() const override { return line_.now(); }
    void waitThroughStop() override { line_.waitThroughStop(); }
    std::string lost() const override { return line_.lost(); }
    bool reopenable() const override { return line_.reopenable(); }
    bool reopen(std::string& why) override { return line_.reopen(why); }
    void abandon() override { line_.abandon(); }

private:
    IRtuLine& line_;
};

}  // namespace

SheetHarness::SheetHarness() {
    device.powerUp(line.now());
    // Each frame is counted, then duringRun may change answerAfter, then the device's reply is put
    // on the line answerAfter later on the line's clock.
    line.onWrite = [this](std::size_t, const ByteArray& frame) {
        ++framesOnLine;
        if (duringRun) duringRun();
        const auto out = device.handleFrame(frame, line.now());
        if (out.reply) line.arrive(answerAfter, *out.reply);
    };
    harness.customize = [this](FormServices& s) {
        s.sheetLine = [this] { return std::make_unique<Borrowed>(line); };
    };
}

UnitSheet& SheetHarness::open() {
    if (!harness.loadAndOpen()) throw std::runtime_error("the window's port did not open");
    harness.window().OpenUnitSheet();
    return *harness.window().unitSheet();
}

bool SheetHarness::windowRequest(const QString& button) {
    // Port 1's record of sent bytes; only what this click adds is taken as the frame.
    std::vector<std::uint8_t>& tx = harness.sio.tx[1];
    const std::size_t before = tx.size();
    harness.click(button);
    const ByteArray frame(tx.begin() + static_cast<std::ptrdiff_t>(before), tx.end());
    if (frame.empty()) return false;
    // The device answers here directly, and the reply is fed to the window's port as if the device
    // had sent it.
    const auto out = device.handleFrame(frame, line.now());
    if (out.reply) harness.deviceSends(*out.reply);
    // Runs the window's timers so its poll takes in the reply.
    harness.clock.advance(1000);
    return true;
}

bool SheetHarness::enterSettings() {
    ByteArray enter{0, 6, 0, 0, 0, 1};
    SealFrame(enter);
    // Moves the line's clock on, so the device handles the request 10 ms after the last frame.
    line.advance(std::chrono::milliseconds(10));
    // Only whether a reply came is reported; it reaches neither the window nor the sheet.
    return device.handleFrame(enter, line.now()).reply.has_value();
}

}  // namespace qm571
