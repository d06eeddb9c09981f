// The real window opening a device server's port against a scripted server
// (scripted_server.h) that takes the connection at once and negotiates only
// when the test lets it: the window runs on while the port connects, shows
// that it does, and ends as a blocking open would have; closed meanwhile, it
// drops the connection.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSettings>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <thread>

#include "log_capture.h"
#include "real_line.h"
#include "scripted_server.h"
#include "ser2net_process.h"
#include "serial/ccomm.h"
#include "serial/link.h"
#include "serial/telnet.h"
#include "ui/frmmain.h"

using namespace qm571;

namespace {

void Pause() {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

QString Log(frmMain& w) {
    return w.txtMonitor->toPlainText();
}

// The port's controls as a string: ComboPort, 打开, 关闭, the search button;
// 1 enabled, 0 disabled.
std::string Controls(frmMain& w) {
    std::string s;
    for (const QWidget* c :
         {static_cast<QWidget*>(w.ComboPort), static_cast<QWidget*>(w.cmdOpenPort),
          static_cast<QWidget*>(w.cmdClosePort), static_cast<QWidget*>(w.Command1)})
        s += c->isEnabled() ? '1' : '0';
    return s;
}

// The five COM-PORT settings of the window's open at `rate` (8 data bits, no
// parity, two stop bits, no flow control), as the client asks for them or,
// with `offset` telnet::kServerOffset, as a server acknowledges them.
ScriptedServer::Bytes LineSettings(std::uint32_t rate, std::uint8_t offset = 0) {
    using namespace telnet;
    const std::pair<std::uint8_t, ByteArray> settings[] = {
        {SetBaudRate, BaudValue(rate)}, {SetDataSize, {8}},
        {SetParity, {ParityNone}},      {SetStopSize, {Stop2}},
        {SetControl, {kControlNoFlow}},
    };
    ScriptedServer::Bytes out;
    for (const auto& [command, value] : settings) {
        const ByteArray r = ComPortRequest(static_cast<std::uint8_t>(command + offset), value);
        out.insert(out.end(), r.begin(), r.end());
    }
    return out;
}
// What the window asks for: 9600 baud (10 + 4 * 7 bytes).
const std::size_t kLineSettingsBytes = LineSettings(9600).size();

QString RememberedPort() {
    return QSettings("qm571-config", "qm571-config").value("Config/ComPort").toString();
}

}  // namespace

// While the server holds its negotiation back, the window's event loop runs
// (a timer ticks), the log says it is connecting and the port's controls are
// disabled. Once the server answers, the port is open as after a blocking
// open: the controls, the remembered port, the warning of a server that does
// not acknowledge the line settings (once), and a request reaches the server.
TEST(WindowConnect, TheWindowRunsOnWhileAServerPortConnectsAndEndsOpen) {
    std::atomic<bool> negotiate{false};
    std::mutex m;
    ScriptedServer::Bytes frame;
    ScriptedServer server([&](int fd) {
        ReadSome(fd, kTelnetOpeningBytes);
        while (!negotiate && !server.stopping()) Pause();
        WriteAll(fd, kTelnetAgree);
        // The five line settings, once, none acknowledged.
        ReadSome(fd, kLineSettingsBytes);
        const ScriptedServer::Bytes got = ReadSome(fd, 8);
        {
            const std::lock_guard lock(m);
            frame = got;
        }
        while (!server.stopping()) Pause();
    });
    const QString url = QString::fromStdString(server.url("rfc2217"));
    RealLineWindow line(PortTable{{1, url}});
    frmMain& w = line.load();
    w.ComboPort->setCurrentIndex(0);
    const std::string closed = Controls(w);
    EXPECT_EQ(closed, "1101");

    w.cmdOpenPort->click();
    ASSERT_TRUE(w.comm()->Connecting());
    int ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    timer.start(10);
    EXPECT_TRUE(QTest::qWaitFor([&] { return ticks >= 20; }, 5000)) << ticks;
    EXPECT_TRUE(w.comm()->Connecting()) << "the server has not negotiated yet";
    EXPECT_FALSE(w.comm()->PortOpen());
    EXPECT_EQ(Controls(w), "0000");
    EXPECT_EQ(Log(w).count("正在连接 COM1 (" + url + ") …"), 1) << Log(w).toStdString();

    negotiate = true;
    ASSERT_TRUE(QTest::qWaitFor([&] { return !w.comm()->Connecting(); }, 10000));
    ASSERT_TRUE(w.comm()->PortOpen()) << Log(w).toStdString();
    EXPECT_EQ(Controls(w), "0010");
    EXPECT_EQ(RememberedPort(), "1");
    EXPECT_EQ(Log(w).count("串口警告: COM1 (" + url + "): " + url +
                           ": the server did not acknowledge the baud rate, data size, parity, "
                           "stop size, flow control within 1000 ms"),
              1)
        << Log(w).toStdString();
    EXPECT_FALSE(Log(w).contains("串口打开失败"));

    w.Command12->click();
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            const std::lock_guard lock(m);
            return !frame.empty();
        },
        5000));
    {
        const std::lock_guard lock(m);
        EXPECT_EQ(frame, (ScriptedServer::Bytes{0x00, 0x06, 0x00, 0x00, 0x00, 0x01, 0x49, 0xDB}));
    }
    w.cmdClosePort->click();
    EXPECT_EQ(Controls(w), closed);
}

