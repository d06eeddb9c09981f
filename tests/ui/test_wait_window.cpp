// "等待上电后进入设置" on virtual time with the fake serial library: the
// enter-settings request goes out again and again until the device's exact
// echo has come through the reply intake, and nothing else ends it except the
// user, the port, the window or the time limit.
#include <gtest/gtest.h>
#include <QAction>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QImage>
#include <QMenu>
#include <QPushButton>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "serial/ccomm.h"
#include "ui/frmmain.h"
#include "ui_fixture.h"

using namespace qm571;

namespace {

using Bytes = std::vector<std::uint8_t>;

const Bytes kEnterSettings{0x00, 0x06, 0x00, 0x00, 0x00, 0x01, 0x49, 0xDB};
const QString kEnterText = QStringLiteral("00 06 00 00 00 01 49 DB");
const QString kStarted = QStringLiteral("开始等待上电: 每0.5秒发送一次“进入设置”, 最长5分钟");
const QString kAnswered = QStringLiteral("等待结束: 设备已应答, 已进入设置");
const QString kCancelled = QStringLiteral("等待结束: 已取消");
const QString kPortClosed = QStringLiteral("等待结束: 串口已关闭");
const QString kTimedOut = QStringLiteral("等待结束: 5分钟内设备未应答");

// An open window whose fake line notes the virtual time of every write and
// lets the device answer each one.
struct WaitBench {
    WindowHarness h;
    frmMain* w = nullptr;
    bool open = false;
    std::vector<std::uint32_t> writeTimes;
    Bytes answer;  // the device's answer to every write; empty: none

    WaitBench() {
        open = h.loadAndOpen();
        w = &h.window();
        h.sio.onWrite = [this](int port, const Bytes&) {
            writeTimes.push_back(h.clock.now());
            if (!answer.empty()) h.sio.feed(port, answer);
        };
    }

    void chooseWaitItem() { w->mnuWaitEnter->trigger(); }
    std::size_t bytesSent() { return h.sio.tx[1].size(); }
    std::uint32_t longestGap() const {
        std::uint32_t gap = 0;
        for (std::size_t i = 1; i < writeTimes.size(); ++i)
            gap = std::max(gap, writeTimes[i] - writeTimes[i - 1]);
        return gap;
    }
};

TEST(WaitingEnter, RightClickOffersTheItemUnticked) {
    WaitBench b;
    ASSERT_TRUE(b.open);
    const QPoint at(10, 10);
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, b.w->Command12->mapToGlobal(at));
    QCoreApplication::sendEvent(b.w->Command12, &event);
    ASSERT_TRUE(b.w->Command12Menu->isVisible());
    EXPECT_TRUE(b.w->Command12Menu->actions().contains(b.w->mnuWaitEnter));
    EXPECT_EQ(b.w->mnuWaitEnter->text(), "等待上电后进入设置");
    EXPECT_TRUE(b.w->mnuWaitEnter->isCheckable());
    EXPECT_FALSE(b.w->mnuWaitEnter->isChecked());
    b.w->Command12Menu->hide();
    EXPECT_EQ(b.bytesSent(), 0u);  // the menu alone sends nothing
}

TEST(WaitingEnter, StartsAtOnceAndResendsEvery500msWhileTheDeviceIsOff) {
    WaitBench b;
    ASSERT_TRUE(b.open);
    const QImage buttonBefore = b.w->Command12->grab().toImage();
    b.w->PendingReply = 51;
    b.chooseWaitItem();
    EXPECT_EQ(b.h.newLogLines(), (QStringList{kStarted, "发送: ", kEnterText}));
    EXPECT_TRUE(b.w->mnuWaitEnter->isChecked());
    EXPECT_EQ(b.w->PendingReply, 0);  // armed as a click of "进入设置" arms it

    b.h.clock.advance(5000);
    ASSERT_EQ(b.writeTimes.size(), 11u);  // at 0, 500, ..., 5000 ms
    EXPECT_LE(b.longestGap(), 500u);
    Bytes expected;
    for (int i = 0; i < 11; ++i)
        expected.insert(expected.end(), kEnterSettings.begin(), kEnterSettings.end());
    EXPECT_EQ(b.h.sio.tx[1], expected);
    EXPECT_EQ(b.h.newLogLines().count("发送: "), 11);  // every resend is logged
    EXPECT_EQ(b.h.newLogLines().count(kEnterText), 11);
    EXPECT_TRUE(b.w->WaitingEnter());
    // The button itself looks the same while the wait runs.
    EXPECT_EQ(b.w->Command12->grab().toImage(), buttonBefore);
    EXPECT_TRUE(b.h.messages.boxes.empty());
}

