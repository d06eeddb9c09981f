// The unit sheet in the window on fakes: the window's serial library is the
// fake one, and the sheet's runs go over a fake Modbus line answered by the
// simulator's device model, to the end inside each click.
#include <gtest/gtest.h>
#include <QAction>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>

#include <QFile>
#include <memory>
#include <optional>
#include <string>

#include "codec.h"
#include "frmmain.h"
#include "ui_fixture.h"
#include "unit_sheet.h"

namespace {

using namespace std::chrono_literals;
namespace params = qm571::params;

// Row of the sheet by parameter name: the settable parameters in table order.
std::size_t row(const char* name) {
    std::size_t i = 0;
    for (const params::Parameter& p : params::AllParameters()) {
        if (p.name == name) return i;
        ++i;
    }
    return i;
}

}  // namespace

// Right click on the background (the window, a group box, the title) opens
// the menu with "整机参数…"; a control gets none. Ctrl+P and the item open
// the one sheet of the window.
TEST(UnitSheetWindow, ReachedFromTheBackgroundMenuAndCtrlP) {
    SheetHarness h;
    frmMain& w = h.harness.load();
    struct Case {
        QWidget* under;
        bool menu;
    };
    const std::vector<Case> cases{{&w, true},
                                  {w.Frame7, true},
                                  {w.Label5, true},
                                  {w.Command6, false},
                                  {w.cmdOpenPort, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.under->objectName().toStdString());
        const QPoint at =
            c.under->mapTo(&w, QPoint(2, 2)) + (c.under == &w ? QPoint(5, 140) : QPoint());
        QContextMenuEvent e(QContextMenuEvent::Mouse, at, w.mapToGlobal(at));
        QCoreApplication::sendEvent(&w, &e);
        EXPECT_EQ(w.BackgroundMenu->isVisible(), c.menu);
        w.BackgroundMenu->hide();
    }
    EXPECT_EQ(w.mnuUnitSheet->text(), "整机参数…");
    EXPECT_EQ(w.mnuUnitSheet->shortcut(), QKeySequence("Ctrl+P"));
    EXPECT_TRUE(w.actions().contains(w.mnuUnitSheet)) << "the shortcut works window-wide";
    ASSERT_EQ(w.unitSheet(), nullptr);
    w.mnuUnitSheet->trigger();
    UnitSheet* first = w.unitSheet();
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(first->isVisible());
    EXPECT_TRUE(first->isWindow());
    w.mnuUnitSheet->trigger();
    EXPECT_EQ(w.unitSheet(), first) << "one sheet per window, raised again";
}

// With the port closed the device buttons are disabled and say why; the
// profile buttons work. Opening the port enables them.
TEST(UnitSheetWindow, DeviceButtonsFollowThePort) {
    SheetHarness h;
    frmMain& w = h.harness.load();
    w.OpenUnitSheet();
    UnitSheet& s = *w.unitSheet();
    for (QPushButton* b : {s.readButton, s.writeButton, s.checkButton}) {
        EXPECT_FALSE(b->isEnabled());
        EXPECT_EQ(b->toolTip(), "串口未打开: 请先在主窗口中打开串口");
    }
    EXPECT_TRUE(s.openButton->isEnabled());
    w.ComboPort->setCurrentIndex(0);
    w.cmdOpenPort->click();
    EXPECT_TRUE(s.readButton->isEnabled());
    w.cmdClosePort->click();
    EXPECT_FALSE(s.readButton->isEnabled());
}

