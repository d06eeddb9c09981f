// The unit sheet in the real window, on the device simulator over a
// pseudo-terminal: what a technician does with it, and that its profiles are
// qm571ctl's in both directions.
#include <gtest/gtest.h>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "device_model.h"
#include "log_capture.h"
#include "real_line.h"
#include "serial/ccomm.h"
#include "sim_process.h"
#include "ui/frmmain.h"
#include "ui/unit_sheet.h"
#include "ui_fixture.h"

using namespace qm571;

namespace {

// A window whose COM1 is the simulator, port open, sheet opened with Ctrl+P.
class SheetBench {
public:
    explicit SheetBench(std::vector<std::string> simArgs) : sim_(std::move(simArgs)) {
        if (!sim_.running()) return;
        line_ = std::make_unique<RealLineWindow>(
            PortTable{{1, QString::fromStdString(sim_.ptyPath())}});
        line_->loadAndOpen();
        w_ = &line_->window();
        w_->show();
        w_->activateWindow();
        if (!QTest::qWaitForWindowActive(w_)) return;
        QTest::keyClick(w_, Qt::Key_P, Qt::ControlModifier);
    }
    ~SheetBench() { line_.reset(); }

    std::string problem() const {
        if (!sim_.running()) return sim_.error();
        if (!w_->comm()->PortOpen()) return "the window could not open " + sim_.ptyPath();
        if (!w_->unitSheet() || !w_->unitSheet()->isVisible()) return "Ctrl+P opened no sheet";
        return {};
    }

    frmMain& w() { return *w_; }
    UnitSheet& sheet() { return *w_->unitSheet(); }
    SimProcess& sim() { return sim_; }
    const MessageRecorder& messages() const { return messages_; }

    // Clicks a sheet button and waits for its run to end; the status line.
    QString run(QPushButton* button, int timeoutMs = 10000) {
        button->click();
        const bool ended = QTest::qWaitFor(
            [&] { return sheet().engine().running() == UnitSheetEngine::Run::None; }, timeoutMs);
        EXPECT_TRUE(ended) << "the run did not end; simulator:\n" << sim_.log();
        return sheet().statusLabel->text();
    }

    // Clicks a window button and waits for the one answer it draws.
    bool answered(QPushButton* button) {
        const qsizetype before = log().size();
        button->click();
        return QTest::qWaitFor([&] { return count(log().mid(before), "接收: ") == 1; }, 5000);
    }

    // The log, line by line, without the empty piece after the last break.
    QStringList log() const {
        QStringList lines = w_->txtMonitor->toPlainText().split('\n');
        if (!lines.isEmpty() && lines.back().isEmpty()) lines.removeLast();
        return lines;
    }
    static qsizetype count(const QStringList& lines, const QString& head) {
        return lines.count(head);
    }

    // qm571ctl on the simulator's line (the window's port closed first: the
    // line takes one program at a time). Standard output; exit status in `code`.
    QString ctl(const QStringList& args, int& code) {
        if (w_->comm() && w_->comm()->PortOpen()) w_->cmdClosePort->click();
        QProcess p;
        p.start(QStringLiteral(QM571CTL_PATH),
                QStringList{"--port", QString::fromStdString(sim_.ptyPath())} + args);
        p.waitForFinished(30000);
        code = p.exitCode();
        if (code != 0) ADD_FAILURE() << p.readAllStandardError().toStdString();
        return QString::fromUtf8(p.readAllStandardOutput());
    }

private:
    SimProcess sim_;
    MessageRecorder messages_;
    std::unique_ptr<RealLineWindow> line_;
    frmMain* w_ = nullptr;
};

// The setting lines of a profile: everything from the first section on (the
// header comments name the program, the time and the port).
QString settingLines(const QString& profile) {
    return profile.mid(profile.indexOf(QLatin1Char('[')));
}

QString readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

void writeFile(const QString& path, const QByteArray& text) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text);
}

// A device that holds 57600 on master port 1, a rate the window never sends.
QString stateWith57600(const QTemporaryDir& dir) {
    const QString path = dir.filePath("state");
    writeFile(path, "force 62 0\nforce 63 57600\n");
    return path;
}

}  // namespace