// What a device says that is not the exact echo is logged or dropped as
// always, and the wait goes on at its pace.
TEST(WaitingEnter, AnythingButTheExactEchoKeepsTheWaitGoing) {
    struct Case {
        const char* what;
        Bytes reply;
        bool logged;
    };
    const Case cases[] = {
        {"exception 04: powered, past its settings window", {0x00, 0x86, 0x04, 0x12, 0x63}, true},
        {"the echo with a wrong CRC", {0x00, 0x06, 0x00, 0x00, 0x00, 0x01, 0x49, 0xDC}, false},
        {"the echo cut short", {0x00, 0x06, 0x00, 0x00, 0x00, 0x01}, false},
        {"a valid write echo of another value",
         {0x00, 0x06, 0x00, 0x00, 0x00, 0x02, 0x09, 0xDA},
         true},
        {"the echo run together with an exception",
         {0x00, 0x86, 0x04, 0x12, 0x63, 0x00, 0x06, 0x00, 0x00, 0x00, 0x01, 0x49, 0xDB},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WaitBench b;
        ASSERT_TRUE(b.open);
        b.answer = c.reply;
        b.chooseWaitItem();
        b.h.clock.advance(3000);
        EXPECT_TRUE(b.w->WaitingEnter());
        EXPECT_TRUE(b.w->mnuWaitEnter->isChecked());
        EXPECT_EQ(b.writeTimes.size(), 7u);
        EXPECT_LE(b.longestGap(), 500u);
        const QStringList lines = b.h.newLogLines();
        EXPECT_EQ(lines.contains("接收: "), c.logged) << lines.join('\n').toStdString();
        EXPECT_TRUE(lines.filter("等待结束").isEmpty()) << lines.join('\n').toStdString();
    }
}

// The device comes on 2 s into the wait and echoes the next request, at
// once or after a slow turnaround that puts its intake past the next resend
// time. Either way the echo ends the wait and no request follows it.
TEST(WaitingEnter, EchoEndsTheWaitWithALogLineAndNoFurtherRequest) {
    for (const std::uint32_t turnaround : {0u, 150u}) {
        SCOPED_TRACE(turnaround);
        WaitBench b;
        ASSERT_TRUE(b.open);
        b.chooseWaitItem();
        b.h.clock.advance(1900);
        const std::size_t beforePowerUp = b.writeTimes.size();
        b.h.clock.advance(100);  // the request at 2000 ms reaches a powered device
        ASSERT_EQ(b.writeTimes.size(), beforePowerUp + 1);
        b.h.clock.advance(turnaround);
        b.h.deviceSends(kEnterSettings);
        b.h.clock.advance(5000);

        EXPECT_EQ(b.writeTimes.size(), beforePowerUp + 1);
        EXPECT_FALSE(b.w->WaitingEnter());
        EXPECT_FALSE(b.w->mnuWaitEnter->isChecked());
        const QStringList lines = b.h.newLogLines();
        ASSERT_GE(lines.size(), 5);
        EXPECT_EQ(lines.mid(lines.size() - 5),
                  (QStringList{"发送: ", kEnterText, "接收: ", kEnterText, kAnswered}));
        EXPECT_EQ(lines.count(kAnswered), 1);
    }
}

// The three ways the user ends a wait: the item chosen again, "关闭", and a
// request of another group, whose reply must then be shown rather than taken
// under the ReplyNone that the next resend would have armed. A line lost
// meanwhile ends it as "关闭" does.
TEST(WaitingEnter, UserCancelsByTheItemTheCloseButtonOrAnotherRequest) {
    enum class How { Item, Close, Request, Lost };
    for (const How how : {How::Item, How::Close, How::Request, How::Lost}) {
        SCOPED_TRACE(static_cast<int>(how));
        WaitBench b;
        ASSERT_TRUE(b.open);
        b.chooseWaitItem();
        b.h.clock.advance(1200);
        switch (how) {
            case How::Item:
                b.chooseWaitItem();
                break;
            case How::Close:
                b.h.click("cmdClosePort");
                break;
            case How::Request:
                b.h.click("Command25");  // read the work mode
                break;
            case How::Lost:
                b.h.sio.lose(1, "Input/output error");
                break;
        }
        const std::size_t sent = b.bytesSent();
        const QStringList lines = b.h.newLogLines();
        EXPECT_FALSE(b.w->WaitingEnter());
        EXPECT_FALSE(b.w->mnuWaitEnter->isChecked());
        if (how == How::Request) {
            // The cancel comes before the request's own frame.
            EXPECT_EQ(lines.mid(lines.size() - 3),
                      (QStringList{kCancelled, "发送: ", "00 03 00 33 00 01 75 D4"}));
            b.h.deviceSends({0x00, 0x03, 0x02, 0x00, 0x01, 0x44, 0x44});
        } else {
            EXPECT_EQ(lines.back(), how == How::Item ? kCancelled : kPortClosed);
        }
        b.h.clock.advance(3000);
        EXPECT_EQ(b.bytesSent(), sent);  // nothing sent after the cancel
        if (how == How::Request) {
            EXPECT_EQ(b.w->work_mode->currentText(), "收完再发");
        }
        EXPECT_TRUE(b.h.messages.boxes.empty());
    }
}

TEST(WaitingEnter, ClosingTheWindowStopsItCleanly) {
    WaitBench b;
    ASSERT_TRUE(b.open);
    b.chooseWaitItem();
    b.h.clock.advance(700);
    const std::size_t sent = b.writeTimes.size();
    b.w->close();
    b.h.clock.advance(3000);
    EXPECT_EQ(b.writeTimes.size(), sent);
    EXPECT_FALSE(b.w->WaitingEnter());
    EXPECT_TRUE(b.h.messages.boxes.empty());
}

TEST(WaitingEnter, GivesUpAfterFiveMinutesWithALogLine) {
    WaitBench b;
    ASSERT_TRUE(b.open);
    b.chooseWaitItem();
    b.h.clock.advance(5 * 60 * 1000 - 1);
    EXPECT_TRUE(b.w->WaitingEnter());
    EXPECT_EQ(b.writeTimes.size(), 600u);
    b.h.clock.advance(1);
    EXPECT_FALSE(b.w->WaitingEnter());
    EXPECT_EQ(b.h.newLogLines().back(), kTimedOut);
    b.h.clock.advance(5000);
    EXPECT_EQ(b.writeTimes.size(), 600u);
}

// A plain click sends one request and repeats nothing (its lack of an answer
// is said once); the item with the port closed does what the click does
// then, and starts nothing.
TEST(WaitingEnter, PlainClickSendsOnceAndClosedPortStartsNothing) {
    WaitBench b;
    ASSERT_TRUE(b.open);
    b.h.click("Command12");
    b.h.clock.advance(3000);
    EXPECT_EQ(b.h.sio.tx[1], kEnterSettings);
    const QStringList once{"发送: ", kEnterText, "设备无应答 (发送后 1 秒内)"};
    EXPECT_EQ(b.h.newLogLines(), once);
    EXPECT_FALSE(b.w->mnuWaitEnter->isChecked());

    b.h.click("cmdClosePort");
    b.chooseWaitItem();
    ASSERT_EQ(b.h.messages.boxes.size(), 1u);
    EXPECT_EQ(b.h.messages.lastText(), "串口未打开!");
    EXPECT_FALSE(b.w->WaitingEnter());
    EXPECT_FALSE(b.w->mnuWaitEnter->isChecked());
    b.h.clock.advance(3000);
    EXPECT_EQ(b.writeTimes.size(), 1u);
    EXPECT_EQ(b.h.messages.boxes.size(), 1u);
    EXPECT_EQ(b.h.newLogLines(), once);
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    TestApp();
    return RUN_ALL_TESTS();
}
