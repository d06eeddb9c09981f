// The real serial backend over a pseudo-terminal: the window opens a COM
// number mapped to the pty's slave side; the test plays the device on the
// master side.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>
#include <QComboBox>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <chrono>
#include <cstdio>

#include "ccomm.h"
#include "frmmain.h"
#include "qt_sio.h"
#include "ui_fixture.h"

namespace {

struct Pty {
    int master = -1;
    QString slavePath;
    Pty() {
        master = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return;
        slavePath = QString::fromLocal8Bit(::ptsname(master));
        ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    }
    ~Pty() {
        if (master >= 0) ::close(master);
    }
    // Reads what the tool wrote, letting the tool's event loop run meanwhile,
    // until `want` bytes came or the deadline passed.
    std::vector<std::uint8_t> readFromTool(std::size_t want, int deadlineMs) {
        std::vector<std::uint8_t> got;
        QElapsedTimer t;
        t.start();
        while (got.size() < want && t.elapsed() < deadlineMs) {
            std::uint8_t buf[256];
            const ssize_t n = ::read(master, buf, sizeof buf);
            if (n > 0)
                got.insert(got.end(), buf, buf + n);
            else
                QTest::qWait(5);
        }
        // Anything more within a short while would be an extra, wrong byte.
        QTest::qWait(50);
        std::uint8_t buf[256];
        for (ssize_t n; (n = ::read(master, buf, sizeof buf)) > 0;)
            got.insert(got.end(), buf, buf + n);
        return got;
    }
    void writeToTool(const std::vector<std::uint8_t>& bytes) {
        ASSERT_EQ(::write(master, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
};

TEST(CorePty, EnterSettingsGoesOnTheWireAndTheEchoIsLogged) {
    TestApp();
    Pty pty;
    ASSERT_FALSE(pty.slavePath.isEmpty());
    QTemporaryDir settingsDir;
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsDir.path());

    QtSio sio(PortTable{{1, pty.slavePath}});
    MessageRecorder messages;
    FormServices services;
    services.sio = &sio;
    services.settingsApp = QStringLiteral("qm571-config");
    services.devicePath = [&sio](int port) { return sio.DevicePath(port); };
    frmMain w(std::move(services));
    w.Form_Load();
    ASSERT_EQ(w.ComboPort->count(), 1);
    EXPECT_EQ(w.ComboPort->itemText(0), "COM1");
    EXPECT_EQ(w.ComboPort->itemData(0, Qt::ToolTipRole).toString(), pty.slavePath);

    w.ComboPort->setCurrentIndex(0);
    w.cmdOpenPort->click();
    ASSERT_TRUE(w.comm()->PortOpen()) << "a pseudo-terminal must open (DTR/RTS unsupported)";
    EXPECT_TRUE(w.cmdClosePort->isEnabled());

    const QString before = w.txtMonitor->toPlainText();
    w.Command12->click();
    const std::vector<std::uint8_t> frame{0x00, 0x06, 0x00, 0x00, 0x00, 0x01, 0x49, 0xDB};
    EXPECT_EQ(pty.readFromTool(8, 3000), frame);

    pty.writeToTool(frame);  // the device echoes the write
    const QString expected =
        before + "发送: \n00 06 00 00 00 01 49 DB\n接收: \n00 06 00 00 00 01 49 DB\n";
    EXPECT_TRUE(QTest::qWaitFor([&] { return w.txtMonitor->toPlainText() == expected; }, 5000))
        << w.txtMonitor->toPlainText().toStdString();

    // A reply with a wrong CRC is dropped: nothing more in the log.
    pty.writeToTool({0x00, 0x06, 0x00, 0x00, 0x00, 0x01, 0x49, 0xDC});
    QTest::qWait(700);
    EXPECT_EQ(w.txtMonitor->toPlainText(), expected);
    EXPECT_TRUE(messages.boxes.empty());

    w.cmdClosePort->click();
    EXPECT_FALSE(w.comm()->PortOpen());
}

TEST(CorePty, VanishedDeviceLeavesTheProgramRunningAndThePortClosable) {
    TestApp();
    QTemporaryDir settingsDir;
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsDir.path());
    auto pty = std::make_unique<Pty>();
    ASSERT_FALSE(pty->slavePath.isEmpty());
    QtSio sio(PortTable{{1, pty->slavePath}});
    FormServices services;
    services.sio = &sio;
    services.settingsApp = QStringLiteral("qm571-config");
    frmMain w(std::move(services));
    w.Form_Load();
    w.ComboPort->setCurrentIndex(0);
    w.cmdOpenPort->click();
    ASSERT_TRUE(w.comm()->PortOpen());

    pty.reset();  // the other end goes away, like a pulled adapter
    QTest::qWait(300);
    MessageRecorder messages;
    w.Command12->click();  // writing to a lost port fails quietly
    QTest::qWait(200);
    w.cmdClosePort->click();
    EXPECT_FALSE(w.comm()->PortOpen());
    EXPECT_TRUE(w.cmdOpenPort->isEnabled());
}

TEST(CorePty, IdleOpenPortCostsAlmostNoCpu) {
    TestApp();
    QTemporaryDir settingsDir;
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsDir.path());
    Pty pty;
    QtSio sio(PortTable{{1, pty.slavePath}});
    FormServices services;
    services.sio = &sio;
    services.settingsApp = QStringLiteral("qm571-config");
    frmMain w(std::move(services));
    w.Form_Load();
    w.ComboPort->setCurrentIndex(0);
    w.cmdOpenPort->click();
    ASSERT_TRUE(w.comm()->PortOpen());

    auto cpuMs = [] {
        rusage ru{};
        ::getrusage(RUSAGE_SELF, &ru);
        return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) * 1000.0 +
               static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1000.0;
    };
    const double before = cpuMs();
    QEventLoop loop;
    QTimer::singleShot(3000, &loop, &QEventLoop::quit);
    loop.exec();  // 3 s of an idle, open port: 60 polls
    const double used = cpuMs() - before;
    RecordProperty("idle_cpu_ms_per_3s", static_cast<int>(used));
    std::printf("idle open port: %.1f ms of CPU in 3000 ms (%.2f%% of a core)\n", used,
                used / 30.0);
    EXPECT_LT(used, 30.0);  // under 1% of a core, even in a sanitizer build
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    TestApp();
    return RUN_ALL_TESTS();
}
