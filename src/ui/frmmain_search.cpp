// The hidden automatic port search: Command1 starts it, the engine's four
// events become lines of the monitor log.
#include <QComboBox>
#include <QPushButton>
#include <utility>

#include "protocol/codec.h"
#include "search/cautocomm.h"
#include "serial/ccomm.h"
#include "serial/timer.h"
#include "ui/frmmain.h"
#include "ui/window_requests.h"

namespace qm571 {

cAutoComm* frmMain::NewSearchEngine() {
    auto* e = new cAutoComm(services_.post, this);
    // Direct connections in this order, cut when either side goes.
    connect(e, &cAutoComm::StartDetect, this, [this](std::int32_t port, std::int32_t rate) {
        LogLine(tr("开始检测: COM-%1, 波特率 = %2").arg(port).arg(rate));
    });
    connect(e, &cAutoComm::EndDetect, this,
            [this](std::int32_t port, std::int32_t rate, bool isOK) {
                LogLine(tr("完成检测: COM-%1, 波特率 = %2, %3")
                            .arg(port)
                            .arg(rate)
                            .arg(isOK ? tr("通讯正常") : tr("通讯超时")));
            });
    // oAC_RecvData does nothing: isContinue stays false, the first reply ends the search.
    connect(e, &cAutoComm::RecvData, this, [](const ByteArray&, bool&) {});
    connect(e, &cAutoComm::AllOK, this, [this] {
        LogLine(tr("检测完成!"));
        ReleaseSearchEngine();
        Command1->setEnabled(true);
    });
    return e;
}

void frmMain::ReleaseSearchEngine() {
    if (!oAC) return;
    // The engine may be in the middle of raising the signal that releases it:
    // cut its links now, delete it once control is back in the event loop (or
    // with the window, whichever comes first).
    oAC->Detach();
    std::exchange(oAC, nullptr)->deleteLater();
}

void frmMain::ConnectSearch() {
    connect(Command1, &QPushButton::clicked, this, [this] { Command1_Click(); });
}

void frmMain::Command1_Click() {
    if (!oComm) return;
    bt->setCurrentIndex(0);  // "1200"
    ByteArray probe = GetByteArrForHexString("00 03 00 00 00 05", " ").value_or(ByteArray{});
    SealFrame(probe);
    Command1->setEnabled(false);
    // The search owns the link until a request button takes it back.
    PendingReply = ReplyAutoSearch;
    ReleaseSearchEngine();
    oAC = NewSearchEngine();
    oAC->InitComm(oComm.get(), Timer1.get(), probe);
    oAC->StartAutoDetect();
}

}  // namespace qm571
