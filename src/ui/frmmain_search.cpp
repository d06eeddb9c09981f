// The hidden automatic port search: Command1 starts it, the engine's four
// events become lines of the monitor log.
#include <QComboBox>
#include <QPushButton>
#include <QTimer>

#include "cautocomm.h"
#include "ccomm.h"
#include "codec.h"
#include "frmmain.h"
#include "timer.h"

std::unique_ptr<cAutoComm> frmMain::NewSearchEngine() {
    auto engine = std::make_unique<cAutoComm>(services_.doEvents);
    cAutoComm* e = engine.get();
    e->StartDetect.subscribe([this](std::int32_t port, std::int32_t rate) {
        LogLine(tr("开始检测: COM-%1, 波特率 = %2").arg(port).arg(rate));
    });
    e->EndDetect.subscribe([this](std::int32_t port, std::int32_t rate, bool isOK) {
        LogLine(tr("完成检测: COM-%1, 波特率 = %2, %3")
                    .arg(port)
                    .arg(rate)
                    .arg(isOK ? tr("通讯正常") : tr("通讯超时")));
    });
    // oAC_RecvData does nothing: isContinue stays false, the first reply ends the search.
    e->RecvData.subscribe([](const ByteArray&, bool&) {});
    e->AllOK.subscribe([this] {
        LogLine(tr("检测完成!"));
        ReleaseSearchEngine();
        Command1->setEnabled(true);
    });
    return engine;
}

void frmMain::ReleaseSearchEngine() {
    if (!oAC) return;
    // The engine may be in the middle of raising the event that releases it:
    // cut its links now, free it once control is back in the event loop.
    oAC->Detach();
    retiredEngines_.push_back(std::move(oAC));
    QTimer::singleShot(0, this, [this] { retiredEngines_.clear(); });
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
    PendingReply = -1;  // the search owns the link until a request button takes it back
    ReleaseSearchEngine();
    oAC = NewSearchEngine();
    oAC->InitComm(oComm.get(), Timer1.get(), probe);
    oAC->StartAutoDetect();
}