// Ctrl+P, read all, save: the same setting lines as qm571ctl dump of the same
// device, 57600 commented out in both; then the dump opens in the sheet and
// saves again unchanged.
TEST(SheetOnSimulator, ReadAllAndSaveGiveTheDumpsLines) {
    QTemporaryDir dir;
    SheetBench bench({"--state", stateWith57600(dir).toStdString()});
    ASSERT_EQ(bench.problem(), "");

    const qsizetype before = bench.log().size();
    EXPECT_EQ(bench.run(bench.sheet().readButton), "已读取 17 项, 已填入配置");
    // Every request and answer is in the main log as a button's.
    const QStringList added = bench.log().mid(before);
    EXPECT_GE(SheetBench::count(added, "发送: "), 5);
    EXPECT_EQ(SheetBench::count(added, "发送: "), SheetBench::count(added, "接收: "))
        << added.join("\n").toStdString();
    EXPECT_TRUE(bench.w().cmdClosePort->isEnabled()) << "the port controls stay disabled";
    EXPECT_TRUE(bench.w().Command7->isEnabled()) << "the request buttons stay disabled";

    // The port is the window's again: its own request is answered and logged.
    const qsizetype mark = bench.log().size();
    bench.w().CHn->setCurrentIndex(0);
    bench.w().Command7->click();
    EXPECT_TRUE(QTest::qWaitFor([&] { return bench.log().size() >= mark + 4; }, 5000));
    EXPECT_EQ(bench.log().mid(mark).count("接收: "), 1);

    const QString saved = dir.filePath("sheet.profile");
    ASSERT_TRUE(bench.sheet().saveProfile(saved));
    const QString sheetText = readFile(saved);
    EXPECT_TRUE(sheetText.contains("# baud = 57600  # not applied:")) << sheetText.toStdString();

    int code = -1;
    const QString dumped = bench.ctl({"dump"}, code);
    ASSERT_EQ(code, 0);
    EXPECT_EQ(settingLines(sheetText), settingLines(dumped));

    const QString dumpFile = dir.filePath("ctl.profile");
    writeFile(dumpFile, dumped.toUtf8());
    ASSERT_TRUE(bench.sheet().openProfile(dumpFile));
    const QString again = dir.filePath("again.profile");
    ASSERT_TRUE(bench.sheet().saveProfile(again));
    // The dump's 57600 line is a comment, so the profile opened lacks it.
    QString expected = settingLines(dumped);
    expected.remove(QRegularExpression("# baud = 57600[^\n]*\n"));
    EXPECT_EQ(settingLines(readFile(again)), expected);
}

// A profile edited by hand, opened, written after "进入设置", checked after a
// power cycle: no difference, and the simulator holds the new values. The
// saved profile then applies with qm571ctl as it is.
TEST(SheetOnSimulator, HandEditedProfileWrittenAndCheckedAfterRestart) {
    QTemporaryDir dir;
    SheetBench bench({"--settings-window", "600000"});
    ASSERT_EQ(bench.problem(), "");
    const QString path = dir.filePath("edited.profile");
    writeFile(path,
              "# by hand\n[slave]\nbaud = 19200\n[master1]\nparity = even\nstop_bits = 1.5\n"
              "[device]\nmode = 收完再发\nidle_timeout = -5\n");
    ASSERT_TRUE(bench.sheet().openProfile(path)) << bench.sheet().statusLabel->text().toStdString();

    bench.w().Command12->click();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const auto d = bench.sim().dump();
            return d && d->settingsMode;
        },
        5000));
    EXPECT_EQ(bench.run(bench.sheet().writeButton), "已写入 5 项. 新设置在设备重新上电后生效");
    // Until the restart the device answers with the old values; the rows say so.
    const std::size_t baudRow = 0;
    EXPECT_EQ(bench.sheet().cellText(baudRow, 3), "已写入, 上电后生效");

    ASSERT_TRUE(bench.sim().powerCycle());
    EXPECT_EQ(bench.run(bench.sheet().checkButton, 20000), "核对完成: 5 项全部一致");
    EXPECT_EQ(bench.sheet().cellText(baudRow, 1), "19200");
    const auto held = bench.sim().dump();
    ASSERT_TRUE(held);
    const std::map<std::uint16_t, std::uint16_t> expected{{60, 0}, {61, 19200}, {21, 2},
                                                          {11, 1}, {51, 1},     {50, 0xFFFB}};
    for (const auto& [address, value] : expected)
        EXPECT_EQ(held->inForce.at(address), value) << "register " << address;

    // The other direction: the sheet's file applies with qm571ctl, unchanged.
    const QString saved = dir.filePath("sheet.profile");
    ASSERT_TRUE(bench.sheet().saveProfile(saved));
    ASSERT_TRUE(bench.sim().powerCycle());
    int code = -1;
    bench.ctl({"apply", saved, "--enter-wait", "5"}, code);
    EXPECT_EQ(code, 0);
}

