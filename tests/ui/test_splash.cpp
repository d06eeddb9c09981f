// Start-up: the splash screen's countdown on virtual time, what its clicks
// and activations do, the maker link, and when the program ends.
#include <gtest/gtest.h>
#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include "fake_sio.h"
#include "fake_time.h"
#include "ui/frmmain.h"
#include "ui/frmsplash.h"
#include "ui/startup.h"
#include "ui/ui_fonts.h"
#include "ui_fixture.h"

using namespace qm571;

namespace {

struct ShellCall {
    QString target;
    QString workingDirectory;
    int showCommand;
};

// Runs Main on virtual time. The main window is a plain widget unless a test
// supplies its own factory; the desktop's open service is recorded.
struct Startup {
    FakeScheduler clock;
    int mainWindowsMade = 0;
    std::function<QWidget*()> factory = [] { return new QWidget; };
    std::vector<ShellCall> opened;
    ModOpenFile::ShellHandler previousShell;
    QPointer<frmSplash> splash;

    Startup() {
        TestApp();
        previousShell =
            ModOpenFile::SetShellHandler([this](const QString& t, const QString& wd, int show) {
                opened.push_back({t, wd, show});
            });
    }
    ~Startup() {
        ModOpenFile::SetShellHandler(previousShell);
        for (QWidget* w : QApplication::topLevelWidgets()) w->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::removePostedEvents(qApp, QEvent::Quit);
    }

    frmSplash& start() {
        StartupServices services;
        services.makeTimer = [this]() -> std::unique_ptr<ITimer> { return clock.makeTimer(); };
        services.makeMainWindow = [this]() -> QWidget* {
            ++mainWindowsMade;
            return factory();
        };
        Main(std::move(services));
        QApplication::processEvents();
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* s = qobject_cast<frmSplash*>(w)) splash = s;
        if (!splash) throw std::runtime_error("Main showed no splash");
        return *splash;
    }

    // Lets n ticks of the splash timer pass (if it runs), and the window
    // system's events that they cause.
    void ticks(int n) {
        clock.advance(static_cast<std::uint32_t>(100 * n));
        QApplication::processEvents();
    }

    // Whether a window that closes ends the program: runs the event loop
    // around the action and reports whether the application declared its
    // last window closed (after which it quits).
    static bool EndsProgram(const std::function<void()>& action) {
        constexpr int kStillRunning = 77;
        QCoreApplication::removePostedEvents(qApp, QEvent::Quit);
        bool lastClosed = false;
        const auto conn = QObject::connect(qApp, &QGuiApplication::lastWindowClosed,
                                           [&lastClosed] { lastClosed = true; });
        QTimer::singleShot(0, qApp, [&action] {
            action();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            QTimer::singleShot(0, qApp, [] { QCoreApplication::exit(kStillRunning); });
        });
        const int rc = QApplication::exec();
        QObject::disconnect(conn);
        QCoreApplication::removePostedEvents(qApp, QEvent::Quit);
        EXPECT_TRUE(lastClosed || rc == kStillRunning);
        return lastClosed && QGuiApplication::quitOnLastWindowClosed();
    }
};

bool IsBlue(const QLabel* l) {
    return l->palette().color(QPalette::WindowText) == QColor(0, 0, 255);
}

TEST(Splash, BuiltAsAFramelessPictureWithTheProductLine) {
    Startup s;
    frmSplash& splash = s.start();
    EXPECT_TRUE(SplashPhase);
    EXPECT_EQ(splash.size(), QSize(801, 712));
    EXPECT_TRUE(splash.windowFlags() & Qt::FramelessWindowHint);
    EXPECT_EQ(splash.windowType(), Qt::SplashScreen) << "kept out of the task bar";
    EXPECT_EQ(splash.Label1->text(), "QM571 双主机数据缓存交换器 调试软件 Veltrano V1.0");
    EXPECT_EQ(splash.Label1->geometry(), QRect(9, 18, 484, 19));
    EXPECT_EQ(splash.Frame1->title(), "版权信息");
    EXPECT_EQ(splash.Frame1->geometry(), QRect(0, 642, 802, 67));
    EXPECT_EQ(splash.labURL->text(), QString::fromLatin1(kMakerAddress));
    EXPECT_EQ(splash.labURL->pos(), QPoint(346, 36));
    EXPECT_GE(splash.labURL->width(), splash.labURL->sizeHint().width()) << "sized to its text";
    EXPECT_FALSE(IsBlue(splash.labURL));
    EXPECT_DOUBLE_EQ(splash.Label1->font().pointSizeF(), 9);
    EXPECT_DOUBLE_EQ(splash.labURL->font().pointSizeF(), 9);
    EXPECT_EQ(splash.Timer1->interval(), 100);

    // The picture covers the area above the strip, one pixel per pixel.
    const QImage shown = splash.grab().toImage();
    const QImage picture(QStringLiteral(":/qm571/splash.jpg"));
    ASSERT_EQ(picture.size(), QSize(800, 641));
    for (QPoint p : {QPoint(0, 0), QPoint(400, 60), QPoint(799, 640), QPoint(123, 456)})
        EXPECT_EQ(shown.pixel(p), picture.pixel(p)) << p.x() << "," << p.y();
}

