// The real window against the device simulator over a pseudo-terminal, with
// real timers: what a technician does at the bench, from the first click to
// the values read back after the device restarted.
#include <gtest/gtest.h>
#include <QAction>
#include <QByteArray>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSettings>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "device_model.h"
#include "real_line.h"
#include "serial/ccomm.h"
#include "serial/qt_sio.h"
#include "sim_process.h"
#include "ui/frmmain.h"
#include "ui_fixture.h"

using namespace qm571;

namespace {

using RegisterValues = std::map<std::uint16_t, std::uint16_t>;

// One frame sent and what came back, as the log shows them; an exception
// answer's hex is followed by the refusal in words.
struct Exchange {
    QString sent;
    QString reply;
    QString refusal;  // or, after a write's echo, what was written
};

// A window whose COM1 is the simulator's pseudo-terminal, with the port open.
class Bench {
public:
    explicit Bench(std::vector<std::string> simArgs) : sim_(std::move(simArgs)) {
        if (!sim_.running()) return;
        // Keeps the terminal's number taken while the bench lives. Once the
        // simulator is gone and the window has let go, the kernel would give
        // the number to the next pseudo-terminal a test beside this one
        // makes, and the dead terminal's path would open again.
        hold_ = ::open(sim_.ptyPath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        line_ = std::make_unique<RealLineWindow>(
            PortTable{{1, QString::fromStdString(sim_.ptyPath())}});
        line_->loadAndOpen();
        w_ = &line_->window();
    }
    ~Bench() {
        line_.reset();
        if (hold_ >= 0) ::close(hold_);
    }

    // Empty when the bench is ready; otherwise why not.
    std::string problem() const {
        if (!sim_.running()) return sim_.error();
        if (hold_ < 0) return "could not hold " + sim_.ptyPath();
        if (!w_->comm()->PortOpen()) return "the window could not open " + sim_.ptyPath();
        return {};
    }

    frmMain& w() { return *w_; }
    SimProcess& sim() { return sim_; }
    const MessageRecorder& messages() const { return messages_; }

    // The log, line by line, without the empty piece after the last break.
    QStringList logLines() const {
        QStringList lines = w_->txtMonitor->toPlainText().split(QLatin1Char('\n'));
        if (!lines.isEmpty() && lines.back().isEmpty()) lines.removeLast();
        return lines;
    }

    // Clicks `button` and waits until the device's answer has been taken and
    // logged. The click must add exactly one frame sent and one received
    // (with the refusal's line after an exception answer, or what was
    // written after the echo of a write).
    Exchange ask(QPushButton* button) {
        const qsizetype mark = logLines().size();
        button->click();
        const bool answered = QTest::qWaitFor([&] { return logLines().size() >= mark + 4; }, 5000);
        const QStringList added = logLines().mid(mark);
        EXPECT_TRUE(answered) << "no answer to " << button->objectName().toStdString()
                              << "; log since the click:\n"
                              << added.join('\n').toStdString() << "\nsimulator:\n"
                              << sim_.log();
        const bool exception = added.size() == 5 && added[3].split(' ').value(1) >= "80";
        const bool written = added.size() == 5 && added[4].startsWith("已写入: ");
        if ((added.size() != 4 && !exception && !written) || added[0] != "发送: " ||
            added[2] != "接收: ") {
            ADD_FAILURE() << "unexpected log after " << button->objectName().toStdString() << ":\n"
                          << added.join('\n').toStdString();
            return {};
        }
        return {added[1], added[3], added.value(4)};
    }

    // Clicks a write button: the device must take the write, answering with
    // the request's own function rather than an exception.
    void write(QPushButton* button) {
        const Exchange e = ask(button);
        EXPECT_EQ(e.reply.left(5), e.sent.left(5))
            << button->objectName().toStdString() << " sent " << e.sent.toStdString()
            << ", the device answered " << e.reply.toStdString();
        // A parameter's write is said in words after its echo.
        if (button->objectName() != "Command12") {
            EXPECT_TRUE(e.refusal.startsWith("已写入: ") &&
                        e.refusal.endsWith(", 设备重新上电后生效"))
                << button->objectName().toStdString() << ": " << e.refusal.toStdString();
        }
    }

private:
    SimProcess sim_;
    MessageRecorder messages_;
    std::unique_ptr<RealLineWindow> line_;
    frmMain* w_ = nullptr;
    int hold_ = -1;
};

void choose(QComboBox* list, const QString& text) {
    const int index = list->findText(text);
    ASSERT_GE(index, 0) << text.toStdString() << " is not in " << list->objectName().toStdString();
    list->setCurrentIndex(index);
}

// A per-channel parameter: its value goes into a list or a text box.
struct ChannelParameter {
    const char* name;
    QComboBox* frmMain::*list;
    QLineEdit* frmMain::*box;
    QPushButton* frmMain::*allSet;
    QPushButton* frmMain::*set;
    QPushButton* frmMain::*read;
    QString forAll;      // written to every channel first
    QString forChannel;  // then to the chosen channel alone
    // Registers of channel ch holding `value`.
    RegisterValues (*registers)(int ch, const QString& value);
};

void enter(frmMain& w, const ChannelParameter& p, const QString& value) {
    if (p.list) {
        choose(w.*p.list, value);
    } else {
        (w.*p.box)->setText(value);
    }
}

QString shown(frmMain& w, const ChannelParameter& p) {
    return p.list ? (w.*p.list)->currentText() : (w.*p.box)->text();
}

RegisterValues positionAt(std::uint16_t base, int ch, qsizetype position) {
    return {{static_cast<std::uint16_t>(base + ch), static_cast<std::uint16_t>(position)}};
}

const std::vector<ChannelParameter>& channelParameters() {
    static const std::vector<ChannelParameter> table{
        {"baud rate", &frmMain::bt, nullptr, &frmMain::Command13, &frmMain::Command6,
         &frmMain::Command7, "19200", "115200",
         [](int ch, const QString& v) {
             const auto rate = v.toUInt();
             const auto hi = static_cast<std::uint16_t>(60 + 2 * ch);
             return RegisterValues{
                 {hi, static_cast<std::uint16_t>(rate >> 16)},
                 {static_cast<std::uint16_t>(hi + 1), static_cast<std::uint16_t>(rate & 0xFFFF)}};
         }},
        {"stop bits", &frmMain::usart_stop, nullptr, &frmMain::Command14, &frmMain::Command64,
         &frmMain::Command65, "1.5", "2.0",
         [](int ch, const QString& v) {
             return positionAt(10, ch, QStringList{"1.0", "1.5", "2.0"}.indexOf(v));
         }},
        {"parity", &frmMain::usart_PS, nullptr, &frmMain::Command15, &frmMain::Command60,
         &frmMain::Command55, "ODD", "EVEN",
         [](int ch, const QString& v) {
             return positionAt(20, ch, QStringList{"NONE", "ODD", "EVEN"}.indexOf(v));
         }},
        {"byte length", &frmMain::BitLength, nullptr, &frmMain::Command16, &frmMain::Command34,
         &frmMain::Command35, "9b", "8b",
         [](int ch, const QString& v) {
             return positionAt(30, ch, QStringList{"8b", "9b"}.indexOf(v));
         }},
        // 260 needs the high byte of the register, 3 is what Modbus lines use.
        {"gap time", nullptr, &frmMain::OverTimer, &frmMain::Command17, &frmMain::Command21,
         &frmMain::Command20, "260", "3",
         [](int ch, const QString& v) {
             return RegisterValues{
                 {static_cast<std::uint16_t>(40 + ch), static_cast<std::uint16_t>(v.toUInt())}};
         }},
    };
    return table;
}

// Settings written in settings mode wait for the restart; after it, each
// read request brings the new value back into its control. Every parameter
// is first written to all channels with ALL SET, then to channel 1 alone, so
// a write that lands on the wrong channel shows.
TEST(WindowOnSimulator, SettingsWrittenInSettingsModeReadBackAfterRestart) {
    // A long settings window: a loaded machine must not make the test late.
    Bench bench({"--settings-window", "60000"});
    ASSERT_EQ(bench.problem(), "");
    frmMain& w = bench.w();
    constexpr int kChannel = 1;

    bench.write(w.Command12);
    const auto mode = bench.sim().dump();
    ASSERT_TRUE(mode && mode->settingsMode) << bench.sim().log();

    RegisterValues expected;
    for (const ChannelParameter& p : channelParameters()) {
        SCOPED_TRACE(p.name);
        enter(w, p, p.forAll);
        bench.write(w.*p.allSet);
        w.CHn->setCurrentIndex(kChannel);
        enter(w, p, p.forChannel);
        bench.write(w.*p.set);
        for (int ch = 0; ch < 3; ++ch) {
            for (const auto& [address, value] :
                 p.registers(ch, ch == kChannel ? p.forChannel : p.forAll)) {
                expected[address] = value;
            }
        }
    }
    choose(w.work_mode, "收完再发");
    bench.write(w.Command28);
    expected[51] = 1;
    w.tadjust->setText("-5");
    bench.write(w.Command9);
    expected[50] = 0xFFFB;

    ASSERT_TRUE(bench.sim().powerCycle()) << bench.sim().log();
    const auto after = bench.sim().dump();
    ASSERT_TRUE(after.has_value());
    EXPECT_FALSE(after->settingsMode);
    EXPECT_TRUE(after->pending.empty());
    for (const auto& [address, value] : expected) {
        EXPECT_EQ(after->inForce.at(address), value) << "register " << address;
    }

    // Channel 2 got the ALL SET value and channel 1 its own; reading 2 first
    // means that each read has to change what the control showed.
    for (const ChannelParameter& p : channelParameters()) {
        SCOPED_TRACE(p.name);
        for (const int ch : {2, kChannel}) {
            w.CHn->setCurrentIndex(ch);
            bench.ask(w.*p.read);
            EXPECT_EQ(shown(w, p), ch == kChannel ? p.forChannel : p.forAll) << "channel " << ch;
        }
    }
    choose(w.work_mode, "边收边发");
    bench.ask(w.Command25);
    EXPECT_EQ(w.work_mode->currentText(), "收完再发");
    w.tadjust->setText("7");
    bench.ask(w.Command10);
    EXPECT_EQ(w.tadjust->text(), "-5");
    EXPECT_TRUE(bench.messages().boxes.empty());
}

// Once the settings window after power-up has passed, the enter-settings
// write is refused, and so is every setting: the device answers with
// exception 04, the window logs that answer like any valid frame, shows
// nothing else and the device's registers stay as they were.
TEST(WindowOnSimulator, WritesOutsideSettingsModeChangeNothing) {
    constexpr int kWindowMs = 300;
    Bench bench({"--settings-window", std::to_string(kWindowMs)});
    ASSERT_EQ(bench.problem(), "");
    frmMain& w = bench.w();
    const auto before = bench.sim().dump();
    ASSERT_TRUE(before.has_value());

    ASSERT_TRUE(bench.sim().powerCycle());
    QElapsedTimer sincePowerUp;
    sincePowerUp.start();
    // Waiting for time itself: the refusal is about being late.
    ASSERT_TRUE(QTest::qWaitFor([&] { return sincePowerUp.elapsed() > 2 * kWindowMs; }, 5000));

    // Exception 04 to functions 06 and 10 (86 and 90 with the error bit),
    // each explained after its hex.
    const QString notInSettingsMode = "设备拒绝: 不在设置模式 (异常 04)";
    const Exchange enter = bench.ask(w.Command12);
    EXPECT_EQ(enter.reply, "00 86 04 12 63");
    EXPECT_EQ(enter.refusal, notInSettingsMode);
    w.CHn->setCurrentIndex(0);
    choose(w.usart_PS, "ODD");
    const Exchange parity = bench.ask(w.Command60);
    EXPECT_EQ(parity.reply, "00 86 04 12 63");
    EXPECT_EQ(parity.refusal, notInSettingsMode);
    choose(w.bt, "115200");
    const Exchange allSet = bench.ask(w.Command13);
    EXPECT_EQ(allSet.reply, "00 90 04 1C 03");
    EXPECT_EQ(allSet.refusal, notInSettingsMode);
    // The answers were only logged: the controls keep what the user chose.
    EXPECT_EQ(w.usart_PS->currentText(), "ODD");
    EXPECT_EQ(w.bt->currentText(), "115200");

    const auto refused = bench.sim().dump();
    ASSERT_TRUE(refused.has_value());
    EXPECT_FALSE(refused->settingsMode);
    EXPECT_TRUE(refused->pending.empty());
    EXPECT_EQ(refused->inForce, before->inForce);
    EXPECT_TRUE(bench.messages().boxes.empty());
}

// The simulator dies under the open port (a cable pulled, a converter
// unplugged): the log says so once, with the port and the cause, the buttons
// show the port closed, and "进入设置" then gets "串口未打开!" rather than a
// frame logged as sent. A new simulator on a new pseudo-terminal opens as
// ever.
TEST(WindowOnSimulator, AKilledSimulatorIsALostPort) {
    Bench bench({});
    ASSERT_EQ(bench.problem(), "");
    frmMain& w = bench.w();
    const std::string pty = bench.sim().ptyPath();
    const qsizetype mark = bench.logLines().size();
    ASSERT_EQ(::kill(bench.sim().pid(), SIGKILL), 0);
    bench.sim().stop();

    const QString prefix = QString::fromStdString("串口已断开: COM1 (" + pty + "): ");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !w.comm()->PortOpen(); }, 5000))
        << bench.logLines().mid(mark).join('\n').toStdString();
    QTest::qWait(300);  // nothing more follows
    const QStringList added = bench.logLines().mid(mark);
    ASSERT_EQ(added.size(), 1) << added.join('\n').toStdString();
    // The simulator's end of the pseudo-terminal closed: its real cause.
    EXPECT_EQ(added[0], prefix + "线路已挂断 (另一端已关闭)");
    EXPECT_TRUE(w.cmdOpenPort->isEnabled());
    EXPECT_FALSE(w.cmdClosePort->isEnabled());
    EXPECT_TRUE(w.ComboPort->isEnabled());

    w.Command12->click();
    ASSERT_EQ(bench.messages().boxes.size(), 1u);
    EXPECT_EQ(bench.messages().boxes[0].text, "串口未打开!");
    EXPECT_EQ(bench.logLines().mid(mark), added) << "nothing logged as sent";

    // "打开" on the dead terminal fails and says so.
    w.cmdOpenPort->click();
    EXPECT_FALSE(w.comm()->PortOpen());
    const QStringList afterOpen = bench.logLines().mid(mark);
    ASSERT_EQ(afterOpen.size(), 2) << afterOpen.join('\n').toStdString();
    EXPECT_TRUE(
        afterOpen[1].startsWith(QString::fromStdString("串口打开失败: COM1 (" + pty + "): ")))
        << afterOpen[1].toStdString();
}

