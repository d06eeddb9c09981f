// What the monitor log says in words beside the frames, where the hex alone
// leaves a technician guessing: a line flooding the port, a reply dropped
// for its CRC, a request nobody answered, what a write set and when it takes
// effect, and why a port was lost. Each is a line added to the log; the
// frame lines stay exactly as they are.
#include <utility>

#include "serial/ccomm.h"
#include "serial/link.h"
#include "serial/timer.h"
#include "sheet/sheet_text.h"
#include "ui/frmmain.h"

namespace qm571 {

namespace {

// A request with nothing back this long after it went out is called
// unanswered. The device answers within tens of milliseconds; the window
// logs a reply some 450 ms after its last byte, so a reply still on its way
// is seen as bytes taken or waiting in the port object.
constexpr int kAnswerWithinMs = 1000;

}  // namespace

void frmMain::ConnectWords() {
    answerTimer_ = services_.makeTimer();
    answerTimer_->stop();
    answerTimer_->setInterval(kAnswerWithinMs);
    answerSub_ = Subscription(answerTimer_->Tick, [this] { AnswerTimer_Timer(); });
    connect(oComm.get(), &cComm::OnFloodStarted, this, [this] { TellFlood(true, 0); });
    connect(oComm.get(), &cComm::OnFloodOver, this,
            [this](std::int64_t dropped) { TellFlood(false, dropped); });
}

void frmMain::TellFlood(bool started, std::int64_t dropped) {
    const QString port = PortLabel(oComm->PortSettings().Port);
    if (started)
        LogLine(tr("%1: 收到的数据多于能处理的, 正在丢弃多余的数据, 直到线路停下").arg(port));
    else
        LogLine(tr("%1: 数据泛滥已结束, 共丢弃 %2 字节").arg(port).arg(dropped));
}

void frmMain::TellBadReply() {
    if (std::exchange(badReplyTold_, true)) return;
    LogLine(tr("应答校验错误, 已丢弃"));
}

void frmMain::WatchForAnswer() {
    badReplyTold_ = false;
    replySinceSend_ = false;
    answerTimer_->stop();
    // The waiting enter sends into a unit that is off, on purpose, twice a
    // second; its own lines say how the wait ends.
    if (!WaitingEnter()) answerTimer_->start();
}

void frmMain::AnswerTimer_Timer() {
    answerTimer_->stop();
    // A closed port, a search or a run of the sheet has the line now.
    if (!oComm || PendingReply == ReplyAutoSearch) return;
    if (oComm->State() != PortState::Open && oComm->State() != PortState::Lost) return;
    if (replySinceSend_ || oComm->DataLen() > 0 || !oComm->RxIdle()) return;
    LogLine(tr("设备无应答 (发送后 %1 秒内)").arg(kAnswerWithinMs / 1000));
}

void frmMain::TellWriteEchoed(const SettledWrite& echoed) {
    // The rows only the window uses (the hidden auto-send settings) have no
    // caption of the sheet's: their echo is only logged as a frame.
    if (echoed.written.empty() || !echoed.written.front().row->listed) return;
    using qm571::sheet::SheetText;
    const params::Parameter& p = *echoed.written.front().row;
    // "ALL SET" writes one value to every channel.
    const QString what = echoed.written.size() > 1 ? tr("全部通道 %1").arg(SheetText::caption(p))
                                                   : SheetText::fullCaption(p);
    LogLine(tr("已写入: %1 = %2, 设备重新上电后生效")
                .arg(what, SheetText::value(p, echoed.written.front().words)));
}

QString frmMain::LostCauseText(int port, const QString& why) const {
    if (why.isEmpty()) return tr("原因不明");
    if (why == QLatin1String(kLineHungUp)) return tr("线路已挂断 (另一端已关闭)");
    if (why == QLatin1String(kDeviceGone)) return tr("设备已不在 (已拔出)");
    // A device server's connection: the common ends in words, any other
    // with the link's own.
    if (why == QLatin1String("the server closed the connection")) return tr("设备服务器关闭了连接");
    if (why == QLatin1String("another client took over the server's port"))
        return tr("另一个客户端接管了设备服务器的端口");
    const QString path = services_.devicePath ? services_.devicePath(port) : QString();
    // Any other cause is the link's or a server's text: shown escaped.
    const QString shown = Cause(why.toStdString());
    if (!IsRemoteName(path)) return shown;
    return tr("与设备服务器的连接已断开: %1").arg(shown);
}

void frmMain::TellReconnecting(int port, const QString& why) {
    LogLine(
        tr("%1 的连接已断开, 正在重新连接 (%2)").arg(PortLabel(port), LostCauseText(port, why)));
}

void frmMain::TellReconnected(int port) {
    LogLine(tr("%1 的连接已恢复").arg(PortLabel(port)));
}

}  // namespace qm571
