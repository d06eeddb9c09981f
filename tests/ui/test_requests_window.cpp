// The request buttons clicked in a headless window on a fake port: what goes
// on the wire, what the window refuses, and what the device's answer shows.
// Expected frames carry CRCs worked out by hand from CRC-16/MODBUS, not by the
// codec under test.
#include <gtest/gtest.h>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <algorithm>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "protocol/codec.h"
#include "serial/ccomm.h"
#include "ui/frmmain.h"
#include "ui/language.h"
#include "ui/oval_shape.h"
#include "ui_fixture.h"

using namespace qm571;

// Readable QString values in failure messages.
void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}

namespace {

using Bytes = std::vector<std::uint8_t>;

const QString kNoChannel = QStringLiteral("请先选择通道\r\n");

// Everything a reply could write into: texts, list selections, the lamp.
struct ControlState {
    std::vector<QString> texts;
    std::vector<int> positions;
    QColor lamp;
    bool operator==(const ControlState&) const = default;
};

ControlState Snapshot(const frmMain& w) {
    ControlState s;
    for (const QLineEdit* e : {w.TC, w.Module_T, w.tadjust, w.OverTimer, w.SNEDTIME, w.random_ID})
        s.texts.push_back(e->text());
    for (const QComboBox* c :
         {w.work_mode, w.BitLength, w.usart_stop, w.usart_PS, w.bt, w.protocol}) {
        s.positions.push_back(c->currentIndex());
        s.texts.push_back(c->currentText());
    }
    s.lamp = w.autosenden->fillColor();
    return s;
}

struct RequestWindow : ::testing::Test {
    WindowHarness h;
    frmMain* w = nullptr;

    void SetUp() override {
        ASSERT_TRUE(h.loadAndOpen());
        w = &h.window();
    }

    const Bytes& sent() { return h.sio.tx[1]; }

    QStringList lastLogLines(qsizetype n) const {
        const QStringList lines = h.newLogLines();
        return lines.mid(std::max<qsizetype>(0, lines.size() - n));
    }