// A connection that fails ends as a failed open does: the cause in the log
// once, the controls as after a failed open, the port remembered.
TEST(WindowConnect, AFailedConnectionEndsAsAFailedOpen) {
    struct Row {
        const char* name;
        bool listening;
        const char* cause;
    };
    for (const Row& r :
         {Row{"the server closes before negotiating", true, "the server closed the connection"},
          Row{"nobody listening", false, "Connection refused"}}) {
        SCOPED_TRACE(r.name);
        std::optional<ScriptedServer> server;
        QString url = QString("rfc2217://127.0.0.1:%1").arg(FreeLoopbackPort());
        if (r.listening) {
            server.emplace([](int fd) {
                ReadSome(fd, kTelnetOpeningBytes);
                WriteAll(fd, {'b', 'u', 's', 'y'});
            });
            url = QString::fromStdString(server->url("rfc2217"));
        }
        RealLineWindow line(PortTable{{2, url}});
        frmMain& w = line.load();
        w.ComboPort->setCurrentIndex(0);
        EXPECT_FALSE(line.clickOpen());
        const QString failed = "串口打开失败: COM2 (" + url + "): ";
        EXPECT_EQ(Log(w).count(failed), 1) << Log(w).toStdString();
        EXPECT_TRUE(Log(w).mid(Log(w).indexOf(failed)).contains(r.cause)) << Log(w).toStdString();
        EXPECT_EQ(Controls(w), "1100");
        EXPECT_EQ(RememberedPort(), "1");
    }
}

// The window closed while the port connects, in the Telnet negotiation or in
// the TLS handshake: the connection is dropped at once (well within bounds of
// a minute), nothing more comes to the closed window, and the serial library
// goes without waiting out the bound.
TEST(WindowConnect, ClosingTheWindowWhileConnectingDropsTheConnection) {
    const LinkBounds before = CurrentLinkBounds();
    LinkBounds bounds = before;
    bounds.connectMs = 60000;  // the TLS handshake's bound too
    bounds.negotiationMs = 60000;
    SetLinkBounds(bounds);
    struct Row {
        const char* scheme;
        std::size_t asked;  // what the client sends first
    };
    for (const Row& r : {Row{"rfc2217", kTelnetOpeningBytes}, Row{"rfc2217+tls", 1}}) {
        SCOPED_TRACE(r.scheme);
        std::atomic<bool> asked{false}, dropped{false};
        ScriptedServer server([&](int fd) {
            ReadSome(fd, r.asked);
            asked = true;
            while (!ReadSome(fd, 1).empty()) {
            }
            dropped = true;
        });
        const QString url = QString::fromStdString(server.url(r.scheme));
        QElapsedTimer t;
        {
            RealLineWindow line(PortTable{{1, url}});
            frmMain& w = line.load();
            w.ComboPort->setCurrentIndex(0);
            w.cmdOpenPort->click();
            ASSERT_TRUE(w.comm()->Connecting());
            ASSERT_TRUE(QTest::qWaitFor([&] { return asked.load(); }, 5000));
            const QString log = Log(w);
            t.start();
            w.close();
            EXPECT_EQ(w.comm(), nullptr);
            EXPECT_TRUE(QTest::qWaitFor([&] { return dropped.load(); }, 5000));
            QTest::qWait(100);  // whatever the ended open might still post
            EXPECT_EQ(Log(w), log);
        }
        EXPECT_LT(t.elapsed(), 10000) << "not the bound";
    }
    SetLinkBounds(before);
}

