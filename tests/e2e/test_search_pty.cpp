// The automatic search end to end: the real serial backend, real timers and
// the event loop, and the device simulator on a pseudo-terminal mapped to
// COM2. COM1 is not mapped, so it fails to open; the simulator listens at
// 9600 baud, the device's usual rate, so the probes at 300 to 4800 baud on
// COM2 are line noise to it and go unanswered, and the 9600-baud probe
// brings its reply, reported at that rate.
#include <gtest/gtest.h>
#include <QComboBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <ostream>

#include "real_line.h"
#include "serial/ccomm.h"
#include "serial/qt_sio.h"
#include "serial/timer.h"
#include "sim_process.h"
#include "ui/frmmain.h"
#include "ui_fixture.h"

using namespace qm571;

inline void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}

namespace {

QStringList Attempt(int port, int rate, const char* outcome) {
    return {QStringLiteral("开始检测: COM-%1, 波特率 = %2").arg(port).arg(rate),
            QStringLiteral("完成检测: COM-%1, 波特率 = %2, %3")
                .arg(port)
                .arg(rate)
                .arg(QString::fromUtf8(outcome))};
}

TEST(SearchPty, FindsTheSimulatedDeviceAtItsPortAndRate) {
    TestApp();
    SimProcess sim({"--baud", "9600"});
    ASSERT_TRUE(sim.running()) << sim.error();
    RealLineWindow line(PortTable{{2, QString::fromStdString(sim.ptyPath())}});
    MessageRecorder messages;
    frmMain& w = line.window();
    const QString usage = w.txtMonitor->toPlainText();
    line.load();
    ASSERT_EQ(w.ComboPort->count(), 1);
    ASSERT_EQ(w.ComboPort->itemText(0), "COM2");

    w.Command1->click();
    EXPECT_FALSE(w.Command1->isEnabled());
    const QString done = QStringLiteral("检测完成!");
    const auto lines = [&] {
        QStringList l = w.txtMonitor->toPlainText().mid(usage.size()).split(QLatin1Char('\n'));
        if (!l.isEmpty() && l.back().isEmpty()) l.pop_back();
        return l;
    };
    // About 4.5 s: 300 ms to the first step, the waits at 300 to 4800 baud
    // (1400 + 800 + 500 + 350 + 300 ms), then the reply at 9600 baud and the
    // 300 ms after it.
    const bool finished =
        QTest::qWaitFor([&] { return !lines().isEmpty() && lines().back() == done; }, 20000);
    ASSERT_TRUE(finished) << ::testing::PrintToString(lines()) << "\n" << sim.log();

    QStringList expected = Attempt(1, 300, "通讯超时");
    for (int rate : {300, 600, 1200, 2400, 4800}) expected += Attempt(2, rate, "通讯超时");
    expected += Attempt(2, 9600, "通讯正常");
    expected += done;
    EXPECT_EQ(lines(), expected) << sim.log();
    EXPECT_TRUE(w.Command1->isEnabled());
    EXPECT_EQ(w.searchEngine(), nullptr);
    EXPECT_FALSE(w.comm()->PortOpen());
    EXPECT_TRUE(messages.boxes.empty());

    // The simulator heard the probe twice: first at the wrong rate, then at
    // its own, which it answered.
    const std::string probe = "rx 00 03 00 00 00 05 84 18";
    const auto first = sim.waitForLog(probe, 0, std::chrono::seconds(1));
    ASSERT_TRUE(first) << sim.log();
    EXPECT_TRUE(sim.waitForLog("peer line rate 300", 0, std::chrono::seconds(1))) << sim.log();
    EXPECT_TRUE(sim.waitForLog(probe, *first, std::chrono::seconds(1))) << sim.log();
    EXPECT_TRUE(sim.waitForLog("tx ", *first, std::chrono::seconds(1))) << sim.log();
}

}  // namespace
