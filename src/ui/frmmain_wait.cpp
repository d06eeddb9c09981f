// "等待上电后进入设置": the enter-settings request of "进入设置", sent again
// and again until the device answers it, so the technician can switch the
// device on whenever ready instead of clicking within two seconds of it.
//
// The device takes the request only in the first two seconds after power-up.
// Sending it every 500 ms means a device switched on at any moment has one in
// hand well inside that time. Every resend is exactly a click of "进入设置":
// the same frame, ReplyNone armed, "发送: " and the frame in the log, so the
// log keeps showing every frame that goes out. The replies come in through the
// window's one reply intake like any others; the wait ends on the first intake
// that is the exact echo of the request (same bytes, CRC included). Anything
// else the device says (exception 04 while it runs outside its settings
// window, a broken or merged frame) is logged or dropped as always, and the
// wait goes on.
#include <QAction>
#include <QMenu>
#include <QPushButton>
#include <algorithm>

#include "serial/ccomm.h"
#include "serial/timer.h"
#include "ui/frmmain.h"

namespace qm571 {

namespace {

// At most this long between two requests while waiting.
constexpr int kResendMs = 500;
// A wait nobody watches stops writing to the line after this long; five
// minutes is ample to reach the device's power switch, and another wait is
// one right click away.
constexpr std::uint32_t kWaitLimitMs = 5 * 60 * 1000;

}  // namespace

void frmMain::ConnectWaitingEnter() {
    waitTimer_ = services_.makeTimer();
    waitTimer_->stop();
    waitTimer_->setInterval(kResendMs);
    waitSub_ = Subscription(waitTimer_->Tick, [this] { WaitTimer_Timer(); });

    Command12Menu = new QMenu(this);
    Command12Menu->setObjectName(QStringLiteral("Command12Menu"));
    mnuWaitEnter = Command12Menu->addAction(tr("等待上电后进入设置"));
    mnuWaitEnter->setObjectName(QStringLiteral("mnuWaitEnter"));
    // Ticked while the wait runs; choosing it again cancels.
    mnuWaitEnter->setCheckable(true);
    connect(mnuWaitEnter, &QAction::triggered, this, [this] { mnuWaitEnter_Click(); });

    Command12->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(Command12, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { Command12Menu->popup(Command12->mapToGlobal(at)); });
}

void frmMain::mnuWaitEnter_Click() {
    if (WaitingEnter()) {
        EndWaitingEnter(WaitEnd::Cancelled);
    } else {
        StartWaitingEnter();
    }
    mnuWaitEnter->setChecked(WaitingEnter());
}

void frmMain::StartWaitingEnter() {
    if (!oComm || !oComm->BeginWaiting()) {
        // Exactly what a click does with the port closed: "串口未打开!".
        Command12_Click();
        return;
    }
    waitSince_ = services_.tick();
    waitHeard_ = false;
    waitSawSilence_ = false;
    LogLine(tr("开始等待上电: 每%1秒发送一次“进入设置”, 最长%2分钟")
                .arg(kResendMs / 1000.0)
                .arg(kWaitLimitMs / 60000));
    mnuWaitEnter->setChecked(true);
    NotifySheet();
    Command12_Click();
    waitTimer_->start();
}

void frmMain::WaitTimer_Timer() {
    if (!WaitingEnter()) return;
    if (services_.tick() - waitSince_ >= kWaitLimitMs) {
        EndWaitingEnter(WaitEnd::TimedOut);
        return;
    }
    // The echo of the last request may already sit in the port object,
    // waiting for the reply intake (which comes some 400 to 500 ms after the
    // request). Sending now would only draw a second echo from a device that
    // has already answered; skip this turn and let the intake decide.
    if (std::ranges::equal(oComm->Received(), EnterSettingsFrame())) return;
    // Not a byte since the last request: the unit is off (or gone).
    if (!waitHeard_) waitSawSilence_ = true;
    waitHeard_ = false;
    Command12_Click();
}

void frmMain::WaitingEnter_Intake() {
    if (ReplyBytes == EnterSettingsFrame()) EndWaitingEnter(WaitEnd::Answered);
}

void frmMain::EndWaitingEnter(WaitEnd why) {
    if (!WaitingEnter()) return;
    oComm->EndWaiting();
    WaitEnded(why);
}

void frmMain::WaitEnded(WaitEnd why) {
    waitTimer_->stop();
    mnuWaitEnter->setChecked(false);
    switch (why) {
        case WaitEnd::Answered:
            LogLine(tr("等待结束: 设备已应答, 已进入设置"));
            // Silent, then answering: the unit was switched off and on, so
            // what was pending in it is in force now, and it may even be
            // another unit. An echo alone proves nothing: a unit already
            // in settings mode echoes at once.
            if (waitSawSilence_ && oComm) UnitUnknown(oComm->PortSettings().Port);
            if (oComm) JournalEnter(oComm->PortSettings().Port);
            break;
        case WaitEnd::Cancelled:
            LogLine(tr("等待结束: 已取消"));
            break;
        case WaitEnd::PortClosed:
            LogLine(tr("等待结束: 串口已关闭"));
            break;
        case WaitEnd::TimedOut:
            LogLine(tr("等待结束: %1分钟内设备未应答").arg(kWaitLimitMs / 60000));
            break;
        case WaitEnd::WindowClosed:
            break;  // the log goes with the window
    }
    SheetWaitEnded(why == WaitEnd::Answered);
}

}  // namespace qm571
