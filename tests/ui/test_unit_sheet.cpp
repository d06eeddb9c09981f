// The unit sheet in the window on fakes: the window's serial library is the
// fake one, and the sheet's runs go over a fake Modbus line answered by the
// simulator's device model, to the end inside each click.
#include <gtest/gtest.h>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QTableView>
#include <QTableWidget>
#include <QTemporaryDir>

#include <QFile>
#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "protocol/codec.h"
#include "serial/link.h"
#include "sheet/window_writes.h"
#include "small_disk.h"
#include "ui/frmmain.h"
#include "ui/language.h"
#include "ui/unit_sheet.h"
#include "ui_fixture.h"

using namespace qm571;

// Texts in failure messages as text.
void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}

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

std::uint16_t address(const char* name) {
    return params::FindParameter(name)->address;
}

// The technician's power cycle during a check's wait for the restart.
void powerCycleOnThirdProbe(SheetHarness& h) {
    auto probes = std::make_shared<int>(0);
    h.duringRun = [&h, probes] {
        if (++*probes == 3) h.device.powerUp(h.line.now());
    };
}

}  // namespace

// The window's echoed writes as the sheet learns of them, per port (which
// replies are echoes is the window's WindowWriteWait, tested with it). A
// write belongs to the unit the sheet last read on the port, or to none
// known; another unit read drops every record, forget() drops the unit too.
TEST(WindowWrites, RecordsEchoedWritesPerPortAndUnit) {
    using qm571::sheet::WindowWrites;
    using Values = params::RegisterValues;
    using W = std::vector<std::uint16_t>;
    WindowWrites w;
    w.echoed(1, 20, W{2});
    w.echoed(1, 62, W{1, 0xC200});
    EXPECT_EQ(w.pending(1), (WindowWrites::Pending{{}, Values{{20, 2}, {62, 1}, {63, 0xC200}}}));
    EXPECT_EQ(w.pending(2), WindowWrites::Pending{});

    // The sheet reads unit 23063: the earlier writes stay of no known unit,
    // the next ones are its, a register written again moves over.
    w.unitIs(1, 23063);
    w.echoed(1, 20, W{1});
    w.unitIs(1, 23063);  // the same unit read again
    EXPECT_EQ(w.pending(1),
              (WindowWrites::Pending{Values{{20, 1}}, Values{{62, 1}, {63, 0xC200}}}));
    w.unitIs(2, 7);
    // Another unit on port 1: nothing written there was written to it.
    w.unitIs(1, 16066);
    EXPECT_EQ(w.pending(1), WindowWrites::Pending{});
    EXPECT_EQ(w.unit(1), 16066);
    w.echoed(1, 21, W{2});
    EXPECT_EQ(w.pending(1).known, (Values{{21, 2}}));
    // Closed, lost, reopened or restarted: nothing, and no unit known.
    w.forget(1);
    EXPECT_EQ(w.pending(1), WindowWrites::Pending{});
    EXPECT_EQ(w.unit(1), std::nullopt);
    EXPECT_EQ(w.unit(2), 7) << "another port keeps its own";
}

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

// Each change of a watched widget's enabled state, in order ("cancelRun on").
class EnabledChanges : public QObject {
public:
    QStringList seen;
    void watch(QWidget* w) { w->installEventFilter(this); }
    bool eventFilter(QObject* o, QEvent* e) override {
        if (e->type() == QEvent::EnabledChange)
            seen << o->objectName() + (static_cast<QWidget*>(o)->isEnabled() ? " on" : " off");
        return false;
    }
};