    // The device answers a read with these register bytes; the reply is taken
    // in once the line has been quiet long enough.
    void answer(Bytes frame) {
        SealFrame(frame);
        h.deviceSends(frame);
        h.clock.advance(1000);
    }
    void answerRead(const Bytes& data) {
        Bytes frame{0x00, 0x03, static_cast<std::uint8_t>(data.size())};
        frame.insert(frame.end(), data.begin(), data.end());
        answer(std::move(frame));
    }
};

// ---- refusals -----------------------------------------------------------

TEST_F(RequestWindow, MissingInputRefusesWithPlainBoxAndSendsNothing) {
    struct Row {
        const char* button;
        std::function<void(frmMain&)> setup;
        QString message;
        std::int32_t pendingAfter;  // PendingReply starts at 51
    };
    const std::vector<Row> rows{
        {"Command65", [](frmMain&) {}, kNoChannel, 51},
        {"Command6", [](frmMain& f) { f.CHn->setCurrentIndex(0); }, "请先选择参数\r\n", 51},
        {"Command21", [](frmMain&) {}, kNoChannel, 51},  // channel before value
        {"Command9", [](frmMain&) {}, "请先输入参数\r\n", 51},
        {"Command17", [](frmMain&) {}, "请先输入\r\n", 51},
        {"Command28", [](frmMain&) {}, "请先选择\r\n", 51},
        // The byte-length pair checks the channel like every other per-channel request.
        {"Command34", [](frmMain& f) { f.BitLength->setCurrentIndex(1); }, kNoChannel, 51},
        {"Command35", [](frmMain&) {}, kNoChannel, 51},
        // ALL SET of the baud rate expects only echoes from the moment it is clicked.
        {"Command13", [](frmMain&) {}, "请先选择\r\n", 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.button);
        h.messages.boxes.clear();
        w->CHn->setCurrentIndex(-1);
        w->PendingReply = 51;
        r.setup(*w);
        h.click(QString::fromLatin1(r.button));
        ASSERT_EQ(h.messages.boxes.size(), 1u);
        EXPECT_EQ(h.messages.boxes[0].text, r.message);
        EXPECT_EQ(h.messages.boxes[0].title, "温度测试仪数据读");
        EXPECT_EQ(h.messages.boxes[0].icon, MsgIcon::None);
        EXPECT_EQ(w->PendingReply, r.pendingAfter);
        EXPECT_TRUE(sent().empty());
        EXPECT_TRUE(h.newLogLines().isEmpty());
    }
}

TEST_F(RequestWindow, ReadsWithoutChannelStillClearTheirControlFirst) {
    w->bt->setCurrentIndex(3);
    w->OverTimer->setText("7");
    w->PendingReply = 51;
    h.click("Command7");
    EXPECT_EQ(w->bt->currentIndex(), -1);
    h.click("Command20");
    EXPECT_EQ(w->OverTimer->text(), "");
    ASSERT_EQ(h.messages.boxes.size(), 2u);
    EXPECT_EQ(h.messages.boxes[0].text, kNoChannel);
    EXPECT_EQ(h.messages.boxes[1].text, kNoChannel);
    EXPECT_EQ(w->PendingReply, 51);
    EXPECT_TRUE(sent().empty());
}

TEST_F(RequestWindow, TypedChannelTextIsNoChannel) {
    // The user chose 主口1, then typed over it: the combo box still reports
    // the old entry, but what it shows selects nothing.
    w->CHn->setCurrentIndex(1);
    w->CHn->setEditText(QStringLiteral("主口"));
    ASSERT_EQ(w->CHn->currentIndex(), 1);
    h.click("Command65");
    ASSERT_EQ(h.messages.boxes.size(), 1u);
    EXPECT_EQ(h.messages.boxes[0].text, kNoChannel);
    EXPECT_TRUE(sent().empty());

    // Typed back to the entry's own text, it is that channel again.
    w->CHn->setEditText(QStringLiteral("主口1"));
    h.click("Command65");
    EXPECT_EQ(sent(), (Bytes{0x00, 0x03, 0x00, 0x0B, 0x00, 0x01, 0xF4, 0x19}));
}

TEST_F(RequestWindow, UnusableNumberIsAWarningThatNamesTheRange) {
    struct Row {
        const char* button;
        QLineEdit* frmMain::*box;
        const char* text;
        QString message;
    };
    const Row rows[]{
        {"Command21", &frmMain::OverTimer, "abc", "有数据溢出时间必须是 0 到 65535 之间的整数\r\n"},
        {"Command17", &frmMain::OverTimer, "65536",
         "有数据溢出时间必须是 0 到 65535 之间的整数\r\n"},
        {"Command9", &frmMain::tadjust, "40000",
         "从机无数据溢出时间必须是 -32768 到 32767 之间的整数\r\n"},
        {"Command27", &frmMain::SNEDTIME, "", "自动发送时间间隔必须是 0 到 65535 之间的整数\r\n"},
    };
    w->CHn->setCurrentIndex(0);
    for (const Row& r : rows) {
        SCOPED_TRACE(r.button);
        h.messages.boxes.clear();
        w->PendingReply = 51;
        (w->*r.box)->setText(QString::fromUtf8(r.text));
        h.click(QString::fromLatin1(r.button));
        ASSERT_EQ(h.messages.boxes.size(), 1u);
        EXPECT_EQ(h.messages.boxes[0].text, r.message);
        EXPECT_EQ(h.messages.boxes[0].title, "温度测试仪数据读");
        EXPECT_EQ(h.messages.boxes[0].icon, MsgIcon::Warning);
        EXPECT_EQ((w->*r.box)->text(), QString::fromUtf8(r.text));  // left for the user to mend
        EXPECT_EQ(w->PendingReply, 51);
        EXPECT_TRUE(sent().empty());
    }
}

// A unit that holds 57600 shows it; writing the 57600 that stands in the
// list is refused in the window's language, and choosing another rate writes.
TEST_F(RequestWindow, A57600FromTheUnitIsShownButNotWritten) {
    for (const bool english : {false, true}) {
        SCOPED_TRACE(english ? "English" : "Chinese");
        std::optional<UiTranslation> translation;
        if (english) translation.emplace(UiLanguage::English);
        w->CHn->setCurrentIndex(1);
        h.click("Command7");
        answerRead({0x00, 0x00, 0xE1, 0x00});
        ASSERT_EQ(w->bt->currentText(), "57600");
        h.sio.tx.clear();
        h.messages.boxes.clear();
        for (const char* write : {"Command6", "Command13"}) {
            h.click(QString::fromLatin1(write));
            ASSERT_EQ(h.messages.boxes.size(), 1u) << write;
            EXPECT_EQ(h.messages.boxes[0].icon, MsgIcon::Warning);
            EXPECT_EQ(h.messages.boxes[0].text,
                      english
                          ? "This tool cannot write a baud rate of 57600: choose another rate\r\n"
                          : "本软件不能写入波特率 57600, 请选择其他波特率\r\n");
            EXPECT_TRUE(sent().empty()) << write;
            EXPECT_EQ(w->bt->currentText(), "57600") << "the unit's rate stays shown";
            h.messages.boxes.clear();
        }
        // A user's choice of 57600 still becomes 38400, which is written.
        w->bt->setCurrentIndex(7);
        QTest::keyClick(w->bt, Qt::Key_Down);
        ASSERT_EQ(w->bt->currentText(), "38400");
        h.click("Command6");
        EXPECT_TRUE(h.messages.boxes.empty());
        EXPECT_EQ(sent(), (Bytes{0x00, 0x10, 0x00, 0x3E, 0x00, 0x02, 0x04, 0x00, 0x00, 0x96, 0x00,
                                 0x1A, 0x6B}));
        h.sio.tx.clear();
    }
}

TEST(RequestWindowClosed, RequestArmsAndClearsBeforeThePortRefuses) {
    WindowHarness h({1});
    frmMain& w = h.load();
    w.CHn->setCurrentIndex(0);
    w.usart_stop->setCurrentIndex(2);
    h.click("Command65");
    ASSERT_EQ(h.messages.boxes.size(), 1u);
    EXPECT_EQ(h.messages.boxes[0].text, "串口未打开!");
    EXPECT_EQ(w.usart_stop->currentIndex(), -1);
    EXPECT_EQ(w.PendingReply, 50);
    EXPECT_TRUE(h.sio.tx.empty());
}

// ---- writes ---------------------------------------------------------------

TEST_F(RequestWindow, ChannelWritesGoOutSealedAndExpectOnlyAnEcho) {
    struct Row {
        const char* button;
        std::function<void(frmMain&)> setup;
        Bytes wire;
    };
    const std::vector<Row> rows{
        {"Command6",
         [](frmMain& f) {
             f.CHn->setCurrentIndex(2);
             f.bt->setCurrentIndex(9);  // 115200
         },
         {0x00, 0x10, 0x00, 0x40, 0x00, 0x02, 0x04, 0x00, 0x01, 0xC2, 0x00, 0xF3, 0xC3}},
        {"Command21",
         [](frmMain& f) {
             f.CHn->setCurrentIndex(0);
             f.OverTimer->setText("300");
         },
         {0x00, 0x06, 0x00, 0x28, 0x01, 0x2C, 0x08, 0x5E}},
        {"Command34",
         [](frmMain& f) {
             f.CHn->setCurrentIndex(2);
             f.BitLength->setCurrentIndex(1);
         },
         {0x00, 0x06, 0x00, 0x20, 0x00, 0x01, 0x48, 0x11}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.button);
        h.sio.tx.clear();
        w->PendingReply = 51;
        r.setup(*w);
        const ControlState before = Snapshot(*w);
        h.click(QString::fromLatin1(r.button));
        EXPECT_EQ(sent(), r.wire);
        EXPECT_EQ(w->PendingReply, 0);
        EXPECT_EQ(Snapshot(*w), before);  // a write clears nothing
    }
    EXPECT_TRUE(h.messages.boxes.empty());
}

TEST_F(RequestWindow, AllSetWritesTheThreeChannelsAndLogsTheFrame) {
    w->PendingReply = 51;
    w->bt->setCurrentIndex(3);  // 9600
    h.click("Command13");
    EXPECT_EQ(sent(), (Bytes{0x00, 0x10, 0x00, 0x3C, 0x00, 0x06, 0x0C, 0x00, 0x00, 0x25, 0x80,
                             0x00, 0x00, 0x25, 0x80, 0x00, 0x00, 0x25, 0x80, 0x4B, 0x5D}));
    EXPECT_EQ(w->PendingReply, 0);
    EXPECT_EQ(
        h.newLogLines(),
        (QStringList{"发送: ", "00 10 00 3C 00 06 0C 00 00 25 80 00 00 25 80 00 00 25 80 4B 5D"}));

    // The byte-length ALL SET starts at register 1E, whatever channel is chosen.
    h.sio.tx.clear();
    w->CHn->setCurrentIndex(2);
    w->BitLength->setCurrentIndex(1);
    h.click("Command16");
    EXPECT_EQ(sent(), (Bytes{0x00, 0x10, 0x00, 0x1E, 0x00, 0x03, 0x06, 0x00, 0x01, 0x00, 0x01, 0x00,
                             0x01, 0x29, 0xA1}));
    EXPECT_TRUE(h.messages.boxes.empty());
}

// The station box holds a decimal number; every frame, the enter-settings
// write's and a button's, leads with it modulo 256.
TEST_F(RequestWindow, StationBoxNumberLeadsEveryFrame) {
    struct Row {
        const char* station;
        Bytes enter;
        Bytes read;  // "读取" of channel 1's stop bits
    };
    const std::vector<Row> rows{
        {"1",
         {0x01, 0x06, 0x00, 0x00, 0x00, 0x01, 0x48, 0x0A},
         {0x01, 0x03, 0x00, 0x0B, 0x00, 0x01, 0xF5, 0xC8}},
        {"257",
         {0x01, 0x06, 0x00, 0x00, 0x00, 0x01, 0x48, 0x0A},
         {0x01, 0x03, 0x00, 0x0B, 0x00, 0x01, 0xF5, 0xC8}},
        {" -1 ",
         {0xFF, 0x06, 0x00, 0x00, 0x00, 0x01, 0x5D, 0xD4},
         {0xFF, 0x03, 0x00, 0x0B, 0x00, 0x01, 0xE0, 0x16}},
    };
    w->CHn->setCurrentIndex(1);
    for (const Row& r : rows) {
        SCOPED_TRACE(r.station);
        w->Slaveaddr->setText(QString::fromLatin1(r.station));
        h.sio.tx.clear();
        h.click("Command12");
        EXPECT_EQ(sent(), r.enter);
        h.sio.tx.clear();
        h.click("Command65");
        EXPECT_EQ(sent(), r.read);
    }
    EXPECT_TRUE(h.messages.boxes.empty());
}

TEST_F(RequestWindow, EchoOfAWriteChangesNoControl) {
    // A stop-bits read arms its kind and is answered...
    w->CHn->setCurrentIndex(0);
    h.click("Command65");
    answerRead({0x00, 0x02});
    ASSERT_EQ(w->usart_stop->currentIndex(), 2);

    // ...then the write of the same register. Its echo has a 00 where a read's
    // low byte would be: read under the old kind it would select "1.0".
    h.click("Command64");
    ASSERT_EQ(w->PendingReply, 0);
    const ControlState before = Snapshot(*w);
    answer({0x00, 0x06, 0x00, 0x0A, 0x00, 0x02});
    EXPECT_EQ(Snapshot(*w), before);
    EXPECT_EQ(lastLogLines(3), (QStringList{"接收: ", "00 06 00 0A 00 02 29 D8",
                                            "已写入: 从机口 停止位 = 2.0, 设备重新上电后生效"}));
}

// ---- reads and their answers ------------------------------------------

TEST_F(RequestWindow, ReadClearsItsControlAndTheAnswerFillsIt) {
    struct Row {
        const char* button;
        int channel;
        Bytes request;  // without CRC
        std::function<void(frmMain&)> before;
        std::function<void(frmMain&)> cleared;  // checks after the click
        Bytes data;                             // register bytes of the answer
        std::function<void(frmMain&)> filled;   // checks after the answer
    };
    const std::vector<Row> rows{
        {"Command65",
         1,
         {0x00, 0x03, 0x00, 0x0B, 0x00, 0x01},
         [](frmMain& f) { f.usart_stop->setCurrentIndex(0); },
         [](frmMain& f) { EXPECT_EQ(f.usart_stop->currentIndex(), -1); },
         {0x00, 0x02},
         [](frmMain& f) { EXPECT_EQ(f.usart_stop->currentText(), "2.0"); }},
        {"Command20",
         2,
         {0x00, 0x03, 0x00, 0x2A, 0x00, 0x01},
         [](frmMain& f) { f.OverTimer->setText("4"); },
         [](frmMain& f) { EXPECT_EQ(f.OverTimer->text(), ""); },
         {0xFF, 0xFF},
         [](frmMain& f) { EXPECT_EQ(f.OverTimer->text(), "65535"); }},
        {"Command10",
         -1,
         {0x00, 0x03, 0x00, 0x32, 0x00, 0x01},
         [](frmMain& f) { f.tadjust->setText("9"); },
         [](frmMain& f) { EXPECT_EQ(f.tadjust->text(), ""); },
         {0xFF, 0xFB},
         [](frmMain& f) {
             EXPECT_EQ(f.tadjust->text(), "-5");
             EXPECT_EQ(f.ReplyValue, -5.0f);
         }},
        // A reported 57600 is shown as the unit holds it (the baud list's
        // guard is for a user's choice).
        {"Command7",
         2,
         {0x00, 0x03, 0x00, 0x40, 0x00, 0x02},
         [](frmMain& f) { f.bt->setCurrentIndex(0); },
         [](frmMain& f) { EXPECT_EQ(f.bt->currentIndex(), -1); },
         {0x00, 0x00, 0xE1, 0x00},
         [](frmMain& f) { EXPECT_EQ(f.bt->currentText(), "57600"); }},
        {"Command7",
         0,
         {0x00, 0x03, 0x00, 0x3C, 0x00, 0x02},
         [](frmMain&) {},
         [](frmMain&) {},
         {0x00, 0x01, 0xC2, 0x00},
         [](frmMain& f) { EXPECT_EQ(f.bt->currentText(), "115200"); }},
        // A rate the list lacks leaves the selection the request removed.
        {"Command7",
         1,
         {0x00, 0x03, 0x00, 0x3E, 0x00, 0x02},
         [](frmMain& f) { f.bt->setCurrentIndex(3); },
         [](frmMain&) {},
         {0x00, 0x00, 0x30, 0x39},
         [](frmMain& f) { EXPECT_EQ(f.bt->currentIndex(), -1); }},
        // A position the list lacks selects nothing.
        {"Command25",
         -1,
         {0x00, 0x03, 0x00, 0x33, 0x00, 0x01},
         [](frmMain& f) { f.work_mode->setCurrentIndex(0); },
         [](frmMain& f) { EXPECT_EQ(f.work_mode->currentIndex(), -1); },
         {0x00, 0x02},
         [](frmMain& f) { EXPECT_EQ(f.work_mode->currentIndex(), -1); }},
        {"Command25",
         -1,
         {0x00, 0x03, 0x00, 0x33, 0x00, 0x01},
         [](frmMain&) {},
         [](frmMain&) {},
         {0x00, 0x01},
         [](frmMain& f) { EXPECT_EQ(f.work_mode->currentText(), "收完再发"); }},
        {"Command8",
         -1,
         {0x00, 0x03, 0x00, 0x00, 0x00, 0x01},
         [](frmMain& f) { f.TC->setText("1"); },
         [](frmMain& f) { EXPECT_EQ(f.TC->text(), ""); },
         {0xF8, 0x00},
         [](frmMain& f) { EXPECT_EQ(f.TC->text(), "错误"); }},
        {"Command11",
         -1,
         {0x00, 0x03, 0x00, 0x05, 0x00, 0x01},
         [](frmMain&) {},
         [](frmMain& f) { EXPECT_EQ(f.Module_T->text(), ""); },
         {0xFF, 0x97},
         [](frmMain& f) { EXPECT_EQ(f.Module_T->text(), "-10.5"); }},
        // The auto-send lamp: 1 in the low byte is pure red.
        {"Command2",
         -1,
         {0x00, 0x03, 0x00, 0x0A, 0x00, 0x01},
         [](frmMain&) {},
         [](frmMain&) {},
         {0x00, 0x01},
         [](frmMain& f) { EXPECT_EQ(f.autosenden->fillColor(), QColor(255, 0, 0)); }},
        {"Command24",
         -1,
         {0x00, 0x03, 0x00, 0x0C, 0x00, 0x01},
         [](frmMain&) {},
         [](frmMain&) {},
         {0x00, 0x01},
         [](frmMain& f) {
             EXPECT_EQ(f.protocol->currentIndex(), 1);
             EXPECT_EQ(f.protocol->currentText(), "协议2");
         }},
        // Only the register's low byte: 300 shows as 44.
        {"Command26",
         -1,
         {0x00, 0x03, 0x00, 0x0B, 0x00, 0x01},
         [](frmMain&) {},
         [](frmMain&) {},
         {0x01, 0x2C},
         [](frmMain& f) { EXPECT_EQ(f.SNEDTIME->text(), "44"); }},
        // The ID box waits with a single space until the answer fills it.
        {"Command36",
         -1,
         {0x00, 0x03, 0x00, 0x21, 0x00, 0x01},
         [](frmMain& f) { f.random_ID->setText("1"); },
         [](frmMain& f) { EXPECT_EQ(f.random_ID->text(), " "); },
         {0x12, 0x34},
         [](frmMain& f) { EXPECT_EQ(f.random_ID->text(), "4660"); }},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.button) + " on channel " + std::to_string(r.channel));
        h.sio.tx.clear();
        w->CHn->setCurrentIndex(r.channel);
        r.before(*w);
        h.click(QString::fromLatin1(r.button));
        Bytes expected = r.request;
        SealFrame(expected);
        EXPECT_EQ(sent(), expected);
        r.cleared(*w);
        answerRead(r.data);
        r.filled(*w);
    }
    EXPECT_TRUE(h.messages.boxes.empty());
}