TEST(Splash, ShowsTheMainWindowAtTick15AndClosesAtTick20) {
    Startup s;
    frmSplash& splash = s.start();
    // The first showing starts the countdown, whether or not the desktop focuses the splash.
    EXPECT_TRUE(splash.Timer1->isEnabled());

    s.ticks(14);
    EXPECT_EQ(s.mainWindowsMade, 0);
    EXPECT_TRUE(SplashPhase);

    s.ticks(1);
    ASSERT_EQ(s.mainWindowsMade, 1);
    EXPECT_FALSE(SplashPhase);
    QPointer<QWidget> main = splash.mainWindow();
    ASSERT_NE(main, nullptr);
    EXPECT_TRUE(main->isVisible());
    EXPECT_TRUE(splash.isVisible());
    EXPECT_EQ(QApplication::activeWindow(), main.data());

    s.ticks(4);
    EXPECT_TRUE(splash.isVisible());
    EXPECT_EQ(splash.SplashTicks, 19);

    s.clock.advance(100);  // tick 20, before the window system catches up
    ASSERT_TRUE(s.splash);
    EXPECT_FALSE(s.splash->isVisible());
    EXPECT_FALSE(s.splash->Timer1->isEnabled());
    EXPECT_EQ(s.splash->SplashTicks, 0);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(s.splash.isNull()) << "the splash frees itself when it closes";
    ASSERT_FALSE(main.isNull());
    EXPECT_TRUE(main->isVisible());
    EXPECT_EQ(s.mainWindowsMade, 1);
}

TEST(Splash, TheRealMainWindowLoadsInsideTick15) {
    Startup s;
    FakeSio sio;
    sio.openable = {2, 7};
    MessageRecorder messages;
    s.factory = [&]() -> QWidget* {
        FormServices form;
        form.sio = &sio;
        form.tick = s.clock.tickFn();
        form.makeTimer = [&s]() -> std::unique_ptr<ITimer> { return s.clock.makeTimer(); };
        return new frmMain(std::move(form));
    };
    frmSplash& splash = s.start();
    s.clock.advance(1500);  // no event processing: only what the tick itself did
    auto* main = qobject_cast<frmMain*>(splash.mainWindow());
    ASSERT_NE(main, nullptr);
    EXPECT_TRUE(main->IsLoaded());
    EXPECT_EQ(main->ComboPort->count(), 2);
    EXPECT_EQ(main->ComboPort->itemText(1), "COM7");
    EXPECT_TRUE(messages.boxes.empty());
    main->close();  // unloads while the fakes still live
}

TEST(Splash, PictureClickBeforeTick15EndsTheProgram) {
    Startup s;
    frmSplash& splash = s.start();
    s.ticks(7);
    EXPECT_TRUE(Startup::EndsProgram(
        [&] { QTest::mouseClick(&splash, Qt::LeftButton, {}, QPoint(400, 300)); }));
    EXPECT_TRUE(s.splash.isNull());
    s.ticks(20);
    EXPECT_EQ(s.mainWindowsMade, 0);
}

TEST(Splash, PictureClickAfterTick15LeavesTheMainWindow) {
    Startup s;
    frmSplash& splash = s.start();
    s.ticks(17);
    QPointer<QWidget> main = splash.mainWindow();
    ASSERT_NE(main, nullptr);
    // The window's own surface below the strip counts as the picture too.
    EXPECT_FALSE(Startup::EndsProgram(
        [&] { QTest::mouseClick(&splash, Qt::LeftButton, {}, QPoint(400, 710)); }));
    EXPECT_TRUE(s.splash.isNull());
    ASSERT_FALSE(main.isNull());
    EXPECT_TRUE(main->isVisible());

    // The program ends with its last window.
    EXPECT_TRUE(Startup::EndsProgram([&] { main->close(); }));
}

