#include "cautocomm.h"

#include <QLoggingCategory>
#include <cmath>

#include "ccomm.h"
#include "codec.h"
#include "timer.h"

Q_LOGGING_CATEGORY(lcSearch, "qm571.search")

namespace {

constexpr char kBaudListText[] = "300,600,1200,2400,4800,9600,19200,38400,56000,57600,115200";
constexpr std::int32_t kLastPort = 16;

}  // namespace

cAutoComm::cAutoComm(std::function<void()> doEvents) : doEvents_(std::move(doEvents)) {
    BaudList_ = initArr_Long(kBaudListText).value_or(std::vector<std::int32_t>{});
}

cAutoComm::~cAutoComm() { Detach(); }

void cAutoComm::Detach() {
    timerSub_.reset();
    commSub_.reset();
    sendSub_.reset();
}

std::int32_t cAutoComm::Baudrate() const {
    if (BaudIndex_ < 0 || BaudIndex_ >= static_cast<std::int32_t>(BaudList_.size())) return 0;
    return BaudList_[static_cast<std::size_t>(BaudIndex_)];
}

void cAutoComm::InitComm(cComm* oFrmComm, ITimer* oFrmTimer, const ByteArray& arrSendBuff) {
    // Each step stands alone: a missing object skips only the steps that need it.
    if (oFrmComm) oFrmComm->CloseComm();
    if (oFrmTimer) {
        oFrmTimer->stop();
        oFrmTimer->setInterval(300);
    }
    Detach();
    oComm = oFrmComm;
    oTimer = oFrmTimer;
    if (oComm) {
        commSub_ = Subscription(oComm->OnComm, [this] { oComm_OnComm(); });
        sendSub_ = Subscription(oComm->OnSend, [this](const ByteArray& b) { oComm_OnSend(b); });
    }
    if (oTimer) timerSub_ = Subscription(oTimer->Tick, [this] { oTimer_Timer(); });
    ProbeFrame = arrSendBuff;
    SearchState_ = SearchIdle;
    ComPort_ = 0;
    BaudIndex_ = -1;
}

void cAutoComm::StartAutoDetect() {
    SearchState_ = SearchNextProbe;
    ComPort_ = 0;
    BaudIndex_ = -1;
    if (oTimer) oTimer->start();  // still at 300 ms: the first step comes 300 ms later
}

void cAutoComm::ReArm() {
    if (!oTimer) return;
    oTimer->stop();
    oTimer->setInterval(10);
    oTimer->start();
}

int cAutoComm::ReplyWait() const {
    // 4.5 times the probe's time on the line at 10 bits per byte, at least 100 ms.
    const double rate = Baudrate();
    if (rate <= 0) return 100;
    const double ms = static_cast<double>(ProbeFrame.size()) * 10.0 / rate * 4.5 * 1000.0;
    const long wait = std::lrint(ms);  // default rounding mode: half to even
    return wait < 100 ? 100 : static_cast<int>(wait);
}

void cAutoComm::oTimer_Timer() {
    if (oTimer) oTimer->stop();
    const auto lastIndex = static_cast<std::int32_t>(BaudList_.size()) - 1;
    switch (SearchState_) {
        case SearchNextProbe: {
            if (BaudIndex_ == lastIndex || ComPort_ == 0) {
                BaudIndex_ = -1;
                ++ComPort_;
                if (ComPort_ > kLastPort) {
                    qCInfo(lcSearch) << "search over, no device answered";
                    AllOK.raise();
                    return;
                }
            }
            ++BaudIndex_;
            const std::int32_t port = ComPort_;
            const std::int32_t rate = Baudrate();
            StartDetect.raise(port, rate);
            if (!oComm) return;
            oComm->CloseComm();
            if (doEvents_) doEvents_();
            const std::int32_t result = oComm->OpenComm(port, rate, 0, 0);
            if (oComm->PortOpen()) {
                oComm->SendData(ProbeFrame);
                if (doEvents_) doEvents_();
                SearchState_ = SearchAwaitReply;
                if (oTimer) {
                    oTimer->stop();
                    oTimer->setInterval(ReplyWait());
                    oTimer->start();
                }
                return;
            }
            EndDetect.raise(port, rate, false);
            // A rate the serial layer cannot set costs only that rate; a port
            // that does not open at all skips its remaining rates.
            if (result != cComm::OpenBadBaudrate) BaudIndex_ = lastIndex;
            ReArm();
            SearchState_ = SearchNextProbe;
            return;
        }
        case SearchAwaitReply:
            if (oComm) oComm->CloseComm();
            ReArm();
            SearchState_ = SearchNextProbe;
            EndDetect.raise(ComPort_, Baudrate(), false);
            return;
        case SearchReplyArrived: {
            if (oComm) SearchReply = oComm->GetData();
            ContinueSearch = false;
            if (oComm) oComm->CloseComm();
            const std::int32_t port = ComPort_;
            const std::int32_t rate = Baudrate();
            RecvData.raise(SearchReply, ContinueSearch);
            EndDetect.raise(port, rate, true);
            if (ContinueSearch) {
                ReArm();
                SearchState_ = SearchNextProbe;
            } else {
                qCInfo(lcSearch) << "device answered on COM" << port << "at" << rate;
                AllOK.raise();  // last act: a handler may release this engine
            }
            return;
        }
        default:
            return;
    }
}

void cAutoComm::oComm_OnComm() {
    if (oTimer) {
        oTimer->stop();
        oTimer->setInterval(300);
        oTimer->start();
    }
    SearchState_ = SearchReplyArrived;
}

void cAutoComm::oComm_OnSend(const ByteArray&) {}

void cAutoComm::GetCRC(const ByteArray& Data, std::int16_t Nums, std::uint8_t& crcL,
                       std::uint8_t& crcH) {
    ::GetCRC(Data, Nums, crcL, crcH);
}

bool cAutoComm::CheckCRC(const ByteArray& Data, std::int16_t Nums) { return ::CheckCRC(Data, Nums); }

std::string cAutoComm::GetHEXString(const ByteArray& bData) { return ::GetHEXString(bData); }

ByteArray cAutoComm::GetByteArrForHexString(const std::string& inHexString,
                                            const std::string& Delimiter) {
    return ::GetByteArrForHexString(inHexString, Delimiter).value_or(ByteArray{});
}