// How the window takes a reply off a real line: reception counts as ended
// after 100 ms of silence, and the bytes are taken 300 ms after that, all
// that came in so far at once. Whatever fails its CRC is dropped, said once.
TEST(WindowOnSimulator, ReplyIntakeOnARealLine) {
    Bench bench({});
    ASSERT_EQ(bench.problem(), "");
    frmMain& w = bench.w();
    w.CHn->setCurrentIndex(2);

    // The read of channel 2's baud rate: 9 bytes, 9600 from the factory.
    const QString request = "00 03 00 40 00 02 C4 0E";
    const QString reply = "00 03 04 00 00 25 80 F1 C3";
    struct Case {
        const char* fault;
        QString lastTaken;  // the bytes of the window's last intake
        bool shown;
    };
    const Case cases[] = {
        {"bad-crc", "00 03 04 00 00 25 80 F1 3C", false},
        // A pause shorter than the silence that ends a reply: one burst.
        {"split 50", reply, true},
        // Two bursts to the port object, but the second is in before the
        // window takes the first: still one reply.
        {"split 250", reply, true},
        // The first half is taken alone, then the second: two broken frames.
        {"split 1000", "00 25 80 F1 C3", false},
        {"none", reply, true},
    };
    const auto taken = [&w] {
        return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(w.ReplyBytes.data()),
                                              static_cast<qsizetype>(w.ReplyBytes.size()))
                                       .toHex(' ')
                                       .toUpper());
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        ASSERT_TRUE(bench.sim().setFault(c.fault));
        const qsizetype mark = bench.logLines().size();
        w.ReplyBytes.clear();  // each intake replaces it
        w.Command7->click();
        ASSERT_TRUE(QTest::qWaitFor([&] { return taken() == c.lastTaken; }, 5000))
            << "last taken: " << taken().toStdString() << "\nsimulator:\n"
            << bench.sim().log();

        // A reply dropped for its CRC is said, once for the request.
        QStringList expectedLog{"发送: ", request};
        if (c.shown)
            expectedLog << "接收: " << reply;
        else
            expectedLog << "应答校验错误, 已丢弃";
        EXPECT_EQ(bench.logLines().mid(mark).join('\n').toStdString(),
                  expectedLog.join('\n').toStdString())
            << "simulator:\n"
            << bench.sim().log();
        EXPECT_EQ(w.bt->currentText(), c.shown ? "9600" : "");
    }
    EXPECT_TRUE(bench.messages().boxes.empty());
}