// A write outside settings mode stops at the first refusal with the message
// and the offer of the waiting enter; nothing further is sent. Taking the
// offer and powering the device up writes the rest.
TEST(SheetOnSimulator, RefusedWriteStopsAndOffersTheWaitingEnter) {
    QTemporaryDir dir;
    SheetBench bench({"--settings-window", "1500"});
    ASSERT_EQ(bench.problem(), "");
    const QString path = dir.filePath("p.profile");
    writeFile(path, "[slave]\nparity = odd\n[master2]\nparity = even\n");
    ASSERT_TRUE(bench.sheet().openProfile(path));
    QTest::qWait(1600);  // the settings window after power-up has passed

    const qsizetype before = bench.log().size();
    const QString status = bench.run(bench.sheet().writeButton);
    EXPECT_TRUE(status.contains("设备拒绝写入 (异常 04)")) << status.toStdString();
    EXPECT_TRUE(status.startsWith("已写入 0 项, 2 项未写入 (从机口 校验:")) << status.toStdString();
    EXPECT_EQ(SheetBench::count(bench.log().mid(before), "发送: "), 1)
        << "nothing sent after the refusal";
    ASSERT_TRUE(bench.sheet().enterButton->isVisible());

    bench.sheet().enterButton->click();
    EXPECT_TRUE(bench.w().WaitingEnter());
    ASSERT_TRUE(bench.sim().powerCycle());
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return bench.sheet().statusLabel->text().startsWith("已写入 2 项"); }, 10000))
        << bench.sheet().statusLabel->text().toStdString();
    const auto held = bench.sim().dump();
    ASSERT_TRUE(held);
    EXPECT_EQ(held->pending.at(20), 1);
    EXPECT_EQ(held->pending.at(22), 2);
}

// The main window writes master port 1's parity and gap time; the device
// holds them pending and answers with the old values. The sheet's read shows
// them pending with the new values in 配置, its write sends them again, and
// after the restart every value checks, the window's among them.
TEST(SheetOnSimulator, MainWindowWritesSurviveTheSheetsWrite) {
    SheetBench bench({"--settings-window", "600000"});
    ASSERT_EQ(bench.problem(), "");
    frmMain& w = bench.w();
    UnitSheet& s = bench.sheet();
    EXPECT_EQ(bench.run(s.readButton), "已读取 17 项, 已填入配置");  // the unit is known
    ASSERT_TRUE(bench.answered(w.Command12));                        // 进入设置
    w.CHn->setCurrentIndex(1);
    w.usart_PS->setCurrentIndex(2);
    ASSERT_TRUE(bench.answered(w.Command60));
    w.OverTimer->setText("8");
    ASSERT_TRUE(bench.answered(w.Command21));

    EXPECT_EQ(bench.run(s.readButton),
              "已读取 17 项; 主窗口已写入 2 项, 设备重新上电后生效 (已填入配置)");
    std::size_t parity = 0;
    while (s.engine().model().row(parity).parameter->name != "master1.parity") ++parity;
    EXPECT_EQ(s.cellText(parity, 1), "NONE");
    EXPECT_EQ(s.cellText(parity, 2), "EVEN");
    EXPECT_TRUE(s.cellText(parity, 3).startsWith("已写入, 上电后生效"));

    EXPECT_EQ(bench.run(s.writeButton), "已写入 17 项. 新设置在设备重新上电后生效");
    ASSERT_TRUE(bench.sim().powerCycle());
    EXPECT_EQ(bench.run(s.checkButton, 20000), "核对完成: 17 项全部一致");
    const auto held = bench.sim().dump();
    ASSERT_TRUE(held);
    const auto address = [](const char* name) {
        return qm571::params::FindParameter(name)->address;
    };
    EXPECT_EQ(held->inForce.at(address("master1.parity")), 2);
    EXPECT_EQ(held->inForce.at(address("master1.gap_time")), 8);
}