// While a run has the port, every request button of the window and its port
// controls are disabled and the window's own port sees no frame; afterwards
// they are as before. The run's frames are in the log as a button's.
TEST(UnitSheetWindow, RunTakesThePortAndLogsItsFrames) {
    SheetHarness h;
    UnitSheet& s = h.open();
    frmMain& w = h.harness.window();
    const std::size_t windowWrites = h.harness.sio.tx[1].size();
    int checks = 0;
    h.duringRun = [&] {
        ++checks;
        EXPECT_FALSE(w.Command7->isEnabled());
        EXPECT_FALSE(w.Command12->isEnabled());
        EXPECT_FALSE(w.cmdClosePort->isEnabled());
        EXPECT_FALSE(w.mnuWaitEnter->isEnabled());
        EXPECT_TRUE(w.Command23->isEnabled()) << "CLR stays";
        EXPECT_TRUE(w.SheetRunning());
    };
    s.readButton->click();
    EXPECT_EQ(s.statusLabel->text(), "已读取 17 项, 已填入配置");
    EXPECT_GE(checks, 5);
    EXPECT_EQ(h.harness.sio.tx[1].size(), windowWrites);
    EXPECT_TRUE(w.Command7->isEnabled());
    EXPECT_TRUE(w.Command12->isEnabled());
    EXPECT_TRUE(w.cmdClosePort->isEnabled());
    EXPECT_FALSE(w.cmdOpenPort->isEnabled());
    EXPECT_FALSE(w.ComboPort->isEnabled());
    EXPECT_TRUE(w.mnuWaitEnter->isEnabled());
    EXPECT_FALSE(w.SheetRunning());

    const QStringList log = h.harness.newLogLines();
    ASSERT_GE(log.size(), 4);
    EXPECT_EQ(log[0], "发送: ");
    EXPECT_EQ(log[1], QString::fromStdString(GetHEXString(h.line.writes.front())));
    EXPECT_EQ(log[2], "接收: ");
    EXPECT_EQ(log.count("发送: "), static_cast<qsizetype>(h.line.writes.size()));
}

// What fills which column: a read fills the profile only while it is
// untouched; afterwards it marks the differences and leaves typed values
// alone; copying asks before it overwrites.
TEST(UnitSheetWindow, ReadFillsAnUntouchedProfileOnly) {
    SheetHarness h;
    UnitSheet& s = h.open();
    const std::size_t parity = row("slave.parity");
    s.readButton->click();
    EXPECT_EQ(s.cellText(parity, 1), "NONE");
    EXPECT_EQ(s.cellText(parity, 2), "NONE");

    ASSERT_TRUE(s.editConfig(parity, "ODD"));
    s.readButton->click();
    EXPECT_EQ(s.statusLabel->text(), "已读取 17 项");
    EXPECT_EQ(s.cellText(parity, 2), "ODD") << "a read never replaces a typed value";
    EXPECT_EQ(s.cellText(parity, 3), "不同");

    int asked = 0;
    s.confirm = [&](const QString&) { return ++asked, false; };
    s.copyButton->click();
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(s.cellText(parity, 2), "ODD");
    s.confirm = [&](const QString&) { return ++asked, true; };
    s.copyButton->click();
    EXPECT_EQ(s.cellText(parity, 2), "NONE");
    EXPECT_EQ(s.cellText(parity, 3), "");
    s.copyButton->click();
    EXPECT_EQ(asked, 2) << "nothing to overwrite: no question";
}