TEST_F(RequestWindow, ShortAnswerToASignedReadLeavesTheClearedBox) {
    // A first read leaves -5 as the last decoded value...
    h.click("Command10");
    answerRead({0xFF, 0xFB});
    ASSERT_EQ(w->tadjust->text(), "-5");
    // ...and a valid but truncated answer to the next must not show it again.
    h.click("Command10");
    answer({0x00, 0x03});
    EXPECT_EQ(w->tadjust->text(), "");
    EXPECT_EQ(lastLogLines(2), (QStringList{"接收: ", "00 03 41 B1"}));
}

// A unit that refuses the temperature or the hardware-id read: its box stays
// as the request left it (the refusal's CRC is no temperature: -2836.7, nor
// an id: 37169), the log keeps
// the hex and the refusal in words, and the reply kind stays armed, so the
// read's own answer that follows still fills the box.
TEST_F(RequestWindow, RefusedReadLeavesItsBoxAsTheRequestLeftIt) {
    const struct {
        const char* button;
        QLineEdit* frmMain::*box;
        const char* cleared;
    } reads[] = {{"Command8", &frmMain::TC, ""}, {"Command36", &frmMain::random_ID, " "}};
    for (const auto& r : reads) {
        SCOPED_TRACE(r.button);
        h.click(r.button);
        answer({0x00, 0x83, 0x02});
        EXPECT_EQ((w->*r.box)->text(), r.cleared);
        EXPECT_EQ(lastLogLines(3),
                  (QStringList{"接收: ", "00 83 02 91 31", "设备拒绝: 没有此寄存器 (异常 02)"}));
        answer({0x00, 0x06, 0x00, 0x21, 0x00, 0x02});  // another function's answer
        EXPECT_EQ((w->*r.box)->text(), r.cleared);
        answerRead({0x00, 0xFD});
        EXPECT_NE((w->*r.box)->text(), r.cleared);
    }
}

TEST_F(RequestWindow, RepeatedAnswerIsReadUnderTheSameKind) {
    // PendingReply stays armed: a second frame of the device lands in the
    // same control until the next request.
    w->CHn->setCurrentIndex(0);
    h.click("Command55");
    answerRead({0x00, 0x01});
    EXPECT_EQ(w->usart_PS->currentText(), "ODD");
    answerRead({0x00, 0x02});
    EXPECT_EQ(w->usart_PS->currentText(), "EVEN");
    EXPECT_EQ(w->PendingReply, 51);
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    TestApp();
    return RUN_ALL_TESTS();
}