// During a run the window's request buttons (hidden ones too), "进入设置" and
// its port buttons are disabled, by list: the sheet's own buttons are left
// to the sheet, so its Cancel stays enabled from the start of a run to its
// end and the batch's Stop is never offered during a read, not even for a
// moment. Afterwards the window's buttons are back.
TEST(UnitSheetWindow, RunDisablesTheWindowsButtonsAndLeavesTheSheetsAlone) {
    SheetHarness h;
    UnitSheet& s = h.open();
    frmMain& w = h.harness.window();
    std::vector<QPushButton*> windowButtons;
    for (QPushButton* b : w.findChildren<QPushButton*>())
        if (!s.isAncestorOf(b) && b != w.Command23 && b != w.Command1) windowButtons.push_back(b);
    ASSERT_GT(windowButtons.size(), 30u);
    EnabledChanges changes;
    changes.watch(s.cancelButton);
    changes.watch(s.stopButton);
    int checks = 0;
    h.duringRun = [&] {
        ++checks;
        for (QPushButton* b : windowButtons)
            EXPECT_FALSE(b->isEnabled()) << b->objectName().toStdString();
        EXPECT_TRUE(s.cancelButton->isEnabled());
    };
    s.readButton->click();
    EXPECT_GE(checks, 5);
    EXPECT_EQ(changes.seen, (QStringList{"cancelRun on", "cancelRun off"}));
    for (QPushButton* b : windowButtons)
        EXPECT_EQ(b->isEnabled(), b != w.cmdOpenPort) << b->objectName().toStdString();
    EXPECT_FALSE(w.Command1->isEnabled()) << "the search button keeps its state";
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
    const QString tip =
        s.table->model()->index(s.tableRow(baud), 3).data(Qt::ToolTipRole).toString();
    EXPECT_TRUE(tip.contains("窗口从不发送 57600")) << tip.toStdString();
    EXPECT_TRUE(tip.contains("保存的配置文件中此项写为注释")) << tip.toStdString();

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

// The profile's editors: the held 57600 is offered only while the profile
// holds it; once another rate is chosen it is gone from the list, and an
// emptied number leaves the parameter out of the profile.
TEST(UnitSheetWindow, EditorsOfferTheUnwritableValueOnlyWhileHeld) {
    SheetHarness h;
    h.device.restore({false, {{62, 0}, {63, 57600}}, {}});
    UnitSheet& s = h.open();
    const std::size_t baud = row("master1.baud"), gap = row("slave.gap_time");
    s.readButton->click();
    ASSERT_EQ(s.cellText(baud, 2), "57600");
    ASSERT_TRUE(s.editConfig(baud, "115200"));
    EXPECT_EQ(s.cellText(baud, 2), "115200");
    EXPECT_EQ(s.cellText(baud, 3), "不可写入, 不同") << "the device still holds 57600";
    EXPECT_FALSE(s.editConfig(baud, "57600")) << "no longer offered";
    EXPECT_EQ(s.engine().model().entriesToWrite().size(), 17u);
    ASSERT_TRUE(s.editConfig(gap, ""));
    EXPECT_EQ(s.cellText(gap, 2), "");
    EXPECT_FALSE(s.engine().model().row(gap).config.has_value());
    EXPECT_EQ(s.engine().model().entriesToWrite().size(), 16u);
    ASSERT_TRUE(s.editConfig(gap, "9"));
    EXPECT_EQ(s.cellText(gap, 2), "9");
    EXPECT_EQ(s.cellText(gap, 3), "不同");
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
        s.statusLabel->text().startsWith("已写入 0 项, 3 项未写入 (从机口 校验: 设备拒绝写入"))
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
    // The table and the title during the second unit's wait to leave and the
    // third unit's restart.
    QStringList secondUnitBaud, thirdUnit;
    bool oneStopButton = true;
    std::uint16_t nextId = 100;
    std::optional<batch::State> seen;
    QObject::connect(&s.engine(), &UnitSheetEngine::batchChanged, &s, [&] {
        if (shown.isEmpty() || shown.back() != s.batchBig->text()) shown << s.batchBig->text();
        const UnitSheetEngine::BatchStatus& b = s.engine().batchStatus();
        if (!b.state || b.state == seen || s.engine().running() != UnitSheetEngine::Run::Batch)
            return;
        seen = b.state;
        oneStopButton = oneStopButton && s.cancelButton->isHidden() && !s.stopButton->isHidden();
        const std::size_t baud = row("master1.baud");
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
                    thirdUnit =
                        QStringList{s.windowTitle(), s.cellText(baud, 1), s.cellText(baud, 3),
                                    s.cellText(row("slave.parity"), 1), s.batchDetail->text()};
                    s.stopButton->click();
                    break;
                }
                h.device.powerOff();
                h.line.advance(300ms);
                h.device.powerUp(h.line.now());
                break;
            case batch::State::WaitingToLeave:
                if (b.seq == 2)
                    secondUnitBaud = QStringList{s.cellText(baud, 1), s.cellText(baud, 3),
                                                 s.batchDetail->text()};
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
    // The second unit as read back after its restart: its baud rate differs,
    // named by its caption; never an earlier unit's value marked verified.
    EXPECT_EQ(secondUnitBaud, (QStringList{"9600", "不同",
                                           "第 2 台: 失败 (重启后读回的值不同): 主口1 波特率\n"
                                           "请断电并接上下一台"}));
    // The third unit in hand: its hardware id; nothing read from it yet, and
    // the rows written to it wait for its restart.
    EXPECT_EQ(thirdUnit,
              (QStringList{"整机参数 - COM1 - 硬件ID 102 - 未命名*", "", "已写入, 上电后生效", "",
                           "第 3 台已写入: 断电再上电后读回核对 (第 3 台, 硬件ID 102)"}));
    EXPECT_TRUE(oneStopButton) << "Stop alone ends a batch";
    EXPECT_FALSE(s.cancelButton->isHidden()) << "Cancel is back for the other runs";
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

    // The journal: each unit's writes under its hardware id, and the read
    // back of the two that restarted, front "batch".
    QStringList recorded;
    QString error;
    ASSERT_TRUE(journal::ReadLines(
        {h.harness.settingsDir.filePath("qm571/journal.jsonl")},
        [&](const journal::ReadLine& l) {
            EXPECT_TRUE(l.record && l.record->front == "batch") << l.text.toStdString();
            if (l.record)
                recorded << QString("%1 %2 %3 %4")
                                .arg(*l.record->unit)
                                .arg(l.record->parameter, l.record->outcome,
                                     l.record->value.value_or("-"));
            return true;
        },
        &error))
        << error.toStdString();
    EXPECT_EQ(recorded,
              (QStringList{"100 slave.parity written odd", "100 master1.baud written 19200",
                           "100 slave.parity verified odd", "100 master1.baud verified 19200",
                           "101 slave.parity written odd", "101 master1.baud written 19200",
                           "101 slave.parity verified odd", "101 master1.baud differs 9600",
                           "102 slave.parity written odd", "102 master1.baud written 19200"}));

    // Another profile's report is refused before anything is sent.
    ASSERT_TRUE(s.editConfig(row("master2.parity"), "EVEN"));
    const int frames = h.framesOnLine;
    s.batchButton->click();
    EXPECT_EQ(h.framesOnLine, frames);
    EXPECT_TRUE(s.statusLabel->text().startsWith("不能使用此报告文件: "))
        << s.statusLabel->text().toStdString();
    EXPECT_TRUE(h.harness.messages.lastText().contains("other columns"));
}

// Writes made in the main window to the unit the sheet has read are pending
// in the device, which answers with the old values until it restarts: a read
// shows them as pending, with the pending value in the profile, so that the
// sheet's write sends them again instead of reverting them. The check's
// restart clears the record.
TEST(UnitSheetWindow, MainWindowWritesArePendingAndNeverReverted) {
    SheetHarness h;
    UnitSheet& s = h.open();
    frmMain& w = h.harness.window();
    s.readButton->click();
    ASSERT_TRUE(h.enterSettings());
    w.CHn->setCurrentIndex(1);
    w.usart_PS->setCurrentIndex(2);
    ASSERT_TRUE(h.windowRequest("Command60"));  // 主口1 校验 EVEN
    w.OverTimer->setText("8");
    ASSERT_TRUE(h.windowRequest("Command21"));  // 主口1 有数据溢出时间 8
    w.bt->setCurrentIndex(w.bt->findText("19200"));
    ASSERT_TRUE(h.windowRequest("Command6"));  // 主口1 波特率 19200, a register pair
    ASSERT_EQ(h.device.snapshot().pending.size(), 4u);

    s.readButton->click();
    EXPECT_EQ(s.statusLabel->text(),
              "已读取 17 项; 主窗口已写入 3 项, 设备重新上电后生效 (已填入配置)");
    struct Case {
        const char* name;
        QString device, config;
    };
    for (const Case& c :
         {Case{"master1.parity", "NONE", "EVEN"}, Case{"master1.gap_time", "4", "8"},
          Case{"master1.baud", "9600", "19200"}}) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(s.cellText(row(c.name), 1), c.device);
        EXPECT_EQ(s.cellText(row(c.name), 2), c.config);
        EXPECT_EQ(s.cellText(row(c.name), 3), "已写入, 上电后生效, 不同");
    }
    EXPECT_EQ(s.cellText(row("master2.parity"), 3), "");

    s.writeButton->click();
    EXPECT_EQ(s.statusLabel->text(), "已写入 17 项. 新设置在设备重新上电后生效");
    const auto pending = h.device.snapshot().pending;
    EXPECT_EQ(pending.at(address("master1.parity")), 2) << "reverted to NONE";
    EXPECT_EQ(pending.at(address("master1.gap_time")), 8);

    powerCycleOnThirdProbe(h);
    s.checkButton->click();
    EXPECT_EQ(s.statusLabel->text(), "核对完成: 17 项全部一致");
    h.duringRun = nullptr;
    s.readButton->click();
    EXPECT_EQ(s.statusLabel->text(), "已读取 17 项") << "the restart cleared the record";
    EXPECT_EQ(s.cellText(row("master1.parity"), 1), "EVEN");
    EXPECT_EQ(s.cellText(row("master1.parity"), 3), "已核对");
}

namespace {

// A profile file in `dir` with `text`; its path.
QString ProfileFile(const QTemporaryDir& dir, const char* name, const char* text) {
    const QString path = dir.filePath(QString::fromLatin1(name));
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(text) < 0) return {};
    return path;
}

}  // namespace