// A value the window cannot write (57600 here) shows as the device holds it,
// marked with the reason; saving comments it out as dump does, and a write
// leaves it alone.
TEST(UnitSheetWindow, UnwritableValueIsShownMarkedAndLeftAlone) {
    SheetHarness h;
    h.device.restore({false, {{62, 0}, {63, 57600}}, {}});
    UnitSheet& s = h.open();
    const std::size_t baud = row("master1.baud");
    s.readButton->click();
    EXPECT_EQ(s.cellText(baud, 1), "57600");
    EXPECT_EQ(s.cellText(baud, 2), "57600");
    EXPECT_EQ(s.cellText(baud, 3), "不可写入");
    const QString tip = s.table->item(s.tableRow(baud), 3)->toolTip();
    EXPECT_TRUE(tip.contains("窗口从不发送 57600")) << tip.toStdString();
    EXPECT_TRUE(tip.contains("# baud = 57600  # not applied:")) << tip.toStdString();

    QTemporaryDir dir;
    ASSERT_TRUE(s.saveProfile(dir.filePath("u.profile")));
    QFile f(dir.filePath("u.profile"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_TRUE(
        f.readAll().contains("\n# baud = 57600  # not applied: the window never sends 57600"));

    ASSERT_TRUE(h.enterSettings());
    const std::size_t before = h.line.writes.size();
    s.writeButton->click();
    EXPECT_EQ(s.statusLabel->text(), "已写入 16 项. 新设置在设备重新上电后生效");
    for (std::size_t i = before; i < h.line.writes.size(); ++i)
        EXPECT_NE(h.line.writes[i][3], 62) << "master1.baud was written";
}

// A write refused outside settings mode stops there; after the device has
// entered settings mode, resuming writes only what was not written, and
// the written rows wait for the restart until a check reads them back.
TEST(UnitSheetWindow, RefusedWriteResumesWithTheRest) {
    SheetHarness h;
    UnitSheet& s = h.open();
    ASSERT_TRUE(s.editConfig(row("slave.parity"), "ODD"));
    ASSERT_TRUE(s.editConfig(row("master2.gap_time"), "7"));
    ASSERT_TRUE(s.editConfig(row("device.idle_timeout"), "-5"));
    h.line.advance(3s);  // past the two seconds after power-up

    s.writeButton->click();
    EXPECT_EQ(h.line.writes.size(), 1u) << "nothing sent after the refusal";
    EXPECT_TRUE(
        s.statusLabel->text().startsWith("已写入 0 项, 3 项未写入 (slave.parity: 设备拒绝写入"))
        << s.statusLabel->text().toStdString();
    EXPECT_FALSE(s.enterButton->isHidden());
    EXPECT_EQ(s.engine().pendingWrites(), 3u);

    h.device.powerUp(h.line.now());
    ASSERT_TRUE(h.enterSettings());
    s.engine().resumeWrite();
    EXPECT_EQ(h.line.writes.size(), 4u);
    EXPECT_EQ(s.engine().pendingWrites(), 0u);
    EXPECT_EQ(s.cellText(row("device.idle_timeout"), 3), "已写入, 上电后生效");
    EXPECT_EQ(h.device.snapshot().pending.at(50), 0xFFFB);

    // The check waits for the restart: the device still takes the probe
    // until it is powered off and on.
    s.engine().restartWait = std::chrono::seconds(1);
    std::size_t sent = h.line.writes.size();
    s.checkButton->click();
    EXPECT_EQ(s.statusLabel->text(), "1 秒内未见设备重启 (设备仍在设置模式或无应答); 未核对");
    EXPECT_EQ(h.line.writes.size() - sent, 2u) << "one probe every 500 ms";
    int probes = 0;
    h.duringRun = [&] {
        if (++probes == 3) h.device.powerUp(h.line.now());  // the technician's power cycle
    };
    s.engine().restartWait = std::chrono::seconds(10);
    // A profile value changed after the write shows as the one difference.
    ASSERT_TRUE(s.editConfig(row("slave.parity"), "EVEN"));
    s.checkButton->click();
    EXPECT_EQ(s.statusLabel->text(), "核对完成: 3 项中 1 项不同");
    EXPECT_EQ(s.cellText(row("slave.parity"), 1), "ODD");
    EXPECT_EQ(s.cellText(row("slave.parity"), 3), "不同");
    EXPECT_EQ(s.cellText(row("device.idle_timeout"), 1), "-5");
    EXPECT_EQ(s.cellText(row("device.idle_timeout"), 3), "已核对");
}

// "连续配置…" on a line of units: the first configured and verified, the
// second one's baud rate does not take effect at its restart, the third is
// in hand when Stop is pressed. The big text follows the technician's steps,
// the count runs, and each unit is a row of the report chosen once.
TEST(UnitSheetWindow, BatchOfUnitsShowsStatesCountsAndRecordsEach) {
    namespace batch = qm571::batch;
    SheetHarness h;
    UnitSheet& s = h.open();
    ASSERT_TRUE(s.editConfig(row("master1.baud"), "19200"));
    ASSERT_TRUE(s.editConfig(row("slave.parity"), "ODD"));
    QTemporaryDir dir;
    const QString report = dir.filePath("units.csv");
    int asked = 0;
    s.chooseReport = [&](const QString&, const QString&) { return ++asked, report; };

    // The technician and the units: switched off and on when asked, switched
    // off when done, the next one plugged in and switched on.
    QStringList shown;
    QString countAfterSecond;
    std::uint16_t nextId = 100;
    std::optional<batch::State> seen;
    QObject::connect(&s.engine(), &UnitSheetEngine::batchChanged, &s, [&] {
        if (shown.isEmpty() || shown.back() != s.batchBig->text()) shown << s.batchBig->text();
        const UnitSheetEngine::BatchStatus& b = s.engine().batchStatus();
        if (!b.state || b.state == seen || s.engine().running() != UnitSheetEngine::Run::Batch)
            return;
        seen = b.state;
        switch (*b.state) {
            case batch::State::WaitingForUnit:
                if (b.done == 0) break;
                if (b.done == 2) countAfterSecond = s.batchCount->text();
                h.device.newUnit(++nextId);
                if (b.done == 1) h.device.setUnitFault({qm571sim::UnitFault::Kind::LoseWrite, 63});
                h.device.powerUp(h.line.now());
                break;
            case batch::State::WaitingForRestart:
                if (b.seq == 3) {
                    s.stopButton->click();
                    break;
                }
                h.device.powerOff();
                h.line.advance(300ms);
                h.device.powerUp(h.line.now());
                break;
            case batch::State::WaitingToLeave:
                h.device.powerOff();
                break;
            default:
                break;
        }
    });
    h.device.newUnit(nextId);
    h.device.powerUp(h.line.now());
    s.batchButton->click();

    EXPECT_EQ(asked, 1) << "the report is chosen once";
    EXPECT_EQ(s.engine().running(), UnitSheetEngine::Run::None);
    EXPECT_TRUE(s.batchPanel->isVisibleTo(&s));
    EXPECT_EQ(shown, (QStringList{"等待设备", "正在写入", "请断电后再上电", "正在核对", "合格",
                                  "等待设备", "正在写入", "请断电后再上电", "正在核对", "失败",
                                  "等待设备", "正在写入", "请断电后再上电", "已停止"}));
    EXPECT_EQ(countAfterSecond, "已配置 2 台: 1 台合格, 1 台失败");
    EXPECT_EQ(s.batchCount->text(), "已配置 3 台: 1 台合格, 2 台失败");
    EXPECT_EQ(s.batchDetail->text(), "第 3 台: 失败 (已中断)");
    EXPECT_TRUE(s.statusLabel->text().startsWith("连续配置已结束: 3 台, 报告 "))
        << s.statusLabel->text().toStdString();
    EXPECT_TRUE(s.readButton->isEnabled()) << "the sheet is the user's again";

    QFile csv(report);
    ASSERT_TRUE(csv.open(QIODevice::ReadOnly));
    const QStringList rows = QString::fromUtf8(csv.readAll()).split("\r\n", Qt::SkipEmptyParts);
    ASSERT_EQ(rows.size(), 4) << rows.join("\n").toStdString();
    EXPECT_EQ(rows[0], "seq,time,port,hardware_id,result,differs,slave.parity,master1.baud");
    const QStringList expected[] = {{"1", "COM1", "100", "ok", "", "odd", "19200"},
                                    {"2", "COM1", "101", "differs", "master1.baud", "odd", "9600"},
                                    {"3", "COM1", "102", "interrupted", "", "", ""}};
    for (int i = 0; i < 3; ++i) {
        QStringList fields = rows[i + 1].split(',');
        ASSERT_EQ(fields.size(), 8) << rows[i + 1].toStdString();
        fields.removeAt(1);  // the time
        EXPECT_EQ(fields, expected[i]) << "row " << i + 1;
    }

    // Another profile's report is refused before anything is sent.
    ASSERT_TRUE(s.editConfig(row("master2.parity"), "EVEN"));
    const int frames = h.framesOnLine;
    s.batchButton->click();
    EXPECT_EQ(h.framesOnLine, frames);
    EXPECT_TRUE(s.statusLabel->text().startsWith("不能使用此报告文件: "))
        << s.statusLabel->text().toStdString();
    EXPECT_TRUE(h.harness.messages.lastText().contains("other columns"));
}