// The simulator's next unit on the same adapter, the port never closed: the
// window's write to the first unit is not the second's, 配置 keeps only the
// profile opened, and the sheet's write sends nothing else.
TEST(SheetOnSimulator, UnitSwappedUnderTheOpenPortGetsOnlyItsProfile) {
    QTemporaryDir dir;
    SheetBench bench({"--settings-window", "600000"});
    ASSERT_EQ(bench.problem(), "");
    frmMain& w = bench.w();
    UnitSheet& s = bench.sheet();
    EXPECT_EQ(bench.run(s.readButton), "已读取 17 项, 已填入配置");
    const auto first = s.engine().hardwareId();
    ASSERT_TRUE(first);
    ASSERT_TRUE(bench.answered(w.Command12));
    w.CHn->setCurrentIndex(2);
    w.usart_PS->setCurrentIndex(2);
    ASSERT_TRUE(bench.answered(w.Command60));  // 主口2 校验 EVEN, to the first unit

    ASSERT_TRUE(bench.sim().command("new-unit", "new unit"));
    ASSERT_TRUE(bench.sim().command("power-on", "power-on command"));
    const QString path = dir.filePath("odd.profile");
    writeFile(path, "[master1]\nparity = odd\n");
    ASSERT_TRUE(s.openProfile(path));
    const QString status = bench.run(s.readButton);
    const auto second = s.engine().hardwareId();
    ASSERT_TRUE(second);
    ASSERT_NE(*second, *first) << "the simulator drew the same id again";
    const QString another = QString("另一台设备: 硬件ID %1 (之前 %2)").arg(*second).arg(*first);
    EXPECT_EQ(status.toStdString(), (another + "; 已读取 17 项").toStdString());
    EXPECT_TRUE(s.windowTitle().contains(another)) << s.windowTitle().toStdString();

    ASSERT_TRUE(bench.answered(w.Command12));
    EXPECT_EQ(bench.run(s.writeButton), "已写入 1 项. 新设置在设备重新上电后生效");
    const auto held = bench.sim().dump();
    ASSERT_TRUE(held);
    EXPECT_EQ(held->pending, (std::map<std::uint16_t, std::uint16_t>{{21, 1}}));
}

// A bad profile line is shown with its file and line, in the window's
// language; nothing is loaded.
TEST(SheetOnSimulator, BadProfileLineLoadsNothing) {
    QTemporaryDir dir;
    SheetBench bench({});
    ASSERT_EQ(bench.problem(), "");
    const QString good = dir.filePath("good.profile");
    writeFile(good, "[slave]\nbaud = 9600\n");
    ASSERT_TRUE(bench.sheet().openProfile(good));
    const QString bad = dir.filePath("bad.profile");
    writeFile(bad, "[slave]\nparity = odd\nbaud = 57600\n");
    EXPECT_FALSE(bench.sheet().openProfile(bad));
    ASSERT_FALSE(bench.messages().boxes.empty());
    EXPECT_TRUE(bench.messages().lastText().contains(
        bad + "\n第 3 行: 从机口 波特率 (slave.baud): 不能设置 57600"))
        << bench.messages().lastText().toStdString();
    EXPECT_EQ(bench.sheet().cellText(0, 2), "9600");
    EXPECT_EQ(bench.sheet().cellText(2, 2), "") << "the parity of the bad file was not loaded";
}

