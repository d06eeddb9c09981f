// The unit sheet's profile files: a save the disk cannot take keeps the old
// profile and says which file and why, in the window's language; an open of
// anything that is no small regular file is refused at once, without
// waiting on it or reading it whole.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>

#include "file_helpers.h"
#include "protocol/parameters.h"
#include "small_disk.h"
#include "ui/language.h"
#include "ui/unit_sheet.h"
#include "ui_fixture.h"

using namespace qm571;

namespace {

// The sheet's row of slave.parity: the settable parameters in table order.
std::size_t ParityRow() {
    std::size_t i = 0;
    for (const qm571::params::Parameter& p : qm571::params::AllParameters()) {
        if (p.name == "slave.parity") break;
        ++i;
    }
    return i;
}

TEST(SheetFiles, SaveOnAFullDiskKeepsTheOldProfileAndSaysWhyInEitherLanguage) {
    QTemporaryDir dir;
    const SmallDisk disk(dir.filePath("disk").toStdString());
    if (!disk.mounted()) GTEST_SKIP() << disk.error();
    const QString folder = QString::fromStdString(disk.path());
    const QString path = folder + "/unit.profile";
    const QByteArray old = "# the old profile\n[slave]\nbaud = 19200\n";
    PutFile(path, old);
    disk.fill();
    struct Case {
        UiLanguage language;
        const char* says;
    };
    for (const Case& c : {Case{UiLanguage::Chinese, "无法保存 %1: 磁盘空间不足; 原文件未改动"},
                          Case{UiLanguage::English,
                               "Cannot save %1: no space left on the device; the old file is "
                               "left as it was"}}) {
        SCOPED_TRACE(c.says);
        UiTranslation translation(c.language);
        ASSERT_TRUE(translation.ok());
        SheetHarness h;
        UnitSheet& s = h.open();
        s.readButton->click();  // every row filled in: more than the disk has left
        const QString says = QString::fromUtf8(c.says).arg(path);
        EXPECT_FALSE(s.saveProfile(path));
        EXPECT_EQ(s.statusLabel->text(), says);
        EXPECT_EQ(h.harness.messages.lastText(), says);
        EXPECT_EQ(FileContents(path), old);
        EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden),
                  (QStringList{"fill", "unit.profile"}));
    }
}

// A batch whose report the disk cannot take: the report stays as it was,
// and the window names the file and the cause in its own language (not the
// system's English).
TEST(SheetFiles, BatchReportOnAFullDiskSaysWhyInTheWindowsLanguage) {
    namespace batch = qm571::batch;
    QTemporaryDir dir;
    const SmallDisk disk(dir.filePath("disk").toStdString());
    if (!disk.mounted()) GTEST_SKIP() << disk.error();
    const QString report = QString::fromStdString(disk.path()) + "/units.csv";
    // The report ends on a page boundary, so the next row needs a page the
    // full disk does not have.
    QByteArray old = "seq,time,port,hardware_id,result,differs,slave.parity\r\n1,t,COM1,1,ok,";
    old += QByteArray(4096 - old.size() - 6, 'x') + ",odd\r\n";
    ASSERT_EQ(old.size(), 4096);
    PutFile(report, old);
    disk.fill();

    SheetHarness h;
    UnitSheet& s = h.open();
    ASSERT_TRUE(s.editConfig(ParityRow(), "ODD"));
    s.chooseReport = [&](const QString&, const QString&) { return report; };
    bool cycled = false;  // the technician's power cycle, once
    QObject::connect(&s.engine(), &UnitSheetEngine::batchChanged, &s, [&] {
        const UnitSheetEngine::BatchStatus& b = s.engine().batchStatus();
        if (b.state == batch::State::WaitingForRestart &&
            s.engine().running() == UnitSheetEngine::Run::Batch && !cycled) {
            cycled = true;
            h.device.powerOff();
            h.line.advance(std::chrono::milliseconds(300));
            h.device.powerUp(h.line.now());
        }
    });
    h.device.powerUp(h.line.now());
    s.batchButton->click();

    EXPECT_EQ(s.engine().running(), UnitSheetEngine::Run::None);
    const QString why =
        QStringLiteral("无法写入报告, 第 2 台未记录, 连续配置已停止: %1: 磁盘空间不足").arg(report);
    EXPECT_TRUE(s.statusLabel->text().endsWith(why)) << s.statusLabel->text().toStdString();
    EXPECT_EQ(h.harness.messages.lastText(), why);
    EXPECT_EQ(FileContents(report), old);
}

