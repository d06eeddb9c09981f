#include <gtest/gtest.h>
#include <sys/mount.h>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <cerrno>
#include <cstring>
#include <functional>
#include <optional>

#include "journal/journal.h"
#include "protocol/codec.h"
#include "serial/ccomm.h"
#include "serial/link.h"
#include "small_disk.h"
#include "ui/frmmain.h"
#include "ui/language.h"
#include "ui/settings_store.h"
#include "ui_fixture.h"

using namespace qm571;

namespace {

const std::vector<std::uint8_t> kEnterSettings{0x00, 0x06, 0x00, 0x00, 0x00, 0x01, 0x49, 0xDB};

TEST(WindowLoad, NoPortsWarnsOnceAndOpenDoesNothing) {
    WindowHarness h(std::set<int>{});
    frmMain& w = h.load();
    ASSERT_EQ(h.messages.boxes.size(), 1u);
    EXPECT_EQ(h.messages.boxes[0].text, "未发现串口!");
    EXPECT_EQ(h.messages.boxes[0].title, "警告");
    EXPECT_EQ(h.messages.boxes[0].icon, MsgIcon::Information);
    EXPECT_EQ(w.ComboPort->count(), 0);
    EXPECT_FALSE(w.cmdClosePort->isEnabled());
    h.sio.clearCalls();
    h.click("cmdOpenPort");
    EXPECT_TRUE(h.sio.calls.empty());
}

TEST(WindowLoad, ListsOpenablePortsAndRestoresRememberedEntry) {
    struct Row {
        const char* stored;
        int expectedIndex;
    };
    // Three ports listed; a stored 1-based position selects its entry, anything
    // else selects none and never fails the load.
    for (Row r : {Row{"2", 1}, Row{"0", -1}, Row{"4", -1}, Row{"-1", -1}, Row{"abc", -1},
                  Row{"1", 0}, Row{nullptr, -1}}) {
        WindowHarness h({3, 12, 40});
        if (r.stored) h.rememberPort(QString::fromLatin1(r.stored));
        frmMain& w = h.load();
        ASSERT_EQ(w.ComboPort->count(), 3);
        EXPECT_EQ(w.ComboPort->itemText(0), "COM3");
        EXPECT_EQ(w.ComboPort->itemText(1), "COM12");
        EXPECT_EQ(w.ComboPort->currentIndex(), r.expectedIndex) << (r.stored ? r.stored : "(none)");
        EXPECT_TRUE(h.messages.boxes.empty());
    }
}

TEST(WindowPort, OpenCloseSetButtonsAndRememberThePosition) {
    WindowHarness h({3, 12});
    frmMain& w = h.load();
    EXPECT_TRUE(w.ComboPort->isEnabled());
    EXPECT_TRUE(w.cmdOpenPort->isEnabled());
    EXPECT_FALSE(w.cmdClosePort->isEnabled());

    w.ComboPort->setCurrentIndex(1);
    h.sio.clearCalls();
    h.click("cmdOpenPort");
    EXPECT_EQ(h.sio.calls.front(), "sio_open(12)");
    EXPECT_EQ(h.sio.calls.at(1), "sio_ioctl(12,12,7)");  // 9600 8N2
    EXPECT_TRUE(w.comm()->PortOpen());
    EXPECT_FALSE(w.ComboPort->isEnabled());
    EXPECT_FALSE(w.cmdOpenPort->isEnabled());
    EXPECT_TRUE(w.cmdClosePort->isEnabled());
    EXPECT_FALSE(w.Command1->isEnabled());
    EXPECT_EQ(h.rememberedPort(), "2");

    h.click("cmdClosePort");
    EXPECT_FALSE(w.comm()->PortOpen());
    EXPECT_TRUE(w.cmdOpenPort->isEnabled());
    EXPECT_FALSE(w.cmdClosePort->isEnabled());
    EXPECT_TRUE(w.Command1->isEnabled());
}

// A failed open shows no box, as ever, but the log says which port, where it
// leads and why, in the window's language.
TEST(WindowPort, FailedOpenLogsOneLineButShowsNoBox) {
    struct Row {
        const char* what;
        const char* failing;  // the library call that fails
        const char* cause;    // what the library says, "" for nothing
        bool english;
        QString line;
    };
    const Row rows[] = {
        {"settings refused", "sio_ioctl", "", false,
         "串口打开失败: COM5 (rfc2217://unit:4000): 原因不明"},
        {"server refuses", "sio_open", "Connection refused", false,
         "串口打开失败: COM5 (rfc2217://unit:4000): Connection refused"},
        {"server refuses", "sio_open", "Connection refused", true,
         "Could not open the serial port: COM5 (rfc2217://unit:4000): Connection refused"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        std::optional<UiTranslation> english;
        if (r.english) english.emplace(UiLanguage::English);
        WindowHarness h({5});
        h.customize = [](FormServices& s) {
            s.devicePath = [](int n) { return QStringLiteral("rfc2217://unit:%1").arg(n * 800); };
        };
        frmMain& w = h.load();
        w.ComboPort->setCurrentIndex(0);
        h.sio.results[r.failing] = r.failing == std::string("sio_open") ? -2 : -7;
        if (*r.cause) h.sio.errors[5] = r.cause;
        h.click("cmdOpenPort");
        EXPECT_FALSE(w.comm()->PortOpen());
        EXPECT_TRUE(h.messages.boxes.empty());
        EXPECT_EQ(h.newLogLines(), QStringList{r.line});
        EXPECT_TRUE(w.cmdOpenPort->isEnabled());
        EXPECT_FALSE(w.cmdClosePort->isEnabled());
        EXPECT_FALSE(w.Command1->isEnabled());
        EXPECT_EQ(h.rememberedPort(), "1");
    }
}

// The line under the open port goes away (adapter pulled, simulator or
// device server gone): one log line with the port and the cause, the port
// shown closed, and a request then gets "串口未打开!" instead of a frame
// logged as sent into nothing.
TEST(WindowPort, LostPortIsLoggedOnceAndShownClosed) {
    for (const bool english : {false, true}) {
        SCOPED_TRACE(english ? "English" : "Chinese");
        std::optional<UiTranslation> translation;
        if (english) translation.emplace(UiLanguage::English);
        WindowHarness h({1});
        h.customize = [](FormServices& s) {
            s.devicePath = [](int) { return QStringLiteral("/dev/pts/9"); };
        };
        ASSERT_TRUE(h.loadAndOpen());
        frmMain& w = h.window();
        const QString line = english
                                 ? "Serial port disconnected: COM1 (/dev/pts/9): Input/output error"
                                 : "串口已断开: COM1 (/dev/pts/9): Input/output error";
        h.sio.lose(1, "Input/output error");
        h.sio.lose(1, "Input/output error");
        EXPECT_EQ(h.newLogLines(), QStringList{line});
        EXPECT_EQ(w.PortLostCause(), "Input/output error");
        EXPECT_FALSE(w.comm()->PortOpen());
        EXPECT_TRUE(w.ComboPort->isEnabled());
        EXPECT_TRUE(w.cmdOpenPort->isEnabled());
        EXPECT_FALSE(w.cmdClosePort->isEnabled());
        EXPECT_TRUE(w.Command1->isEnabled());

        h.sio.tx.clear();
        w.CHn->setCurrentIndex(0);
        for (const char* request : {"Command12", "Command7"}) {
            h.messages.boxes.clear();
            h.click(QString::fromLatin1(request));
            ASSERT_EQ(h.messages.boxes.size(), 1u) << request;
            EXPECT_EQ(h.messages.boxes[0].text,
                      english ? "The serial port is not open!" : "串口未打开!");
        }
        EXPECT_EQ(h.newLogLines(), QStringList{line}) << "nothing logged as sent";
        EXPECT_TRUE(h.sio.tx.empty());

        // The device comes back: it opens again, and a second loss is told again.
        h.click("cmdOpenPort");
        ASSERT_TRUE(w.comm()->PortOpen());
        EXPECT_TRUE(w.PortLostCause().isEmpty());
        h.sio.lose(1, "Input/output error");
        EXPECT_EQ(h.newLogLines(), (QStringList{line, line}));
    }
}

// A lost port's cause, in the window's language where the link knows it: a
// pseudo-terminal whose other end closed, a device that left the system, a
// device server that closed the connection; the library's own words
// otherwise.
TEST(WindowPort, ALostPortsCauseIsSaidInTheWindowsLanguage) {
    struct Row {
        const char* path;
        std::string why;
        const char* chinese;
        const char* english;
    };
    const Row rows[] = {
        {"/dev/pts/9", kLineHungUp, "线路已挂断 (另一端已关闭)",
         "the line hung up (its other end is gone)"},
        {"/dev/ttyUSB0", kDeviceGone, "设备已不在 (已拔出)", "the device is gone (unplugged)"},
        {"rfc2217://cabinet-7:4001", "the server closed the connection", "设备服务器关闭了连接",
         "the device server closed the connection"},
        {"socket://cabinet-7:4002", "Connection timed out",
         "与设备服务器的连接已断开: Connection timed out",
         "the connection to the device server ended: Connection timed out"},
        {"/dev/ttyS4", "", "原因不明", "cause unknown"},
    };
    for (const bool english : {false, true}) {
        std::optional<UiTranslation> translation;
        if (english) translation.emplace(UiLanguage::English);
        for (const Row& r : rows) {
            SCOPED_TRACE(r.path);
            WindowHarness h({1});
            h.customize = [&r](FormServices& s) {
                s.devicePath = [&r](int) { return QString::fromLatin1(r.path); };
            };
            ASSERT_TRUE(h.loadAndOpen());
            h.sio.lose(1, r.why);
            const QString cause = QString::fromUtf8(english ? r.english : r.chinese);
            EXPECT_EQ(h.window().PortLostCause(), cause);
            EXPECT_EQ(
                h.newLogLines(),
                QStringList{(english ? QStringLiteral("Serial port disconnected: COM1 (%1): %2")
                                     : QStringLiteral("串口已断开: COM1 (%1): %2"))
                                .arg(QString::fromLatin1(r.path), cause)});
        }
    }
}

// Settings-store problems that would otherwise show only as a port that
// never opens, or none listed, are named in the log at start.
TEST(WindowLoad, SettingsProblemsAreNamedAtStart) {
    {
        WindowHarness h({1});
        const QString store = h.settingsDir.filePath("qm571-config/qm571-config.conf");
        {
            QSettings s(QStringLiteral("qm571-config"), QStringLiteral("qm571-config"));
            ASSERT_EQ(s.fileName(), store);
            s.setValue("Ports/COM3", "rfc2217://:4000");
            s.setValue("Ports/COM4", "socket://unit:99999");
            s.setValue("Ports/COM5", "socket://unit:4000");
            s.setValue("Ports/COM6", "/dev/ttyUSB0");
        }
        h.load();
        EXPECT_EQ(h.newLogLines(),
                  (QStringList{"设置文件 " + store +
                                   " 中 [Ports] 的 COM3=rfc2217://:4000 不是有效的地址 (主机:端口, "
                                   "端口 1 到 65535), 此串口无法打开",
                               "设置文件 " + store +
                                   " 中 [Ports] 的 COM4=socket://unit:99999 不是有效的地址 "
                                   "(主机:端口, 端口 1 到 65535), 此串口无法打开"}));
    }
    {
        // The store's place is taken by a folder: unreadable even for root.
        WindowHarness h(std::set<int>{});
        const QString store = h.settingsDir.filePath("qm571-config/qm571-config.conf");
        ASSERT_TRUE(QDir().mkpath(store));
        UiTranslation english(UiLanguage::English);
        h.load();
        EXPECT_EQ(h.newLogLines(), QStringList{"Cannot read the settings file " + store});
        EXPECT_EQ(h.messages.lastText(), "No serial port found!");
    }
    {
        WindowHarness h({1});
        h.load();
        EXPECT_TRUE(h.newLogLines().isEmpty()) << "no store yet is no problem";
    }
}

struct OpenWindow : ::testing::Test {
    WindowHarness h;
    frmMain* w = nullptr;
    void SetUp() override {
        ASSERT_TRUE(h.loadAndOpen());
        w = &h.window();
    }
};

TEST_F(OpenWindow, EnterSettingsSendsTheFrameAndLogsTwoLines) {
    w->PendingReply = 51;
    h.click("Command12");
    EXPECT_EQ(h.sio.tx[1], kEnterSettings);
    EXPECT_EQ(w->PendingReply, 0);
    EXPECT_EQ(h.newLogLines(), (QStringList{"发送: ", "00 06 00 00 00 01 49 DB"}));
}

TEST(WindowSend, RequestWithPortClosedIsRefusedAndNotLogged) {
    WindowHarness h({1});
    h.load();
    h.click("Command12");
    ASSERT_EQ(h.messages.boxes.size(), 1u);
    EXPECT_EQ(h.messages.boxes[0].text, "串口未打开!");
    EXPECT_EQ(h.messages.boxes[0].title, "温度测试仪数据读");
    EXPECT_EQ(h.messages.boxes[0].icon, MsgIcon::Information);
    EXPECT_TRUE(h.newLogLines().isEmpty());
    EXPECT_TRUE(h.sio.tx.empty());
}

TEST_F(OpenWindow, FrameWithoutItsCrcSendsNothing) {
    w->SendCommand({0x00, 0x06, 0x00, 0x00, 0x00, 0x01});
    w->SendCommand({0x00, 0x06, 0x00, 0x00, 0x00, 0x01, 0x49, 0xDC});
    w->SendCommand({});
    EXPECT_TRUE(h.sio.tx.empty());
    EXPECT_TRUE(h.newLogLines().isEmpty());
}

TEST_F(OpenWindow, ClearLeavesOneBlankAndNextEntryFollowsIt) {
    h.click("Command23");
    EXPECT_EQ(h.log(), " ");
    w->LogLine("x");
    EXPECT_EQ(h.log(), " x\n");
}

TEST_F(OpenWindow, LogAppendsAtTheEndWhateverTheUserTyped) {
    w->txtMonitor->setPlainText("typed");
    QTextCursor c = w->txtMonitor->textCursor();
    c.setPosition(2);
    w->txtMonitor->setTextCursor(c);
    w->LogLine("a\r\nb");
    EXPECT_EQ(h.log(), "typeda\nb\n");
    EXPECT_EQ(w->txtMonitor->textCursor().position(), h.log().size());
}

TEST_F(OpenWindow, UndoCannotTakeLoggedFramesBack) {
    h.click("Command12");
    const QString logged = h.log();
    w->txtMonitor->undo();
    QTest::keyClick(w->txtMonitor, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(h.log(), logged);
}

TEST_F(OpenWindow, ValidReplyIsProcessedOnce300msAfterTheLastOnComm) {
    // Reply in two bursts 200 ms apart: two OnComm events, one intake.
    h.deviceSends({0x00, 0x06, 0x00, 0x00});
    h.clock.advance(200);  // first burst ends at ~150 ms
    h.deviceSends({0x00, 0x01, 0x49, 0xDB});
    h.clock.advance(350);  // second OnComm at ~350 ms; intake due at ~650 ms
    EXPECT_TRUE(h.newLogLines().isEmpty());
    h.clock.advance(300);
    EXPECT_EQ(h.newLogLines(), (QStringList{"接收: ", "00 06 00 00 00 01 49 DB"}));
    h.clock.advance(2000);
    EXPECT_EQ(h.newLogLines().size(), 2);
}

// A reply that fails its CRC is dropped, its bytes gone from the port
// object, and said once per request (a line that keeps sending garbage would
// otherwise fill the log); a single byte is noise and dropped unseen.
TEST_F(OpenWindow, BadCrcIsSaidOncePerRequestAndSingleBytesAreDroppedSilently) {
    const std::vector<std::uint8_t> badCrc{0x00, 0x06, 0x00, 0x00, 0x00, 0x01, 0x49, 0xDC};
    for (const bool english : {false, true}) {
        std::optional<UiTranslation> translation;
        if (english) translation.emplace(UiLanguage::English);
        const QString dropped = english ? "reply dropped: bad CRC" : "应答校验错误, 已丢弃";
        w->txtMonitor->setPlainText(h.initialLog);
        h.deviceSends({0x42});
        h.clock.advance(1000);
        EXPECT_TRUE(h.newLogLines().isEmpty());
        EXPECT_EQ(w->comm()->DataLen(), 0);

        h.click("Command12");
        h.clock.advance(100);
        for (int i = 0; i < 3; ++i) {
            h.deviceSends(badCrc);
            h.clock.advance(600);
            EXPECT_EQ(w->comm()->DataLen(), 0);  // the bytes are gone from the port object
        }
        EXPECT_EQ(h.newLogLines(),
                  (QStringList{english ? "Sent: " : "发送: ", "00 06 00 00 00 01 49 DB", dropped}));
        h.click("Command12");
        h.deviceSends(badCrc);
        h.clock.advance(1000);
        EXPECT_EQ(h.newLogLines().mid(3),
                  (QStringList{english ? "Sent: " : "发送: ", "00 06 00 00 00 01 49 DB", dropped}))
            << "told again for the next request";
    }
    EXPECT_TRUE(h.messages.boxes.empty());
}

// A line that floods the port is said in the window's log twice: when the
// first bytes are dropped and once it is over, with the count.
TEST_F(OpenWindow, AFloodIsSaidWhenItStartsAndWhenItEnds) {
    for (const bool english : {false, true}) {
        std::optional<UiTranslation> translation;
        if (english) translation.emplace(UiLanguage::English);
        h.click("Command12");  // the garbage that follows is its answer
        w->txtMonitor->setPlainText(h.initialLog);
        for (int i = 0; i < 40; ++i) {
            h.sio.feed(1, std::vector<std::uint8_t>(1024, 0x55));
            h.sio.dropped[1] += 5000;
            h.clock.advance(50);
        }
        const long long dropped = 40 * 5000 + 40 * 1024 - cComm::kRxBufferSize;
        const QString start = english ? "COM1: input arrives faster than it is taken; dropping "
                                        "bytes until the line stops"
                                      : "COM1: 收到的数据多于能处理的, 正在丢弃多余的数据, "
                                        "直到线路停下";
        EXPECT_EQ(h.newLogLines(), QStringList{start});
        h.clock.advance(cComm::kFloodQuietMs + 1000);
        const QString over =
            english ? QStringLiteral("COM1: the flood is over, %1 bytes dropped").arg(dropped)
                    : QStringLiteral("COM1: 数据泛滥已结束, 共丢弃 %1 字节").arg(dropped);
        // Its last bytes, taken as one reply, fail the frame check.
        EXPECT_EQ(h.newLogLines(),
                  (QStringList{start, english ? "reply dropped: bad CRC" : "应答校验错误, 已丢弃",
                               over}));
    }
}

// A request nothing answers within a second gets one line; a reply that
// comes later is still logged and shown, and an answered request gets none.
TEST_F(OpenWindow, ARequestWithoutAnAnswerIsSaidOnceAfterASecond) {
    for (const bool english : {false, true}) {
        std::optional<UiTranslation> translation;
        if (english) translation.emplace(UiLanguage::English);
        const QString none =
            english ? "no answer within 1 s of the request" : "设备无应答 (发送后 1 秒内)";
        w->txtMonitor->setPlainText(h.initialLog);
        w->CHn->setCurrentIndex(1);
        h.click("Command7");
        h.clock.advance(999);
        EXPECT_EQ(h.newLogLines().size(), 2);
        h.clock.advance(1);
        EXPECT_EQ(h.newLogLines().mid(2), QStringList{none});
        h.clock.advance(5000);
        EXPECT_EQ(h.newLogLines().size(), 3) << "said once";

        // The answer comes late: logged and shown as ever.
        ByteArray answer{0x00, 0x03, 0x04, 0x00, 0x00, 0x4B, 0x00};
        SealFrame(answer);
        h.deviceSends(answer);
        h.clock.advance(1000);
        EXPECT_EQ(h.newLogLines().mid(3),
                  (QStringList{english ? "Received: " : "接收: ",
                               QString::fromStdString(GetHEXString(answer))}));
        EXPECT_EQ(w->bt->currentText(), "19200");

        // Answered in time: nothing more than the frames.
        w->txtMonitor->setPlainText(h.initialLog);
        h.click("Command7");
        h.clock.advance(30);
        h.deviceSends(answer);
        h.clock.advance(3000);
        EXPECT_EQ(h.newLogLines().size(), 4) << h.newLogLines().join('|').toStdString();
    }
    // A request while the port is closed sends nothing and waits for nothing.
    h.click("cmdClosePort");
    w->txtMonitor->setPlainText(h.initialLog);
    h.click("Command7");
    h.clock.advance(3000);
    EXPECT_TRUE(h.newLogLines().isEmpty());
}

// After a write's echo the log says which parameter of which channel now
// holds which value, and that it takes effect at power-up; an exception
// answer and a read's answer get no such line.
TEST_F(OpenWindow, AWriteEchoedIsSaidInWords) {
    struct Row {
        const char* button;
        std::function<void(frmMain&)> setup;
        const char* chinese;
        const char* english;
    };
    const std::vector<Row> rows{
        {"Command6",
         [](frmMain& f) {
             f.CHn->setCurrentIndex(1);
             f.bt->setCurrentIndex(4);  // 19200
         },
         "已写入: 主口1 波特率 = 19200, 设备重新上电后生效",
         "written: Master 1 Baud rate = 19200; takes effect at power-up"},
        {"Command60",
         [](frmMain& f) {
             f.CHn->setCurrentIndex(0);
             f.usart_PS->setCurrentIndex(1);
         },
         "已写入: 从机口 校验 = ODD, 设备重新上电后生效",
         "written: Slave port Parity = ODD; takes effect at power-up"},
        {"Command15", [](frmMain& f) { f.usart_PS->setCurrentIndex(2); },
         "已写入: 全部通道 校验 = EVEN, 设备重新上电后生效",
         "written: all channels Parity = EVEN; takes effect at power-up"},
        {"Command9", [](frmMain& f) { f.tadjust->setText("-5"); },
         "已写入: 从机无数据溢出时间（10MS） = -5, 设备重新上电后生效",
         "written: Slave idle timeout (10 ms) = -5; takes effect at power-up"},
    };
    // The device echoes a write as Modbus does: 06 whole, 10 hex its first six bytes.
    bool refuse = false;
    h.sio.onWrite = [&](int port, const std::vector<std::uint8_t>& frame) {
        ByteArray echo(frame.begin(), frame.begin() + 6);
        if (refuse) echo = {0x00, static_cast<std::uint8_t>(frame[1] | 0x80), 0x04};
        SealFrame(echo);
        h.sio.feed(port, echo);
    };
    for (const bool english : {false, true}) {
        std::optional<UiTranslation> translation;
        if (english) translation.emplace(UiLanguage::English);
        for (const Row& r : rows) {
            SCOPED_TRACE(r.button);
            r.setup(*w);
            refuse = false;
            w->txtMonitor->setPlainText(h.initialLog);
            h.click(QString::fromLatin1(r.button));
            h.clock.advance(2000);
            const QStringList lines = h.newLogLines();
            ASSERT_EQ(lines.size(), 5) << lines.join('|').toStdString();
            EXPECT_EQ(lines[4], QString::fromUtf8(english ? r.english : r.chinese));

            refuse = true;
            w->txtMonitor->setPlainText(h.initialLog);
            h.click(QString::fromLatin1(r.button));
            h.clock.advance(2000);
            EXPECT_EQ(h.newLogLines().size(), 5) << "frames and the refusal only";
            EXPECT_FALSE(h.newLogLines().join('|').contains(english ? "written" : "已写入"));
        }
    }
    EXPECT_TRUE(h.messages.boxes.empty());
}

// The write hook: every write of a button is reported once per row with its
// fate, by the parameter it set (registers 10..12 are a channel's stop bits
// or an auto-send setting: the row says which), and an observer removed
// hears nothing more.
TEST_F(OpenWindow, WriteObserversHearEachWriteByParameterAndFate) {
    struct Recorder : WindowWriteObserver {
        std::vector<std::string> seen;
        void windowWrote(const WindowWrite& w) override {
            const char* fate = w.fate == WriteFate::Echoed    ? "echoed"
                               : w.fate == WriteFate::Refused ? "refused"
                                                              : "unanswered";
            seen.push_back("COM" + std::to_string(w.port) + " " + std::string(w.row->name) + "=" +
                           w.value() + " " + fate);
        }
    } recorder;
    w->addWriteObserver(&recorder);
    w->addWriteObserver(&recorder);  // once only
    enum class Device { Echoes, Refuses, Silent } device = Device::Echoes;
    h.sio.onWrite = [&](int port, const std::vector<std::uint8_t>& frame) {
        if (device == Device::Silent) return;
        ByteArray answer(frame.begin(), frame.begin() + 6);
        if (device == Device::Refuses)
            answer = {0x00, static_cast<std::uint8_t>(frame[1] | 0x80), 0x04};
        SealFrame(answer);
        h.sio.feed(port, answer);
    };
    const auto click = [&](const char* button, Device d) {
        device = d;
        h.click(QString::fromLatin1(button));
        h.clock.advance(2000);
    };
    w->CHn->setCurrentIndex(0);
    w->usart_stop->setCurrentIndex(2);
    click("Command64", Device::Echoes);  // register 10 as the slave's stop bits
    click("Command19", Device::Echoes);  // register 10 as auto-send on
    w->usart_PS->setCurrentIndex(1);
    click("Command15", Device::Refuses);  // all three channels, refused
    click("Command60", Device::Silent);
    EXPECT_EQ(recorder.seen.size(), 5u) << "the silent write waits until something ends it";
    click("Command65", Device::Silent);  // the next request: a read
    w->tadjust->setText("-5");
    click("Command9", Device::Silent);
    h.click("cmdClosePort");
    EXPECT_EQ(recorder.seen, (std::vector<std::string>{
                                 "COM1 slave.stop_bits=2 echoed",
                                 "COM1 device.auto_send=on echoed",
                                 "COM1 slave.parity=odd refused",
                                 "COM1 master1.parity=odd refused",
                                 "COM1 master2.parity=odd refused",
                                 "COM1 slave.parity=odd unanswered",
                                 "COM1 device.idle_timeout=-5 unanswered",
                             }));
    w->removeWriteObserver(&recorder);
    h.click("cmdOpenPort");
    ASSERT_TRUE(w->comm()->PortOpen());
    click("Command64", Device::Echoes);
    EXPECT_EQ(recorder.seen.size(), 7u);
}

// The same writes in the change journal (its default place is the test's
// own folder): one record per row, front "window", by parameter and fate,
// the unit unknown (nothing read its hardware id), the chain whole.
TEST_F(OpenWindow, EachWriteIsInTheChangeJournalWithItsFate) {
    const auto echo = [&](int port, const std::vector<std::uint8_t>& frame) {
        ByteArray answer(frame.begin(), frame.begin() + 6);
        SealFrame(answer);
        h.sio.feed(port, answer);
    };
    h.sio.onWrite = echo;
    w->CHn->setCurrentIndex(0);
    w->usart_stop->setCurrentIndex(2);
    h.click("Command64");  // register 10 as the slave's stop bits
    h.clock.advance(2000);
    h.sio.onWrite = [&](int port, const std::vector<std::uint8_t>& frame) {
        ByteArray answer{0x00, static_cast<std::uint8_t>(frame[1] | 0x80), 0x04};
        SealFrame(answer);
        h.sio.feed(port, answer);
    };
    w->tadjust->setText("-5");
    h.click("Command9");
    h.clock.advance(2000);
    h.sio.onWrite = nullptr;
    h.click("Command19");  // auto-send on, never answered
    h.clock.advance(2000);
    h.click("cmdClosePort");

    const QString path = h.settingsDir.filePath("qm571/journal.jsonl");
    QStringList seen;
    QString why;
    ASSERT_TRUE(journal::ReadLines(
        {path},
        [&](const journal::ReadLine& l) {
            EXPECT_TRUE(l.record.has_value()) << l.text.toStdString();
            if (!l.record) return true;
            EXPECT_EQ(l.record->front, "window");
            EXPECT_EQ(l.record->program, "qm571-config");
            EXPECT_FALSE(l.record->unit.has_value());
            EXPECT_FALSE(l.record->previous.has_value());
            seen << l.record->port + " " + l.record->parameter + "=" +
                        l.record->value.value_or("?") + " " + l.record->outcome;
            return true;
        },
        &why))
        << why.toStdString();
    EXPECT_EQ(seen, (QStringList{"COM1 slave.stop_bits=2 written",
                                 "COM1 device.idle_timeout=-5 refused",
                                 "COM1 device.auto_send=on sent_unanswered"}));
    EXPECT_TRUE(journal::Verify({path}).whole);
}

// A journal that cannot be written is said once in the log; the writes go
// on as before.
TEST_F(OpenWindow, AJournalThatCannotBeWrittenIsSaidOnceAndWritesGoOn) {
    {
        QSettings store(QStringLiteral("qm571-config"), QStringLiteral("qm571-config"));
        store.setValue(QStringLiteral("Journal/Path"),
                       h.settingsDir.filePath("no-such-folder/journal.jsonl"));
    }
    int writes = 0;
    h.sio.onWrite = [&](int port, const std::vector<std::uint8_t>& frame) {
        ++writes;
        ByteArray answer(frame.begin(), frame.begin() + 6);
        SealFrame(answer);
        h.sio.feed(port, answer);
    };
    w->CHn->setCurrentIndex(0);
    w->usart_stop->setCurrentIndex(2);
    for (int i = 0; i < 2; ++i) {
        h.click("Command64");
        h.clock.advance(2000);
    }
    EXPECT_EQ(writes, 2);
    const QString log = h.newLogLines().join('\n');
    EXPECT_EQ(log.count(QString::fromUtf8("变更记录无法写入")), 1) << log.toStdString();
    EXPECT_EQ(log.count(QString::fromUtf8("已写入")), 2) << log.toStdString();
}

// An exception answer gets its refusal in words after its hex, one text per
// code the device gives; every other reply only its hex.
TEST_F(OpenWindow, ExceptionAnswersAreExplainedAfterTheirHex) {
    struct Row {
        std::uint8_t function, code;
        const char* chinese;
        const char* english;
    };
    const Row rows[] = {
        {0x86, 0x04, "设备拒绝: 不在设置模式 (异常 04)",
         "refused: not in settings mode (exception 04)"},
        {0x90, 0x04, "设备拒绝: 不在设置模式 (异常 04)",
         "refused: not in settings mode (exception 04)"},
        {0x83, 0x02, "设备拒绝: 没有此寄存器 (异常 02)",
         "refused: no such register (exception 02)"},
        {0x86, 0x03, "设备拒绝: 不接受此数值 (异常 03)",
         "refused: value not accepted (exception 03)"},
        {0xC1, 0x01, "设备拒绝: 不支持此功能 (异常 01)",
         "refused: function not supported (exception 01)"},
        {0x83, 0x0B, "设备拒绝 (异常 0B)", "refused (exception 0B)"},
    };
    for (const bool english : {false, true}) {
        std::optional<UiTranslation> translation;
        if (english) translation.emplace(UiLanguage::English);
        for (const Row& r : rows) {
            ByteArray frame{0x00, r.function, r.code};
            SealFrame(frame);
            const QString hex = QString::fromStdString(GetHEXString(frame));
            w->txtMonitor->setPlainText(h.initialLog);
            h.deviceSends(frame);
            h.clock.advance(1000);
            EXPECT_EQ(h.newLogLines(), (QStringList{english ? "Received: " : "接收: ", hex,
                                                    english ? r.english : r.chinese}));
        }
    }
    // The same five bytes without the exception bit, and a read's answer.
    for (ByteArray frame : {ByteArray{0x00, 0x06, 0x04}, ByteArray{0x00, 0x03, 0x02, 0x00, 0x04}}) {
        SealFrame(frame);
        w->txtMonitor->setPlainText(h.initialLog);
        h.deviceSends(frame);
        h.clock.advance(1000);
        EXPECT_EQ(h.newLogLines().size(), 2) << h.newLogLines().join('|').toStdString();
    }
}

TEST_F(OpenWindow, UnsolicitedValidFrameIsLoggedUnderReplyNone) {
    h.deviceSends(kEnterSettings);
    h.clock.advance(1000);
    EXPECT_EQ(h.newLogLines(), (QStringList{"接收: ", "00 06 00 00 00 01 49 DB"}));
}

TEST_F(OpenWindow, SearchModeIgnoresTheLinkAndTimer1OnlyStops) {
    w->PendingReply = -1;
    h.deviceSends(kEnterSettings);
    h.clock.advance(400);  // OnComm comes and goes
    EXPECT_FALSE(w->Timer1->isEnabled());
    w->Timer1->start();
    h.clock.advance(300);
    EXPECT_FALSE(w->Timer1->isEnabled());
    EXPECT_TRUE(h.newLogLines().isEmpty());
    EXPECT_EQ(w->comm()->DataLen(), 8);  // left for the search engine
}

// An open window on a quiet line arms no timer at all, and the device's
// answer is still logged 300 ms after the third poll tick after the one that
// took it, on the poll's grid from the open.
TEST_F(OpenWindow, QuietOpenPortArmsNoTimerAndRepliesKeepTheirTiming) {
    const std::uint32_t opened = h.clock.now();
    h.clock.advance(10000);
    EXPECT_EQ(h.clock.armedTimers(), 0);

    h.clock.advance(17);
    h.deviceSends(kEnterSettings);  // taken at 10050, announced at 10200
    h.clock.advance(opened + 10499 - h.clock.now());
    EXPECT_TRUE(h.newLogLines().isEmpty());
    h.clock.advance(1);
    EXPECT_EQ(h.newLogLines(), (QStringList{"接收: ", "00 06 00 00 00 01 49 DB"}));
    EXPECT_EQ(h.clock.armedTimers(), 0);
}

// "关闭" while an answer is being collected: it is still logged as before,
// and then nothing runs.
TEST_F(OpenWindow, AnswerCollectedWhenClosedIsLoggedAndThenNothingRuns) {
    h.clock.advance(1000);
    h.deviceSends(kEnterSettings);
    h.clock.advance(50);
    h.click("cmdClosePort");
    ASSERT_FALSE(w->comm()->PortOpen());
    h.clock.advance(1000);
    EXPECT_EQ(h.newLogLines(), (QStringList{"接收: ", "00 06 00 00 00 01 49 DB"}));
    EXPECT_EQ(h.clock.armedTimers(), 0);
}

// The store holds [Ports] beside [Config]: remembering the port keeps every
// other key, and a save the disk cannot take leaves the store as it was and
// says so on qm571.ui.
TEST(SettingsStore, SaveKeepsTheOtherKeysAndSurvivesAFullDisk) {
    QTemporaryDir dir;
    const QString disk = dir.filePath("disk");
    const SmallDisk small(disk.toStdString());
    if (!small.mounted()) GTEST_SKIP() << small.error();
    const QString store = disk + "/qm571-config.conf";
    const QByteArray old = "[Config]\nComPort=1\n\n[Ports]\nCOM3=/dev/ttyUSB0\n";
    {
        QFile f(store);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_EQ(f.write(old), old.size());
    }
    ASSERT_TRUE(SaveStoreValue(store, "Config/ComPort", "2"));
    {
        const QSettings s(store, QSettings::IniFormat);
        EXPECT_EQ(s.value("Config/ComPort").toString(), "2");
        EXPECT_EQ(s.value("Ports/COM3").toString(), "/dev/ttyUSB0");
    }
    QFile read(store);
    ASSERT_TRUE(read.open(QIODevice::ReadOnly));
    const QByteArray before = read.readAll();
    read.close();
    small.fill();
    static QStringList warnings;
    warnings.clear();
    const QtMessageHandler previous =
        qInstallMessageHandler([](QtMsgType type, const QMessageLogContext& c, const QString& m) {
            if (type == QtWarningMsg && QByteArray(c.category) == "qm571.ui") warnings << m;
        });
    EXPECT_FALSE(SaveStoreValue(store, "Config/ComPort", "3"));
    qInstallMessageHandler(previous);
    ASSERT_TRUE(read.open(QIODevice::ReadOnly));
    EXPECT_EQ(read.readAll(), before);
    read.close();
    ASSERT_EQ(warnings.size(), 1) << warnings.join('\n').toStdString();
    EXPECT_TRUE(warnings[0].contains("could not save the settings")) << warnings[0].toStdString();
    EXPECT_EQ(QDir(disk).entryList(QDir::Files | QDir::Hidden),
              (QStringList{"fill", "qm571-config.conf"}));
}

TEST(WindowUnload, ClosesThePortEvenWhenNeverOpened) {
    WindowHarness h({1});
    frmMain& w = h.load();
    h.sio.clearCalls();
    w.close();
    // Unload closes the port, then releasing the port object closes it again.
    ASSERT_FALSE(h.sio.calls.empty());
    for (const auto& c : h.sio.calls) EXPECT_EQ(c, "sio_close(1)");
    EXPECT_EQ(w.comm(), nullptr);
}

TEST(WindowLog, EntryCostDoesNotGrowWithTheLog) {
    WindowHarness h({1});
    frmMain& w = h.load();
    // 20,000 entries: an append that rebuilt the whole text would be quadratic
    // and take minutes here; appending at the end keeps it linear.
    QElapsedTimer t;
    t.start();
    for (int i = 0; i < 20000; ++i) w.LogLine(QStringLiteral("00 03 02 00 FD 84 65"));
    EXPECT_LT(t.elapsed(), 20000);
    EXPECT_EQ(w.txtMonitor->document()->blockCount(), 5 + 20000 + 1);
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    TestApp();
    return RUN_ALL_TESTS();
}