// The unit on the open port is replaced (switched off, another switched on,
// the port never closed): the window's write to the first unit is neither
// shown as pending on the second nor put into its profile, nor written to it
// by the sheet; the sheet's marks of the first unit go, and the status line
// and the title name both units.
TEST(UnitSheetWindow, UnitSwappedUnderAnOpenPortGetsNothingOfTheOther) {
    struct Language {
        UiLanguage language;
        const char *written, *another, *read, *unit;
    };
    const Language languages[] = {
        {UiLanguage::Chinese, "已写入, 上电后生效", "另一台设备: 硬件ID 16066 (之前 23063)",
         "已读取 17 项", "硬件ID 16066"},
        {UiLanguage::English, "written, takes effect at power-up",
         "Another unit: hardware ID 16066 (previously 23063)", "Read 17 parameters",
         "hardware ID 16066"},
    };
    for (const Language& l : languages) {
        SCOPED_TRACE(l.read);
        UiTranslation translation(l.language);
        SheetHarness h;
        h.device.newUnit(23063);
        h.device.powerUp(h.line.now());
        UnitSheet& s = h.open();
        frmMain& w = h.harness.window();
        s.readButton->click();
        ASSERT_TRUE(h.enterSettings());
        w.CHn->setCurrentIndex(2);
        w.usart_PS->setCurrentIndex(2);
        ASSERT_TRUE(h.windowRequest("Command60"));  // 主口2 校验 EVEN, to 23063
        s.writeButton->click();                     // the sheet's own marks on 23063
        ASSERT_EQ(s.cellText(0, 3), l.written);

        h.device.newUnit(16066);
        h.device.powerUp(h.line.now());
        QTemporaryDir dir;
        s.chooseFile = [&](bool, const QString&) {
            return ProfileFile(dir, "odd.profile", "[master1]\nparity = odd\n");
        };
        s.openButton->click();
        s.readButton->click();
        EXPECT_EQ(s.statusLabel->text(), QString(l.another) + "; " + l.read);
        EXPECT_TRUE(s.windowTitle().contains(QString(" - %1 - odd.profile").arg(l.another)))
            << s.windowTitle().toStdString();
        for (std::size_t i = 0; i < 17; ++i) {
            SCOPED_TRACE(i);
            EXPECT_FALSE(s.cellText(i, 3).contains(l.written)) << s.cellText(i, 3).toStdString();
            EXPECT_EQ(s.cellText(i, 2).isEmpty(), i != row("master1.parity"));
        }
        ASSERT_TRUE(h.enterSettings());
        s.writeButton->click();
        EXPECT_EQ(h.device.snapshot().pending,
                  (std::map<std::uint16_t, std::uint16_t>{{address("master1.parity"), 1}}));

        // Read again, the same unit: it is no longer news.
        s.readButton->click();
        EXPECT_EQ(s.statusLabel->text(), l.read);
        EXPECT_TRUE(s.windowTitle().contains(QString(" - %1 - ").arg(l.unit)))
            << s.windowTitle().toStdString();
    }
}

// A write of the window before the sheet has read any unit on the port may
// have gone to another unit: it is shown as such and kept out of the profile
// (the read fills it with what the unit answers). A written value the unit
// already answers with is in force: the sheet's own, after a power cycle.
TEST(UnitSheetWindow, WindowWriteOfAnUnknownUnitAndWrittenValuesInForce) {
    SheetHarness h;
    UnitSheet& s = h.open();
    frmMain& w = h.harness.window();
    ASSERT_TRUE(h.enterSettings());
    w.CHn->setCurrentIndex(1);
    w.usart_PS->setCurrentIndex(2);
    ASSERT_TRUE(h.windowRequest("Command60"));  // 主口1 校验 EVEN
    s.readButton->click();
    EXPECT_EQ(s.statusLabel->text(),
              "已读取 17 项, 已填入配置; 主窗口在读取硬件ID之前写入 1 项, 不知是否写入此设备 "
              "(未填入配置)");
    EXPECT_EQ(s.cellText(row("master1.parity"), 2), "NONE");
    EXPECT_EQ(s.cellText(row("master1.parity"), 3), "主窗口已写入, 设备不明");

    ASSERT_TRUE(s.editConfig(row("slave.parity"), "ODD"));
    ASSERT_TRUE(h.enterSettings());
    s.writeButton->click();
    ASSERT_EQ(s.cellText(row("slave.parity"), 3), "已写入, 上电后生效, 不同");
    h.device.powerUp(h.line.now());
    s.readButton->click();
    EXPECT_EQ(s.cellText(row("slave.parity"), 1), "ODD");
    EXPECT_EQ(s.cellText(row("slave.parity"), 3), "已核对") << "in force, not pending";
}