// A server that negotiates at once but never acknowledges the line settings
// makes the open wait a second for them. The window's event loop runs on
// through that wait (a timer ticks between the server's receiving the
// settings and the port's being open), the settings go once, and the open
// ends as it did: open, the one warning in the log, the next bytes a frame.
TEST(WindowConnect, TheWindowRunsOnWhileUnacknowledgedLineSettingsWait) {
    std::atomic<bool> asked{false};
    std::mutex m;
    ScriptedServer::Bytes settings, next;
    ScriptedServer server([&](int fd) {
        ReadSome(fd, kTelnetOpeningBytes);
        WriteAll(fd, kTelnetAgree);
        const ScriptedServer::Bytes got = ReadSome(fd, kLineSettingsBytes);
        {
            const std::lock_guard lock(m);
            settings = got;
        }
        asked = true;
        const ScriptedServer::Bytes after = ReadSome(fd, 8);
        {
            const std::lock_guard lock(m);
            next = after;
        }
        while (!server.stopping()) Pause();
    });
    const QString url = QString::fromStdString(server.url("rfc2217"));
    LogCapture serialLog("qm571.serial");
    RealLineWindow line(PortTable{{1, url}});
    frmMain& w = line.load();
    w.ComboPort->setCurrentIndex(0);

    int ticksWhileWaiting = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        if (asked && !w.comm()->PortOpen()) ++ticksWhileWaiting;
    });
    timer.start(10);
    w.cmdOpenPort->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !w.comm()->Connecting(); }, 10000));
    ASSERT_TRUE(w.comm()->PortOpen()) << Log(w).toStdString();
    EXPECT_GE(ticksWhileWaiting, 20) << "the event loop stood still while the settings waited";
    {
        const std::lock_guard lock(m);
        EXPECT_EQ(settings, LineSettings(9600));
    }
    EXPECT_EQ(Controls(w), "0010");
    const QString warning = url +
                            ": the server did not acknowledge the baud rate, data size, parity, "
                            "stop size, flow control within 1000 ms";
    EXPECT_EQ(Log(w).count("串口警告: COM1 (" + url + "): " + warning), 1) << Log(w).toStdString();
    EXPECT_EQ(serialLog.containing(warning).size(), 1)
        << serialLog.lines().join('\n').toStdString();

    w.Command12->click();
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            const std::lock_guard lock(m);
            return !next.empty();
        },
        5000));
    {
        const std::lock_guard lock(m);
        EXPECT_EQ(next, (ScriptedServer::Bytes{0x00, 0x06, 0x00, 0x00, 0x00, 0x01, 0x49, 0xDB}))
            << "the line settings went again";
    }
    w.cmdClosePort->click();
}

// A server that answers the line settings with another rate refuses them:
// the open fails as a refused open does (one line in the log, the controls
// as after a failed open) and the connection is dropped without the
// settings being asked again.
TEST(WindowConnect, ARefusedLineSettingFailsTheOpen) {
    std::atomic<bool> ended{false};
    std::mutex m;
    ScriptedServer::Bytes after;
    ScriptedServer server([&](int fd) {
        ReadSome(fd, kTelnetOpeningBytes);
        WriteAll(fd, kTelnetAgree);
        ReadSome(fd, kLineSettingsBytes);
        WriteAll(fd, LineSettings(115200, telnet::kServerOffset));
        const ScriptedServer::Bytes rest = ReadSome(fd, 1);
        {
            const std::lock_guard lock(m);
            after = rest;
        }
        ended = true;
    });
    const QString url = QString::fromStdString(server.url("rfc2217"));
    RealLineWindow line(PortTable{{1, url}});
    frmMain& w = line.load();
    w.ComboPort->setCurrentIndex(0);
    EXPECT_FALSE(line.clickOpen());
    EXPECT_EQ(Log(w).count("串口打开失败: COM1 (" + url + "): "), 1) << Log(w).toStdString();
    EXPECT_FALSE(Log(w).contains("串口警告")) << Log(w).toStdString();
    EXPECT_EQ(Controls(w), "1100");
    ASSERT_TRUE(QTest::qWaitFor([&] { return ended.load(); }, 5000)) << "still connected";
    const std::lock_guard lock(m);
    EXPECT_TRUE(after.empty()) << "asked again after the refusal";
}