// A profile with faults is refused whole, each fault said by its line in the
// window's language: the parameter by its caption and file name, and the
// values it takes as the window shows them.
TEST(SheetFiles, ProfileErrorsAreSaidInTheWindowsLanguage) {
    QTemporaryDir dir;
    const QString bad = dir.filePath("bad.profile");
    PutFile(bad,
            "[slave]\nbaud = 12345\nparity = odd\nparity = even\nhardware_id = 3\n"
            "[master1]\nstop = 1\ngap_time = 70000\n[nowhere]\nbaud = 1\n[device]\n"
            "mode = fast\nwhat\n");
    struct Case {
        UiLanguage language;
        QStringList lines;
    };
    const Case cases[] = {
        {UiLanguage::Chinese,
         {"第 2 行: 从机口 波特率 (slave.baud): 不接受 \"12345\"; 可选: 1200, 2400, 4800, 9600, "
          "19200, 38400, 43000, 56000, 115200, 128000, 230400, 256000, 460800, 500000, 512000, "
          "600000, 750000, 921600, 1000000, 1500000, 2000000",
          "第 4 行: 从机口 校验 (slave.parity) 设置了两次 (第一次在第 3 行)",
          "第 5 行: [slave] 中没有键 \"hardware_id\"; 可用的键: baud, stop_bits, parity, "
          "byte_length, gap_time",
          "第 7 行: [master1] 中没有键 \"stop\"; 可用的键: baud, stop_bits, parity, byte_length, "
          "gap_time",
          "第 8 行: 主口1 有数据溢出时间 (master1.gap_time): 不接受 \"70000\"; 可选: 0 到 65535 "
          "之间的整数",
          "第 9 行: 未知的段 \"nowhere\"; 可用的段: [slave], [master1], [master2], [device]",
          "第 12 行: 模式 (device.mode): 不接受 \"fast\"; 可选: 边收边发, 收完再发",
          "第 13 行: 无法识别的行 \"what\"; 应为 [段], 键 = 值 或 # 注释"}},
        {UiLanguage::English,
         {"line 2: Slave port Baud rate (slave.baud): \"12345\" is not accepted; accepted: "
          "1200, 2400, 4800, 9600, 19200, 38400, 43000, 56000, 115200, 128000, 230400, 256000, "
          "460800, 500000, 512000, 600000, 750000, 921600, 1000000, 1500000, 2000000",
          "line 4: Slave port Parity (slave.parity) is set twice (first on line 3)",
          "line 5: no key \"hardware_id\" in [slave]; keys: baud, stop_bits, parity, "
          "byte_length, gap_time",
          "line 7: no key \"stop\" in [master1]; keys: baud, stop_bits, parity, byte_length, "
          "gap_time",
          "line 8: Master 1 Gap (byte times) (master1.gap_time): \"70000\" is not accepted; "
          "accepted: a whole number from 0 to 65535",
          "line 9: unknown section \"nowhere\"; sections: [slave], [master1], [master2], "
          "[device]",
          "line 12: Mode (device.mode): \"fast\" is not accepted; accepted: Stream, Buffer",
          "line 13: malformed line \"what\"; expected [section], key = value or a # comment"}},
    };
    for (const Case& c : cases) {
        UiTranslation translation(c.language);
        ASSERT_TRUE(translation.ok());
        SheetHarness h;
        UnitSheet& s = h.open();
        EXPECT_FALSE(s.openProfile(bad));
        const QStringList box = h.harness.messages.lastText().split('\n');
        ASSERT_EQ(box.size(), c.lines.size() + 2) << box.join('\n').toStdString();
        EXPECT_EQ(box[1], bad);
        EXPECT_EQ(box.mid(2), c.lines);
        EXPECT_TRUE(s.statusLabel->text().endsWith("bad.profile: " + c.lines.front()))
            << s.statusLabel->text().toStdString();
    }
}

// A FIFO nobody writes to, an endless device, a 300 MB sparse file and a
// profile over 1 MiB: each is refused with its file and cause, and the
// profile already open stays.
TEST(SheetFiles, OpenRefusesWhatIsNoProfileWithoutWaitingOrReadingItWhole) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root (mknod)";
    QTemporaryDir dir;
    const QString fifo = dir.filePath("fifo.profile");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString zero = dir.filePath("zero.profile");  // a private /dev/zero
    ASSERT_EQ(::mknod(QFile::encodeName(zero).constData(), S_IFCHR | 0666, makedev(1, 5)), 0);
    const QString sparse = dir.filePath("sparse.profile");
    {
        QFile f(sparse);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_TRUE(f.resize(300LL * 1024 * 1024));
    }
    const QString big = dir.filePath("big.profile");
    PutFile(big, "[slave]\nparity = even\n" + QByteArray(2 * 1024 * 1024, '#') + "\n");
    const QString good = dir.filePath("good.profile");
    PutFile(good, "[slave]\nparity = odd\n");

    SheetHarness h;
    UnitSheet& s = h.open();
    ASSERT_TRUE(s.openProfile(good));
    const std::size_t parity = ParityRow();
    ASSERT_EQ(s.cellText(parity, 2), "ODD");
    struct Case {
        QString path;
        const char* cause;
    };
    const Case cases[] = {
        {fifo, "不是普通文件 (管道, 设备或文件夹)"},
        {zero, "不是普通文件 (管道, 设备或文件夹)"},
        {sparse, "文件大于 1 MiB"},
        {big, "文件大于 1 MiB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        EXPECT_FALSE(s.openProfile(c.path));
        const QString says =
            QStringLiteral("无法读取 %1: %2").arg(c.path, QString::fromUtf8(c.cause));
        EXPECT_EQ(s.statusLabel->text(), says);
        EXPECT_EQ(h.harness.messages.lastText(), says);
        EXPECT_EQ(s.cellText(parity, 2), "ODD");
    }
}

// A file's name is outside text too: the status line shows its controls
// escaped and never takes it for markup.
TEST(SheetFiles, AFileNameWithControlsIsShownEscapedAndAsPlainText) {
    QTemporaryDir dir;
    const QString named = dir.filePath(QStringLiteral("x\x1b[2J\r<b>y.profile"));
    PutFile(named, "[slave]\nparity = sideways\n");
    SheetHarness h;
    UnitSheet& s = h.open();
    EXPECT_FALSE(s.openProfile(named));
    const QString says = s.statusLabel->text();
    EXPECT_EQ(s.statusLabel->textFormat(), Qt::PlainText);
    EXPECT_TRUE(says.contains(QStringLiteral("x\\e[2J\\r<b>y.profile"))) << says.toStdString();
    for (const QChar c : says)
        EXPECT_FALSE(c.unicode() < 0x20 && c != QLatin1Char('\n')) << says.toStdString();
}

}  // namespace
