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

#include "real_line.h"
#include "serial/ccomm.h"
#include "serial/qt_sio.h"
#include "ui/frmmain.h"
#include "ui_fixture.h"

using namespace qm571;

namespace {

// Reads what the tool wrote, letting the tool's event loop run meanwhile,
// until `want` bytes came or the deadline passed; then a little longer, so
// that an extra, wrong byte would be caught too.
std::vector<std::uint8_t> ReadFromTool(const Pty& pty, std::size_t want, int deadlineMs) {
    std::vector<std::uint8_t> got;
    std::uint8_t buf[256];
    QElapsedTimer t;
    t.start();
    while (got.size() < want && t.elapsed() < deadlineMs) {
        const ssize_t n = ::read(pty.master, buf, sizeof buf);
        if (n > 0)
            got.insert(got.end(), buf, buf + n);
        else
            QTest::qWait(5);
    }
    QTest::qWait(50);
    for (ssize_t n; (n = ::read(pty.master, buf, sizeof buf)) > 0;)
        got.insert(got.end(), buf, buf + n);
    return got;
}

void WriteToTool(const Pty& pty, const std::vector<std::uint8_t>& bytes) {
    ASSERT_EQ(::write(pty.master, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

TEST(CorePty, EnterSettingsGoesOnTheWireAndTheEchoIsLogged) {
    Pty pty;
    ASSERT_TRUE(pty.ok());
    RealLineWindow line(PortTable{{1, pty.slavePath}});
    MessageRecorder messages;
    frmMain& w = line.load();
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
    EXPECT_EQ(ReadFromTool(pty, 8, 3000), frame);

    WriteToTool(pty, frame);  // the device echoes the write
    const QString expected =
        before + "发送: \n00 06 00 00 00 01 49 DB\n接收: \n00 06 00 00 00 01 49 DB\n";
    EXPECT_TRUE(QTest::qWaitFor([&] { return w.txtMonitor->toPlainText() == expected; }, 5000))
        << w.txtMonitor->toPlainText().toStdString();

    // A reply with a wrong CRC is dropped: no frame in the log, only the
    // line that says it was dropped.
    WriteToTool(pty, {0x00, 0x06, 0x00, 0x00, 0x00, 0x01, 0x49, 0xDC});
    QTest::qWait(700);
    const QString log = w.txtMonitor->toPlainText();
    EXPECT_TRUE(log.startsWith(expected)) << log.toStdString();
    EXPECT_FALSE(log.mid(expected.size()).contains("接收")) << log.toStdString();
    EXPECT_EQ(log.count("应答校验错误, 已丢弃"), 1) << log.toStdString();
    EXPECT_TRUE(messages.boxes.empty());

    w.cmdClosePort->click();
    EXPECT_FALSE(w.comm()->PortOpen());
}

TEST(CorePty, VanishedDeviceLeavesTheProgramRunningAndThePortClosable) {
    auto pty = std::make_unique<Pty>();
    ASSERT_TRUE(pty->ok());
    RealLineWindow line(PortTable{{1, pty->slavePath}});
    ASSERT_TRUE(line.loadAndOpen());
    frmMain& w = line.window();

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
    Pty pty;
    ASSERT_TRUE(pty.ok());
    RealLineWindow line(PortTable{{1, pty.slavePath}});
    ASSERT_TRUE(line.loadAndOpen());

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