// What the sheet and the window know of the unit goes with the port (closed,
// lost, opened again) and with a power cycle the waiting enter saw (silence,
// then the echo); an echo at once is no power cycle.
TEST(UnitSheetWindow, MarksAndWindowWritesGoWithThePortAndThePowerCycle) {
    const std::vector<std::uint8_t> echo{0x00, 0x06, 0x00, 0x00, 0x00, 0x01, 0x49, 0xDB};
    struct Case {
        const char* name;
        std::function<void(SheetHarness&)> act;
        bool forgotten;
    };
    const Case cases[] = {
        {"closed and opened again",
         [](SheetHarness& h) {
             h.harness.window().cmdClosePort->click();
             h.harness.window().cmdOpenPort->click();
         },
         true},
        {"waiting enter, silent then answering",
         [&echo](SheetHarness& h) {
             h.harness.window().StartWaitingEnter();
             h.harness.clock.advance(600);  // a request went unanswered
             h.harness.deviceSends(echo);
             h.harness.clock.advance(1000);
         },
         true},
        {"waiting enter, answered at once",
         [&echo](SheetHarness& h) {
             h.harness.window().StartWaitingEnter();
             h.harness.deviceSends(echo);
             h.harness.clock.advance(1000);
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SheetHarness h;
        UnitSheet& s = h.open();
        frmMain& w = h.harness.window();
        s.readButton->click();
        ASSERT_TRUE(h.enterSettings());
        w.CHn->setCurrentIndex(1);
        w.usart_PS->setCurrentIndex(2);
        ASSERT_TRUE(h.windowRequest("Command60"));
        ASSERT_TRUE(s.editConfig(row("slave.parity"), "ODD"));
        s.writeButton->click();
        ASSERT_EQ(s.cellText(row("slave.parity"), 3), "已写入, 上电后生效, 不同");
        c.act(h);
        ASSERT_FALSE(w.WaitingEnter());
        EXPECT_EQ(s.cellText(row("slave.parity"), 3).startsWith("已写入"), !c.forgotten);
        EXPECT_EQ(s.windowTitle().contains("硬件ID"), !c.forgotten)
            << s.windowTitle().toStdString();
        s.readButton->click();
        EXPECT_EQ(s.statusLabel->text().contains("主窗口已写入"), !c.forgotten)
            << s.statusLabel->text().toStdString();
    }
}

// 丢弃 drops the edits (back to the file, or to nothing), 打开配置 over edits
// asks first, Ctrl+S saves to the profile in hand and Ctrl+Shift+S asks for
// a name, as the button does.
TEST(UnitSheetWindow, EditsAreDiscardedAskedForAndSavedAsInAnEditor) {
    SheetHarness h;
    UnitSheet& s = h.open();
    QTemporaryDir dir;
    const QString unit = ProfileFile(dir, "unit.profile", "[master1]\nbaud = 9600\n");
    const std::size_t baud = row("master1.baud");
    QStringList asked;
    int answer = QMessageBox::Discard;
    s.askUnsaved = [&](const QString& q) { return asked << q, answer; };
    QString chosen;
    int chooses = 0;
    s.chooseFile = [&](bool, const QString&) { return ++chooses, chosen; };

    // No file: discard empties the column, the next read fills it again.
    ASSERT_TRUE(s.editConfig(baud, "43000"));
    EXPECT_TRUE(s.close());
    EXPECT_EQ(s.cellText(baud, 2), "");
    EXPECT_FALSE(s.windowTitle().endsWith("*"));
    s.show();
    s.readButton->click();
    EXPECT_EQ(s.cellText(baud, 2), "9600");

    // Over edits, 打开配置 asks: cancel keeps them, discard opens the file.
    ASSERT_TRUE(s.editConfig(baud, "43000"));
    chosen = unit;
    answer = QMessageBox::Cancel;
    s.openButton->click();
    EXPECT_EQ(s.cellText(baud, 2), "43000");
    EXPECT_EQ(chooses, 0);
    answer = QMessageBox::Discard;
    s.openButton->click();
    EXPECT_EQ(asked.back(), "配置 有未保存的修改. 打开其他配置前保存吗?");
    EXPECT_EQ(s.cellText(baud, 2), "9600");
    ASSERT_TRUE(s.windowTitle().endsWith(" - unit.profile"));

    // With a file: discard goes back to what it held.
    ASSERT_TRUE(s.editConfig(baud, "43000"));
    EXPECT_TRUE(s.close());
    EXPECT_EQ(s.cellText(baud, 2), "9600");
    EXPECT_TRUE(s.windowTitle().endsWith(" - unit.profile"));
    EXPECT_EQ(s.cellText(baud, 3), "");

    // Ctrl+S writes the file in hand without asking; Ctrl+Shift+S asks.
    const auto press = [&s](const QKeySequence& key) {
        for (QShortcut* k : s.findChildren<QShortcut*>())
            if (k->key() == key) emit k->activated();
    };
    ASSERT_TRUE(s.editConfig(baud, "19200"));
    const int before = chooses;
    press(QKeySequence("Ctrl+S"));
    EXPECT_EQ(chooses, before);
    EXPECT_FALSE(s.windowTitle().endsWith("*"));
    QFile saved(unit);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    const QByteArray text = saved.readAll();
    EXPECT_TRUE(text.contains("\nbaud = 19200 ")) << text.toStdString();
    chosen = dir.filePath("copy.profile");
    press(QKeySequence("Ctrl+Shift+S"));
    EXPECT_EQ(chooses, before + 1);
    EXPECT_TRUE(s.windowTitle().endsWith(" - copy.profile"));
    s.saveButton->click();
    EXPECT_EQ(chooses, before + 2) << "the button keeps asking for a name";
}

// The line dies during a write (the device took the fifth write, its answer
// never came, nothing more can be sent): each row says what is known of it,
// no row still says verified from the check before, and the status line
// names the parameter by its caption and warns of the mix of settings.
TEST(UnitSheetWindow, WriteCutShortMarksEachRowAndWarnsOfTheMix) {
    struct Language {
        UiLanguage language;
        QStringList notes;  // written, sent without an answer, not sent
        QString status;
    };
    const Language languages[] = {
        {UiLanguage::Chinese,
         {"已写入, 上电后生效", "已发送, 无应答", "未发送"},
         "已写入 4 项, 13 项未写入 (从机口 有数据溢出时间: 无法写入串口); 1 项已发送, 无应答; 12 "
         "项未发送. 并非所有设置都已到达设备: 下次上电后它可能混用新旧设置. "
         "请让设备重新进入设置模式后再次写入."},
        {UiLanguage::English,
         {"written, takes effect at power-up", "sent, no answer", "not sent"},
         "Wrote 4 parameters, 13 not written (Slave port Gap (byte times): cannot write to the "
         "port); 1 "
         "sent without an answer; 12 not sent. Not every setting reached the device: after its "
         "next power-up it may run a mix of old and new settings. Put the device into settings "
         "mode again and write again."},
    };
    for (const Language& l : languages) {
        SCOPED_TRACE(l.notes.front().toStdString());
        UiTranslation translation(l.language);
        SheetHarness h;
        UnitSheet& s = h.open();
        s.readButton->click();
        ASSERT_TRUE(h.enterSettings());
        powerCycleOnThirdProbe(h);
        s.checkButton->click();
        h.duringRun = nullptr;
        ASSERT_EQ(s.cellText(16, 3), l.language == UiLanguage::Chinese ? "已核对" : "verified");

        h.device.powerUp(h.line.now());
        ASSERT_TRUE(h.enterSettings());
        const auto answer = h.line.onWrite;
        int writes = 0;
        h.line.onWrite = [&](std::size_t i, const ByteArray& frame) {
            if (++writes < 5) return answer(i, frame);
            h.device.handleFrame(frame, h.line.now());  // taken, the answer lost
            h.line.writable = false;
        };
        s.writeButton->click();
        ASSERT_EQ(s.engine().model().row(4).parameter->name, "slave.gap_time");
        EXPECT_EQ(s.cellText(0, 3), l.notes[0]);
        EXPECT_EQ(s.cellText(3, 3), l.notes[0]);
        EXPECT_EQ(s.cellText(4, 3), l.notes[1]);
        for (std::size_t i = 5; i < 17; ++i) EXPECT_EQ(s.cellText(i, 3), l.notes[2]) << i;
        EXPECT_EQ(s.statusLabel->text(), l.status);
    }
}

// The title names the port, the unit once read, the profile's file and its
// unsaved edits; closing with edits asks to save, discard or cancel, and
// closing during a batch asks and records the unit in hand as interrupted.
TEST(UnitSheetWindow, TitleNamesPortUnitAndFileAndClosingAsks) {
    SheetHarness h;
    h.harness.customize = [&h, line = h.harness.customize](FormServices& services) {
        line(services);
        services.devicePath = [](int n) { return QStringLiteral("/dev/ttyUSB%1").arg(n - 1); };
    };
    h.device.newUnit(4660);
    h.device.powerUp(h.line.now());
    UnitSheet& s = h.open();
    EXPECT_EQ(s.windowTitle(), "整机参数 - COM1 (/dev/ttyUSB0)");
    s.readButton->click();
    EXPECT_EQ(s.windowTitle(), "整机参数 - COM1 (/dev/ttyUSB0) - 硬件ID 4660");
    ASSERT_TRUE(s.editConfig(row("slave.parity"), "ODD"));
    EXPECT_EQ(s.windowTitle(), "整机参数 - COM1 (/dev/ttyUSB0) - 硬件ID 4660 - 未命名*");

    QTemporaryDir dir;
    QStringList asked;
    int answer = QMessageBox::Cancel;
    s.askUnsaved = [&](const QString& q) { return asked << q, answer; };
    s.chooseFile = [&](bool, const QString&) { return dir.filePath("unit"); };
    EXPECT_FALSE(s.close());
    EXPECT_TRUE(s.isVisible());
    answer = QMessageBox::Save;
    EXPECT_TRUE(s.close());
    EXPECT_TRUE(QFile::exists(dir.filePath("unit.profile")));
    EXPECT_EQ(asked, QStringList(2, "配置 有未保存的修改. 关闭前保存吗?"));
    EXPECT_EQ(s.windowTitle(), "整机参数 - COM1 (/dev/ttyUSB0) - 硬件ID 4660 - unit.profile");
    s.show();
    ASSERT_TRUE(s.editConfig(row("slave.parity"), "EVEN"));
    EXPECT_TRUE(s.windowTitle().endsWith(" - unit.profile*"));
    answer = QMessageBox::Discard;
    EXPECT_TRUE(s.close());
    EXPECT_EQ(asked.size(), 3);
    EXPECT_EQ(asked.back(), "unit.profile 有未保存的修改. 关闭前保存吗?");
    QFile saved(dir.filePath("unit.profile"));
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    const QByteArray savedText = saved.readAll();
    EXPECT_TRUE(savedText.contains("\nparity = odd\n")) << savedText.toStdString();
    EXPECT_FALSE(savedText.contains("\nparity = even\n")) << "discarded";

    // The list's captions beside the profile's words.
    const QString tip =
        s.table->model()->index(s.tableRow(row("device.mode")), 0).data(Qt::ToolTipRole).toString();
    EXPECT_TRUE(tip.contains("边收边发 = send-while-receiving")) << tip.toStdString();

    // Closing during a batch.
    s.show();
    s.askUnsaved = [](const QString&) { return int(QMessageBox::Discard); };
    const QString report = dir.filePath("units.csv");
    s.chooseReport = [&](const QString&, const QString&) { return report; };
    int questions = 0;
    bool stayed = false;
    QObject::connect(&s.engine(), &UnitSheetEngine::batchChanged, &s, [&] {
        const auto& b = s.engine().batchStatus();
        if (b.state != qm571::batch::State::WaitingForRestart || questions > 0) return;
        s.confirm = [&](const QString&) { return ++questions, false; };
        stayed = !s.close() && s.isVisible();
        s.confirm = [&](const QString&) { return ++questions, true; };
        s.close();
    });
    h.device.powerUp(h.line.now());
    s.batchButton->click();
    EXPECT_TRUE(stayed);
    EXPECT_EQ(questions, 2);
    EXPECT_FALSE(s.isVisible());
    EXPECT_EQ(s.engine().running(), UnitSheetEngine::Run::None);
    QFile csv(report);
    ASSERT_TRUE(csv.open(QIODevice::ReadOnly));
    const QStringList rows = QString::fromUtf8(csv.readAll()).split("\r\n", Qt::SkipEmptyParts);
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[1].section(',', 4, 4), "interrupted");
}

// The line of a batch goes away in the middle of a unit's writes (a device
// server's connection dropped): the unit in hand is recorded interrupted, the
// line is opened again every second and the batch goes on once it is back,
// or ends after qm571ctl's 60 s when it is not; the monitor log says so.
TEST(UnitSheetWindow, BatchRidesOutALostLine) {
    namespace batch = qm571::batch;
    for (const bool comesBack : {true, false}) {
        SCOPED_TRACE(comesBack ? "comes back" : "stays away");
        SheetHarness h;
        UnitSheet& s = h.open();
        ASSERT_TRUE(s.editConfig(row("master1.baud"), "19200"));
        ASSERT_TRUE(s.editConfig(row("slave.parity"), "ODD"));
        QTemporaryDir dir;
        const QString report = dir.filePath("units.csv");
        s.chooseReport = [&](const QString&, const QString&) { return report; };

        int dropAt = -1;
        h.duringRun = [&] {
            if (h.framesOnLine != dropAt) return;
            h.line.writable = false;
            h.line.lostReason = "the server closed the connection";
        };
        int tries = 0;
        std::vector<std::chrono::microseconds> triedAt;
        h.line.onReopen = [&] {
            triedAt.push_back(h.line.now());
            return comesBack && ++tries == 3;
        };
        std::vector<batch::State> after;  // the states after the unit in hand
        std::optional<batch::State> seen;
        QObject::connect(&s.engine(), &UnitSheetEngine::batchChanged, &s, [&] {
            const UnitSheetEngine::BatchStatus& b = s.engine().batchStatus();
            if (!b.state || b.state == seen || s.engine().running() != UnitSheetEngine::Run::Batch)
                return;
            seen = b.state;
            if (*b.state == batch::State::Writing) dropAt = h.framesOnLine + 3;
            if (b.done == 0) return;
            after.push_back(*b.state);
            if (*b.state == batch::State::WaitingToLeave) h.device.powerOff();
            if (*b.state == batch::State::WaitingForUnit) s.stopButton->click();
        });
        h.device.newUnit(100);
        h.device.powerUp(h.line.now());
        s.batchButton->click();

        ASSERT_EQ(s.engine().running(), UnitSheetEngine::Run::None);
        const QString log = h.harness.window().txtMonitor->toPlainText();
        // In the window's language, the port by its name.
        EXPECT_TRUE(log.contains("COM1 的连接已断开, 正在重新连接 (设备服务器关闭了连接)"))
            << log.toStdString();
        QFile csv(report);
        ASSERT_TRUE(csv.open(QIODevice::ReadOnly));
        const QStringList rows = QString::fromUtf8(csv.readAll()).split("\r\n", Qt::SkipEmptyParts);
        ASSERT_EQ(rows.size(), 2) << rows.join("\n").toStdString();
        EXPECT_EQ(rows[1].section(',', 4, 4), "interrupted");
        ASSERT_GE(triedAt.size(), 2u);
        EXPECT_EQ(triedAt[1] - triedAt[0], std::chrono::seconds(1)) << "a try every second";
        const auto& outcome = s.engine().batchStatus().outcome;
        ASSERT_TRUE(outcome);
        if (comesBack) {
            EXPECT_TRUE(log.contains("COM1 的连接已恢复"));
            EXPECT_EQ(triedAt.size(), 3u);
            // Waiting for the unit in hand to leave, then for the next one.
            EXPECT_EQ(after,
                      (std::vector{batch::State::WaitingToLeave, batch::State::WaitingForUnit}));
            EXPECT_EQ(outcome->end, batch::End::Stopped);
        } else {
            EXPECT_FALSE(log.contains("的连接已恢复"));
            EXPECT_EQ(outcome->end, batch::End::PortFailed);
            EXPECT_GE(triedAt.back() - triedAt.front(), std::chrono::seconds(59));
            EXPECT_LE(triedAt.back() - triedAt.front(), std::chrono::seconds(61));
        }
    }
}

// A unit whose write the line's loss interrupted is still in settings mode;
// the line comes back and passes nothing for a while. When the unit takes
// settings mode again without having been switched off and on, the panel asks
// for that, naming it, and nothing is written to it.
TEST(UnitSheetWindow, BatchAsksForAPowerCycleOfAUnitRecordedBefore) {
    namespace batch = qm571::batch;
    SheetHarness h;
    UnitSheet& s = h.open();
    ASSERT_TRUE(s.editConfig(row("master1.baud"), "19200"));
    QTemporaryDir dir;
    const QString report = dir.filePath("units.csv");
    s.chooseReport = [&](const QString&, const QString&) { return report; };
    int dropAt = -1;
    std::chrono::microseconds quietUntil{0};
    h.duringRun = [&] {
        if (h.framesOnLine != dropAt) return;
        h.line.writable = false;
        h.line.lostReason = "the server closed the connection";
        quietUntil = h.line.now() + 5s;
    };
    h.line.onReopen = [&] { return true; };
    const auto answer = h.line.onWrite;
    h.line.onWrite = [&](std::size_t i, const ByteArray& frame) {
        if (h.line.now() >= quietUntil) answer(i, frame);
    };
    std::optional<batch::State> seen;
    QStringList asked;
    int writing = 0;
    QObject::connect(&s.engine(), &UnitSheetEngine::batchChanged, &s, [&] {
        const UnitSheetEngine::BatchStatus& b = s.engine().batchStatus();
        if (!b.state || b.state == seen || s.engine().running() != UnitSheetEngine::Run::Batch)
            return;
        seen = b.state;
        if (*b.state == batch::State::Writing && ++writing == 1) dropAt = h.framesOnLine + 3;
        if (*b.state == batch::State::UnitAgain) {
            asked = QStringList{s.batchBig->text(), s.batchDetail->text()};
            s.stopButton->click();
        }
    });
    h.device.newUnit(100);
    h.device.powerUp(h.line.now());
    s.batchButton->click();

    ASSERT_EQ(s.engine().running(), UnitSheetEngine::Run::None);
    EXPECT_EQ(writing, 1) << "written again without a power cycle";
    EXPECT_EQ(asked, (QStringList{"请断电后再上电",
                                  "第 1 台, 硬件ID 100 已记录, 其后未断电再上电: 不再写入"}));
    QFile csv(report);
    ASSERT_TRUE(csv.open(QIODevice::ReadOnly));
    const QStringList rows = QString::fromUtf8(csv.readAll()).split("\r\n", Qt::SkipEmptyParts);
    ASSERT_EQ(rows.size(), 2) << rows.join("\n").toStdString();
    EXPECT_EQ(rows[1].section(',', 3, 4), "100,interrupted");
}

// Cancel with a request on the line: the run ends for the sheet at once, but
// the port goes back to the window only once every open try's answer has
// come (and was dropped, not shown) or its window has passed, so that the
// answer on its way cannot reach the window's next request; nothing more is
// sent meanwhile. Answers late by half and one and a half time-outs, one that
// never comes, and a request whose unanswered first try was retried.
TEST(UnitSheetWindow, CancelHandsThePortBackOnlyOnceTheAnswerInFlightIsIn) {
    using std::chrono::microseconds;
    struct Case {
        const char* name;
        double late;   // the last try's answer, in time-outs after it
        bool retried;  // the first try went unanswered and was retried
    };
    for (const Case c :
         {Case{"half a time-out late", 0.5, false},
          Case{"one and a half time-outs late", 1.5, false}, Case{"never answered", 100, false},
          Case{"retried, then half a time-out late", 0.5, true}}) {
        SCOPED_TRACE(c.name);
        SheetHarness h;
        UnitSheet& s = h.open();
        frmMain& w = h.harness.window();
        const auto timeout = std::chrono::duration_cast<microseconds>(s.engine().options.timeout);
        const int inFlight = c.retried ? 4 : 3;  // the frame Cancel comes during
        std::size_t sentAtCancel = 0;
        microseconds lastTry{};
        h.duringRun = [&] {
            if (h.framesOnLine == 3 && c.retried) h.answerAfter = 100 * timeout;
            if (h.framesOnLine != inFlight) return;
            lastTry = h.line.now();
            h.answerAfter = std::chrono::duration_cast<microseconds>(timeout * c.late);
            s.cancelButton->click();
            h.line.stopped = true;  // as the lent line's stop flag does
            sentAtCancel = h.line.writes.size();
        };
        std::optional<microseconds> endedAt;
        bool windowHadPortAtEnd = true;
        QObject::connect(&s.engine(), &UnitSheetEngine::finished, &s, [&] {
            endedAt = h.line.now();
            windowHadPortAtEnd = !w.SheetRunning();
            EXPECT_FALSE(s.readButton->isEnabled()) << "the port is not back yet";
            EXPECT_FALSE(s.cancelButton->isEnabled());
        });
        s.readButton->click();

        ASSERT_TRUE(endedAt);
        EXPECT_LT(*endedAt - lastTry, std::chrono::milliseconds(10)) << "the sheet hears at once";
        EXPECT_FALSE(windowHadPortAtEnd);
        EXPECT_EQ(h.line.writes.size(), sentAtCancel) << "nothing sent after Cancel";
        EXPECT_EQ(h.line.abandons, 1) << "a reopen of the line under way would give up at once";
        // Handed back: after the last answer window of the open tries, or
        // just after the answer that closed it.
        const microseconds handedBack = h.line.now();
        const microseconds answer = lastTry + h.answerAfter;
        // A retried request's answer counts for its oldest try, and the
        // other one stays open for its whole window.
        const microseconds due = c.late < 3 && !c.retried ? answer : lastTry + 3 * timeout;
        EXPECT_GE(handedBack, due);
        // Plus the quiet that ends the frame it took in.
        EXPECT_LT(handedBack, due + std::chrono::milliseconds(50)) << "and no later";
        if (c.late < 3) {
            EXPECT_GE(handedBack, answer) << "the answer in flight was taken in";
        }
        if (c.late < 3 && !c.retried) {
            EXPECT_EQ(h.line.scheduled(), 0u);
        }
        EXPECT_EQ(s.engine().running(), UnitSheetEngine::Run::None);
        EXPECT_FALSE(w.SheetRunning());
        EXPECT_TRUE(w.Command7->isEnabled());
        EXPECT_TRUE(s.readButton->isEnabled());
        // The dropped answer is not the monitor's: only the two answered
        // requests before it show a reply.
        EXPECT_EQ(h.harness.newLogLines().count("接收: "), 2);
        // The user stopped the read: the sheet says so, not that it failed.
        EXPECT_TRUE(s.statusLabel->text().startsWith("已取消"))
            << s.statusLabel->text().toStdString();
    }
}

// A port that is open as far as the window knows but whose device is gone
// (unplugged, the device server stopped): the sheet says so.
TEST(UnitSheetWindow, LostPortIsNamed) {
    for (const auto& [language, text] :
         {std::pair{UiLanguage::Chinese, "串口 COM1 已断开: 请在主窗口中关闭后重新打开"},
          std::pair{UiLanguage::English,
                    "Port COM1 is gone: close it in the main window and open it again"}}) {
        UiTranslation translation(language);
        // A library that has the port open but no line behind it.
        struct Gone final : LinkLender {
            bool linkThere(int) const override { return false; }
            LinkLoan lendLink(int) override { return {}; }
            void returnLink(int, const QString&) override {}
        } gone;
        WindowHarness h;
        h.customize = [&gone](FormServices& s) { s.lender = &gone; };
        ASSERT_TRUE(h.loadAndOpen());
        h.window().OpenUnitSheet();
        UnitSheet& s = *h.window().unitSheet();
        EXPECT_FALSE(s.readButton->isEnabled());
        EXPECT_EQ(s.readButton->toolTip(), text);
    }
}

// A report row the disk cannot take stops the batch; the unit was handled
// all the same, and the count says so, in either language.
TEST(UnitSheetWindow, CountShowsAUnitThatCouldNotBeRecorded) {
    for (const auto& [language, count] :
         {std::pair{UiLanguage::Chinese, "已配置 1 台: 1 台合格, 0 台失败"},
          std::pair{UiLanguage::English, "1 unit configured: 1 OK, 0 failed"}}) {
        UiTranslation translation(language);
        QTemporaryDir dir;
        const SmallDisk disk(dir.filePath("small").toStdString());
        if (!disk.mounted()) GTEST_SKIP() << disk.error();
        SheetHarness h;
        UnitSheet& s = h.open();
        ASSERT_TRUE(s.editConfig(row("slave.parity"), "ODD"));
        // An earlier report that fills its page exactly: the next row needs
        // a block the full disk does not have.
        const QString report = QString::fromStdString(disk.path()) + "/units.csv";
        QByteArray earlier = "seq,time,port,hardware_id,result,differs,slave.parity\r\n";
        const QByteArray tail = ",COM1,1,ok,,odd\r\n";
        for (int n = 1; earlier.size() + 40 < 4096; ++n)
            earlier += QByteArray::number(n) + ",t" + tail;
        earlier += "99," + QByteArray(4096 - earlier.size() - 3 - tail.size(), 't') + tail;
        ASSERT_EQ(earlier.size(), 4096);
        QFile f(report);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_EQ(f.write(earlier), earlier.size());
        f.close();
        disk.fill();
        s.chooseReport = [&](const QString&, const QString&) { return report; };
        QObject::connect(&s.engine(), &UnitSheetEngine::batchChanged, &s, [&] {
            const auto& b = s.engine().batchStatus();
            if (b.state == qm571::batch::State::WaitingForRestart) {
                h.device.powerOff();
                h.line.advance(std::chrono::milliseconds(300));
                h.device.powerUp(h.line.now());
            } else if (b.state == qm571::batch::State::WaitingToLeave) {
                h.device.powerOff();  // only if the row was recorded after all
            }
        });
        h.device.powerUp(h.line.now());
        s.batchButton->click();
        EXPECT_EQ(s.engine().running(), UnitSheetEngine::Run::None);
        EXPECT_EQ(s.batchCount->text(), count);
        EXPECT_EQ(h.harness.messages.boxes.size(), 1u);
    }
}

// A batch's panel shows how the batch ended until the next request, from
// the sheet or the main window, or until the sheet closes.
TEST(UnitSheetWindow, FinishedBatchPanelGoesAtTheNextRequestOrClose) {
    struct Next {
        const char* what;
        std::function<void(SheetHarness&, UnitSheet&)> act;
    };
    const Next nexts[] = {
        {"the sheet reads", [](SheetHarness&, UnitSheet& s) { s.readButton->click(); }},
        {"the window sends 进入设置",
         [](SheetHarness& h, UnitSheet&) { h.harness.click("Command12"); }},
        {"the sheet closes", [](SheetHarness&, UnitSheet& s) { s.close(); }},
    };
    for (const Next& next : nexts) {
        SCOPED_TRACE(next.what);
        SheetHarness h;
        UnitSheet& s = h.open();
        ASSERT_TRUE(s.editConfig(row("slave.parity"), "ODD"));
        s.askUnsaved = [](const QString&) { return int(QMessageBox::Discard); };
        QTemporaryDir dir;
        s.chooseReport = [&](const QString&, const QString&) { return dir.filePath("units.csv"); };
        QObject::connect(&s.engine(), &UnitSheetEngine::batchChanged, &s, [&] {
            if (s.engine().batchStatus().state == qm571::batch::State::WaitingForUnit &&
                s.engine().running() == UnitSheetEngine::Run::Batch)
                s.stopButton->click();
        });
        s.batchButton->click();
        ASSERT_EQ(s.engine().running(), UnitSheetEngine::Run::None);
        ASSERT_TRUE(s.batchPanel->isVisibleTo(&s));
        EXPECT_EQ(s.batchBig->text(), "已停止");
        next.act(h, s);
        EXPECT_FALSE(s.batchPanel->isVisibleTo(&s));
    }
}

// The panel's texts wrap at the sheet's width: a long English one does not
// widen the sheet.
TEST(UnitSheetWindow, BatchPanelTextsWrap) {
    UiTranslation translation(UiLanguage::English);
    SheetHarness h;
    UnitSheet& s = h.open();
    s.batchPanel->show();
    const int width = s.minimumSizeHint().width();
    const QString longText = QStringLiteral("Unit 5: FAILED (interrupted) ").repeated(8);
    for (QLabel* label : {s.batchBig, s.batchDetail, s.batchCount}) label->setText(longText);
    EXPECT_LE(s.minimumSizeHint().width(), width);
}

// Beside the main window where there is room, narrowed to the room down to
// the least size; where there is none, over as little of the main window as
// can be and none of the controls kept clear; never beyond the screen's
// available area, shrunk when it is smaller.
TEST(UnitSheetPlacement, BesideTheWindowAndWithinTheScreen) {
    struct Case {
        const char* what;
        QRect main, available;
        QSize frame, least;
        std::vector<QRect> keepClear;
        QRect placed;
    };
    // A main window centred on 1280x1024 (400 px either side) and its port
    // box, enter-settings button and channel list.
    const QRect centred(400, 260, 480, 500);
    const std::vector<QRect> controls{
        {420, 330, 100, 75}, {530, 360, 105, 41}, {740, 340, 105, 22}};
    const Case cases[] = {
        {"room on the right",
         {0, 0, 500, 600},
         {0, 0, 1280, 1024},
         {600, 820},
         {400, 500},
         {},
         {500, 0, 600, 820}},
        {"more room on the left",
         {700, 100, 500, 600},
         {0, 0, 1280, 1024},
         {600, 820},
         {400, 500},
         {},
         {100, 100, 600, 820}},
        {"narrowed beside",
         centred,
         {0, 0, 1280, 1024},
         {600, 820},
         {380, 500},
         controls,
         {880, 204, 400, 820}},
        {"below the controls, against the right edge",
         centred,
         {0, 0, 1280, 1024},
         {600, 820},
         {500, 400},
         controls,
         {780, 405, 500, 619}},
        {"over the window where nothing is kept clear",
         {300, 0, 500, 600},
         {0, 0, 853, 682},
         {600, 820},
         {600, 820},
         {},
         {0, 0, 600, 682}},
        {"larger than the screen",
         {0, 0, 853, 682},
         {0, 0, 853, 682},
         {900, 900},
         {900, 900},
         {},
         {0, 0, 853, 682}},
        {"no place clear of the controls: the side with more room",
         {0, 0, 800, 600},
         {0, 0, 800, 600},
         {600, 500},
         {500, 400},
         {{0, 250, 800, 100}},
         {200, 0, 600, 500}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(UnitSheet::PlaceBeside(c.main, c.available, c.frame, c.least, c.keepClear),
                  c.placed)
            << c.what;
}

// On a 1280x1024 screen the main window stays centred, and the sheet, with
// no room beside it, covers none of the port box, "进入设置" and the channel
// list, in either language.
TEST(UnitSheetPlacement, ClearOfTheWindowsControlsOnA1280x1024Screen) {
    if (!TestAppOnScreen({1280, 1024}))
        GTEST_SKIP() << "the screen is set by a process's first window only (ctest runs each "
                        "test in a process of its own)";
    for (const UiLanguage language : {UiLanguage::Chinese, UiLanguage::English}) {
        SCOPED_TRACE(language == UiLanguage::English ? "English" : "Chinese");
        UiTranslation translation(language);
        SheetHarness h;
        ASSERT_TRUE(h.harness.loadAndOpen());
        frmMain& w = h.harness.window();
        const QRect available = w.screen()->availableGeometry();
        EXPECT_LE((w.geometry().center() - available.center()).manhattanLength(), 2);
        // The sheet is opened from the window on the screen.
        w.show();
        QApplication::processEvents();
        w.OpenUnitSheet();
        UnitSheet& s = *w.unitSheet();
        QApplication::processEvents();
        const QRect sheet = s.frameGeometry();
        EXPECT_TRUE(available.contains(sheet))
            << sheet.x() << "," << sheet.y() << " " << sheet.width() << "x" << sheet.height();
        for (const QWidget* control :
             {static_cast<QWidget*>(w.Frame1), static_cast<QWidget*>(w.Command12),
              static_cast<QWidget*>(w.CHn)}) {
            const QRect on(control->mapToGlobal(QPoint(0, 0)), control->size());
            EXPECT_FALSE(sheet.intersects(on)) << control->objectName().toStdString();
        }
        EXPECT_TRUE(s.size().width() >= s.minimumSizeHint().width() &&
                    s.size().height() >= s.minimumSizeHint().height())
            << "every control of the sheet shown";
        w.close();
    }
}

// At a scale of 1.5 on a 1280x1024 screen (853x682 device-independent
// pixels) the sheet, its batch panel showing, fits: every button on screen.
TEST(UnitSheetPlacement, FitsAScaledSmallScreen) {
    for (const UiLanguage language : {UiLanguage::Chinese, UiLanguage::English}) {
        UiTranslation translation(language);
        SheetHarness h;
        UnitSheet& s = h.open();
        s.batchPanel->show();
        const QSize least = s.minimumSizeHint();
        EXPECT_LE(least.width(), 853 - 8);
        EXPECT_LE(least.height(), 682 - 34);
        // As opened on this (offscreen) screen: within its available area.
        const QRect available = s.screen()->availableGeometry();
        EXPECT_TRUE(available.contains(s.frameGeometry()))
            << s.frameGeometry().width() << "x" << s.frameGeometry().height() << " on "
            << available.width() << "x" << available.height();
    }
}

// 写入设备 and 核对 into the change journal: each row written with the unit
// read on the port and the value it held, then each row read back; the
// history view shows them newest first in the window's language. A journal
// that cannot be written is said once in the status line, and the writes go
// on.
TEST(UnitSheetWindow, JournalRecordsWritesAndChecksAndTheHistoryShowsThem) {
    struct Language {
        UiLanguage language;
        QString verified, written, caption;
    };
    const Language languages[] = {
        {UiLanguage::Chinese, "核对一致", "已写入", "硬件编号 23063 的变更, 最新的在前 (34 条)"},
        {UiLanguage::English, "Verified", "Written",
         "Changes of hardware id 23063, newest first (34)"},
    };
    for (const Language& l : languages) {
        SCOPED_TRACE(l.verified.toStdString());
        UiTranslation translation(l.language);
        SheetHarness h;
        UnitSheet& s = h.open();
        s.historyButton->click();
        EXPECT_EQ(s.historyTable->rowCount(), 0) << "no unit read yet";
        s.readButton->click();
        ASSERT_EQ(s.engine().hardwareId(), 23063);
        ASSERT_TRUE(s.editConfig(row("slave.parity"), "ODD"));
        ASSERT_TRUE(h.enterSettings());
        s.writeButton->click();
        powerCycleOnThirdProbe(h);
        s.checkButton->click();
        h.duringRun = nullptr;

        QString error;
        const std::vector<journal::Record> records = s.history(&error);
        EXPECT_TRUE(error.isEmpty()) << error.toStdString();
        ASSERT_EQ(records.size(), 34u);
        // Newest first: the check's 17 records, then the write's.
        for (std::size_t i = 0; i < records.size(); ++i) {
            const journal::Record& r = records[i];
            EXPECT_EQ(r.unit, 23063) << i;
            EXPECT_EQ(r.front, "sheet") << i;
            EXPECT_EQ(r.outcome, i < 17 ? "verified" : "written") << i;
            EXPECT_EQ(r.event, i < 17 ? "verify" : "") << i;
            if (i > 0) {
                EXPECT_EQ(r.seq, records[i - 1].seq - 1) << i;
            }
        }
        const auto parity = std::find_if(records.begin() + 17, records.end(), [](const auto& r) {
            return r.parameter == "slave.parity";
        });
        ASSERT_NE(parity, records.end());
        EXPECT_EQ(parity->value, QString("odd"));
        EXPECT_EQ(parity->previous, QString("none"));

        s.historyButton->click();
        ASSERT_EQ(s.historyTable->rowCount(), 34);
        EXPECT_EQ(s.historyTable->item(0, 6)->text(), l.verified);
        EXPECT_EQ(s.historyTable->item(33, 6)->text(), l.written);
        EXPECT_EQ(s.historyCaption->text(), l.caption);
    }

    // A journal in a folder that does not exist: said once, the writes go on.
    SheetHarness h;
    UnitSheet& s = h.open();
    QTemporaryDir dir;
    journal::Options options;
    options.path = dir.filePath("none/journal.jsonl");
    options.systemLog = false;
    s.setJournal(std::make_shared<journal::Journal>(options, journal::Identity::Current("t")));
    s.readButton->click();
    ASSERT_TRUE(h.enterSettings());
    s.writeButton->click();
    EXPECT_TRUE(s.statusLabel->text().startsWith("已写入 17 项"))
        << s.statusLabel->text().toStdString();
    EXPECT_EQ(s.statusLabel->text().count("变更记录无法写入"), 1)
        << s.statusLabel->text().toStdString();
    s.writeButton->click();
    EXPECT_TRUE(s.statusLabel->text().startsWith("已写入 17 项"))
        << s.statusLabel->text().toStdString();
    EXPECT_FALSE(s.statusLabel->text().contains("变更记录")) << s.statusLabel->text().toStdString();
}