TEST(Splash, ClicksOnTheStripAndProductLineDoNothing) {
    Startup s;
    frmSplash& splash = s.start();
    s.ticks(3);
    QTest::mouseClick(splash.Label1, Qt::LeftButton, {}, QPoint(5, 5));
    QTest::mouseClick(splash.Frame1, Qt::LeftButton, {}, QPoint(700, 30));
    QTest::mouseClick(&splash, Qt::LeftButton, {}, QPoint(400, 690));  // the strip, from the window
    EXPECT_TRUE(splash.isVisible());
    EXPECT_TRUE(splash.Timer1->isEnabled());
    EXPECT_EQ(splash.SplashTicks, 3);
    EXPECT_TRUE(s.opened.empty());
}

TEST(Splash, ComingBackFromTheMainWindowStopsTheCountdown) {
    Startup s;
    frmSplash& splash = s.start();
    s.ticks(16);
    QWidget* main = splash.mainWindow();
    ASSERT_NE(main, nullptr);
    ASSERT_EQ(QGuiApplication::focusWindow(), main->windowHandle());

    // The user clicks the splash's strip: the window system activates it.
    splash.activateWindow();
    QApplication::processEvents();
    ASSERT_EQ(QGuiApplication::focusWindow(), splash.windowHandle());
    EXPECT_FALSE(splash.Timer1->isEnabled());
    s.ticks(50);
    EXPECT_TRUE(splash.isVisible()) << "stays until its picture is clicked";
    EXPECT_TRUE(main->isVisible());
    EXPECT_EQ(s.mainWindowsMade, 1);
}

TEST(Splash, ComingBackFromAnotherApplicationDoesNotTouchTheCountdown) {
    Startup s;
    frmSplash& splash = s.start();
    s.ticks(16);
    ASSERT_NE(splash.mainWindow(), nullptr);
    // The user goes to another application, then clicks the splash.
    splash.FocusWindowChanged(nullptr);
    splash.FocusWindowChanged(splash.windowHandle());
    EXPECT_TRUE(splash.Timer1->isEnabled());
    s.ticks(4);
    EXPECT_TRUE(s.splash.isNull()) << "closed at tick 20 as usual";

    // Before tick 15 the same round trip neither stops nor restarts anything.
    Startup again;
    frmSplash& second = again.start();
    again.ticks(5);
    second.FocusWindowChanged(nullptr);
    second.FocusWindowChanged(second.windowHandle());
    EXPECT_TRUE(second.Timer1->isEnabled());
    EXPECT_EQ(second.SplashTicks, 5);
}

TEST(Splash, LinkTurnsBlueUnderTheMouseAndBlackOverTheStrip) {
    Startup s;
    frmSplash& splash = s.start();
    QTest::mouseMove(splash.labURL, QPoint(3, 3));
    EXPECT_TRUE(IsBlue(splash.labURL));
    // Leaving over the product line or the picture reports no strip movement.
    QTest::mouseMove(splash.Label1, QPoint(10, 5));
    QTest::mouseMove(&splash, QPoint(400, 300));
    EXPECT_TRUE(IsBlue(splash.labURL));
    QTest::mouseMove(splash.Frame1, QPoint(700, 40));
    EXPECT_EQ(splash.labURL->palette().color(QPalette::WindowText), QColor(0, 0, 0));
}

TEST(Splash, LinkClickOpensTheMakerAddressAndKeepsCounting) {
    Startup s;
    frmSplash& splash = s.start();
    s.ticks(10);
    splash.labURL->setText(QStringLiteral("http://elsewhere.invalid"));  // whatever the label shows
    QTest::mouseClick(splash.labURL, Qt::LeftButton, {}, QPoint(3, 3));
    ASSERT_EQ(s.opened.size(), 1u);
    EXPECT_EQ(s.opened[0].target, QString::fromLatin1(kMakerAddress));
    EXPECT_TRUE(s.opened[0].workingDirectory.isNull());
    EXPECT_EQ(s.opened[0].showCommand, 4);
    EXPECT_TRUE(splash.isVisible());
    EXPECT_TRUE(splash.Timer1->isEnabled());
    s.ticks(5);
    EXPECT_EQ(s.mainWindowsMade, 1);
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    TestApp();
    return RUN_ALL_TESTS();
}