// "等待上电后进入设置" at the bench: the device is on but past its two
// seconds, so it refuses each request (exception 04, logged as every reply);
// a few seconds into the wait it is switched off and on, takes the next
// request inside its settings window and echoes it, and the wait ends there.
TEST(WindowOnSimulator, WaitingEnterCatchesTheDeviceWhenItPowersUp) {
    Bench bench({"--settings-window", "2000"});
    ASSERT_EQ(bench.problem(), "");
    frmMain& w = bench.w();
    QElapsedTimer sinceStart;
    sinceStart.start();
    // Waiting for time itself: the simulator's own settings window must be over.
    ASSERT_TRUE(QTest::qWaitFor([&] { return sinceStart.elapsed() > 2500; }, 10000));

    w.mnuWaitEnter->trigger();
    ASSERT_TRUE(w.WaitingEnter());
    const qsizetype mark = bench.logLines().size() - 3;  // the start line and the first request
    QTest::qWait(3000);
    ASSERT_TRUE(w.WaitingEnter()) << bench.logLines().mid(mark).join('\n').toStdString();
    const QStringList refused = bench.logLines().mid(mark);
    EXPECT_GE(refused.count("00 86 04 12 63"), 2) << refused.join('\n').toStdString();

    ASSERT_TRUE(bench.sim().powerCycle()) << bench.sim().log();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !w.WaitingEnter(); }, 10000))
        << bench.logLines().mid(mark).join('\n').toStdString() << "\nsimulator:\n"
        << bench.sim().log();
    EXPECT_FALSE(w.mnuWaitEnter->isChecked());
    const auto state = bench.sim().dump();
    ASSERT_TRUE(state.has_value());
    EXPECT_TRUE(state->settingsMode);

    // The answer line follows the intake of the echo. Nothing is sent after
    // it; on a busy machine an echo of one more request may still come in.
    QTest::qWait(1500);
    const QStringList lines = bench.logLines().mid(mark);
    const std::string shown = lines.join('\n').toStdString() + "\nsimulator:\n" + bench.sim().log();
    const qsizetype answered = lines.indexOf("等待结束: 设备已应答, 已进入设置");
    ASSERT_GE(answered, 2) << shown;
    EXPECT_EQ(lines.mid(answered - 2, 2), (QStringList{"接收: ", "00 06 00 00 00 01 49 DB"}))
        << shown;
    EXPECT_FALSE(lines.mid(answered).contains("发送: ")) << shown;
    EXPECT_EQ(lines.count("等待结束: 设备已应答, 已进入设置"), 1) << shown;
    EXPECT_TRUE(bench.messages().boxes.empty());
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    TestApp();
    return RUN_ALL_TESTS();
}