// Closing the main window during a run ends the run between two frames, takes
// the port back and closes it; the sheet goes with the window.
TEST(SheetOnSimulator, ClosingTheWindowEndsARunCleanly) {
    // Slow answers keep the read going well past its first answer: at the
    // simulator's 5 ms the whole read could end before the window has shown
    // that answer.
    SheetBench bench({"--turnaround", "300"});
    ASSERT_EQ(bench.problem(), "");
    bench.sheet().readButton->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return bench.log().contains("接收: "); }, 5000));
    ASSERT_NE(bench.sheet().engine().running(), UnitSheetEngine::Run::None);
    bench.w().close();
    EXPECT_EQ(bench.w().unitSheet(), nullptr);
    EXPECT_EQ(bench.w().comm(), nullptr) << "the port object is released at unload";
    // The simulator's line is free again: qm571ctl can open it at once.
    int code = -1;
    bench.ctl({"get", "slave.baud"}, code);
    EXPECT_EQ(code, 0);
}

// Cancel during a read whose answers come 300 ms after each request, and the
// window's "读取" of the mode clicked the moment the window has its port
// back: the window shows the unit's own answer to it (the same as a second
// click's), not the late answer to the sheet's request, and drops no reply
// with a bad CRC.
TEST(SheetOnSimulator, WindowRequestRightAfterACancelledReadGetsItsOwnAnswer) {
    SheetBench bench({"--turnaround", "300"});
    ASSERT_EQ(bench.problem(), "");
    frmMain& w = bench.w();
    QLoggingCategory::setFilterRules(QStringLiteral("qm571.ui.debug=true"));
    const LogCapture dropped("qm571.ui", QtDebugMsg);
    bench.sheet().readButton->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return bench.log().contains("接收: "); }, 5000));
    ASSERT_EQ(bench.sheet().engine().running(), UnitSheetEngine::Run::Read);
    bench.sheet().cancelButton->click();
    // The next request went out with the first answer: its answer is due.
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.Command25->isEnabled(); }, 5000));
    // The reply to the click that follows, once the window has logged it.
    const auto ask = [&] {
        const qsizetype before = bench.log().size();
        w.Command25->click();
        QString reply;
        const bool shown = QTest::qWaitFor(
            [&] {
                const QStringList added = bench.log().mid(before);
                const qsizetype at = added.indexOf("接收: ");
                if (at >= 0 && at + 1 < added.size()) reply = added[at + 1];
                return !reply.isEmpty();
            },
            3000);
        return shown ? reply : QStringLiteral("(no reply shown)");
    };
    const QString first = ask();
    EXPECT_TRUE(first.startsWith("00 03 02 ")) << first.toStdString();
    EXPECT_EQ(first.toStdString(), ask().toStdString()) << bench.sim().log();
    EXPECT_EQ(dropped.containing("bad CRC").join('\n').toStdString(), "");
    EXPECT_EQ(bench.sheet().engine().running(), UnitSheetEngine::Run::None);
}

// "连续配置…" in the real window on the simulator, the run on its own thread
// over the lent port: two units, the second of which loses its baud rate at
// its restart; the technician's steps are played on the simulator's
// standard input as the big text asks for them. Stop ends the batch.
TEST(SheetOnSimulator, BatchOfTwoUnitsFromTheSheet) {
    QTemporaryDir dir;
    SheetBench bench({});
    ASSERT_EQ(bench.problem(), "");
    SimProcess& sim = bench.sim();
    UnitSheet& s = bench.sheet();
    const QString profile = dir.filePath("line.profile");
    writeFile(profile, "[master1]\nbaud = 19200\nparity = even\n");
    ASSERT_TRUE(s.openProfile(profile));
    const QString report = dir.filePath("units.csv");
    s.chooseReport = [&](const QString&, const QString&) { return report; };
    const auto shows = [&](const QString& big) {
        const bool ok = QTest::qWaitFor([&] { return s.batchBig->text() == big; }, 15000);
        EXPECT_TRUE(ok) << "waited for " << big.toStdString() << ", shows "
                        << s.batchBig->text().toStdString() << "\n"
                        << sim.log();
        return ok;
    };
    const auto powerCycle = [&] {
        ASSERT_TRUE(sim.command("power-off", "power-off"));
        ASSERT_TRUE(sim.command("power-on", "power-up"));
    };

    ASSERT_TRUE(sim.command("power-off", "power-off"));
    s.batchButton->click();
    ASSERT_EQ(s.engine().running(), UnitSheetEngine::Run::Batch);
    EXPECT_FALSE(bench.w().Command7->isEnabled()) << "the window's requests wait for the batch";
    ASSERT_TRUE(shows("等待设备"));
    ASSERT_TRUE(sim.command("power-on", "power-up"));
    ASSERT_TRUE(shows("请断电后再上电"));
    powerCycle();
    ASSERT_TRUE(shows("合格"));
    EXPECT_EQ(s.batchCount->text(), "已配置 1 台: 1 台合格, 0 台失败");

    ASSERT_TRUE(sim.command("power-off", "power-off"));
    ASSERT_TRUE(shows("等待设备"));
    ASSERT_TRUE(sim.command("new-unit", "new unit"));
    ASSERT_TRUE(sim.command("unit-fault lose-write 63", "fault"));
    ASSERT_TRUE(sim.command("power-on", "power-up"));
    ASSERT_TRUE(shows("请断电后再上电"));
    powerCycle();
    ASSERT_TRUE(shows("失败"));
    EXPECT_EQ(s.batchDetail->text(),
              "第 2 台: 失败 (重启后读回的值不同): 主口1 波特率\n请断电并接上下一台");
    EXPECT_EQ(s.batchCount->text(), "已配置 2 台: 1 台合格, 1 台失败");
    // The table beside the panel shows this unit as read back, not the
    // first unit's value marked verified.
    std::size_t baud = 0;
    while (s.engine().model().row(baud).parameter->name != "master1.baud") ++baud;
    EXPECT_EQ(s.cellText(baud, 1).toStdString(), "9600");
    EXPECT_EQ(s.cellText(baud, 3).toStdString(), "不同");

    s.stopButton->click();
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return s.engine().running() == UnitSheetEngine::Run::None; }, 10000));
    EXPECT_EQ(s.batchBig->text(), "已停止");
    EXPECT_TRUE(bench.w().Command7->isEnabled()) << "the port is the window's again";
    EXPECT_GE(bench.log().count("发送: "), 10) << "the batch's frames are in the monitor log";

    const QStringList rows = readFile(report).split("\r\n", Qt::SkipEmptyParts);
    ASSERT_EQ(rows.size(), 3) << rows.join("\n").toStdString();
    EXPECT_EQ(rows[0], "seq,time,port,hardware_id,result,differs,master1.baud,master1.parity");
    EXPECT_EQ(rows[1].section(',', 4), "ok,,19200,even");
    EXPECT_EQ(rows[2].section(',', 4), "differs,master1.baud,9600,even");
    EXPECT_EQ(rows[1].section(',', 2, 2), "COM1");
}

// The sheet and qm571ctl record into one journal (the default one, the
// test's own): read back by the unit's hardware id, both front ends' writes,
// each with its value before and after where it was read.
TEST(SheetOnSimulator, SheetAndQm571ctlShareOneJournalReadBackByUnit) {
    SheetBench bench({"--settings-window", "600000"});
    ASSERT_EQ(bench.problem(), "");
    bench.run(bench.sheet().readButton);
    ASSERT_TRUE(bench.sheet().editConfig(0, "19200"));  // slave.baud
    bench.w().Command12->click();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const auto d = bench.sim().dump();
            return d && d->settingsMode;
        },
        5000));
    bench.run(bench.sheet().writeButton);
    int code = -1;
    bench.ctl({"set", "master1.parity=even"}, code);
    ASSERT_EQ(code, 0);
    const QString out = bench.ctl({"journal", "--unit", "23063"}, code);
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(out.contains(
        QString::fromUtf8("\tsheet\tCOM1 (") + QString::fromStdString(bench.sim().ptyPath()) +
        QString::fromUtf8(")\t23063\tslave.baud\t9600 \u2192 19200\twritten\n")))
        << out.toStdString();
    EXPECT_TRUE(
        out.contains(QString::fromUtf8("\tcli\t") + QString::fromStdString(bench.sim().ptyPath()) +
                     QString::fromUtf8("\t23063\tmaster1.parity\t- \u2192 even\twritten\n")))
        << out.toStdString();
    bench.ctl({"journal", "--verify"}, code);
    EXPECT_EQ(code, 0);
}
