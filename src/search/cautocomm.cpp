#include "cautocomm.h"

#include <QLoggingCategory>
#include <cmath>
#include <utility>

#include "ccomm.h"
#include "codec.h"
#include "timer.h"

Q_LOGGING_CATEGORY(lcSearch, "qm571.search")

namespace {

constexpr char kBaudListText[] = "300,600,1200,2400,4800,9600,19200,38400,56000,57600,115200";
constexpr std::int32_t kLastPort = 16;
// Poll interval (50 ms) to see the last bytes of an answer, plus the quiet
// time (more than 100 ms, so the third poll after them) that ends it.
constexpr int kAnnounceMarginMs = 200;

}  // namespace

cAutoComm::cAutoComm(std::function<void()> doEvents) : doEvents_(std::move(doEvents)) {
    BaudList_ = SearchBaudList();
}

std::vector<std::int32_t> cAutoComm::SearchBaudList() {
    return initArr_Long(kBaudListText).value_or(std::vector<std::int32_t>{});
}

int cAutoComm::ProbeWaitMs(std::size_t probeBytes, std::int32_t rate) {
    const double ms = rate > 0 ? static_cast<double>(probeBytes) * 10.0 / rate * 4.5 * 1000.0 : 0.0;
    long wait = std::lrint(ms);  // default rounding mode: half to even
    if (wait < 100) wait = 100;
    return static_cast<int>(wait);
}

cAutoComm::~cAutoComm() {
    Detach();
}

void cAutoComm::Detach() {
    if (live_) *live_ = false;
    live_.reset();
    timerSub_.reset();
    commSub_.reset();
    sendSub_.reset();
    oComm = nullptr;
    oTimer = nullptr;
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
    live_ = std::make_shared<bool>(true);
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

void cAutoComm::RunPendingEvents() {
    // A copy: the events may release this engine, and with it doEvents_.
    const std::function<void()> run = doEvents_;
    if (run) run();
}

int cAutoComm::ReplyWait() const {
    // The probe's wait (ProbeWaitMs); plus the time the port object needs to announce an answer: a
    // poll to see its last bytes and more than 100 ms of quiet after it. Without that margin every
    // answer above 1200 baud would be announced after its wait ran out and be reported against the
    // next port or rate.
    return ProbeWaitMs(ProbeFrame.size(), Baudrate()) + kAnnounceMarginMs;
}

void cAutoComm::oTimer_Timer() {
    // Every event raised below, and every pause for user-interface events, may
    // release this engine; `live` tells the step to stop touching it then.
    const std::shared_ptr<bool> live = live_;
    if (!live) return;
    if (oTimer) oTimer->stop();
    switch (SearchState_) {
        case SearchNextProbe:
            ProbeNext(live);
            return;
        case SearchAwaitReply:
            // The wait ran out without a reply.
            if (oComm) oComm->CloseComm();
            ReArm();
            SearchState_ = SearchNextProbe;
            EndDetect.raise(ComPort_, Baudrate(), false);
            return;
        case SearchReplyArrived:
            TakeReply(live);
            return;
        default:
            return;
    }
}

void cAutoComm::ProbeNext(const std::shared_ptr<bool>& live) {
    const auto lastIndex = static_cast<std::int32_t>(BaudList_.size()) - 1;
    if (BaudIndex_ >= lastIndex || ComPort_ == 0) {
        BaudIndex_ = -1;
        ++ComPort_;
        if (ComPort_ > kLastPort) {
            qCInfo(lcSearch) << "search over, no device answered";
            AllOK.raise();  // last act: a handler may release this engine
            return;
        }
    }
    ++BaudIndex_;
    StartDetect.raise(ComPort_, Baudrate());
    if (!*live) return;

    std::int32_t result = cComm::OpenRefused;
    if (oComm) {
        oComm->CloseComm();
        RunPendingEvents();
        if (!*live) return;
        // Port and rate are read again: the events may have run a step.
        // A port with a rate fixed on its server has none to find: it is passed
        // over like a port that does not open.
        if (!oComm->RateFixed(ComPort_))
            result = oComm->OpenComm(ComPort_, Baudrate(), 0, 0);  // 8 data bits, 1 stop, no parity
    }
    if (oComm && oComm->PortOpen()) {
        oComm->SendData(ProbeFrame);
        RunPendingEvents();
        if (!*live) return;
        // A reply announced while the events ran is overridden here; its bytes
        // stay with the port object and come with the next reply taken.
        SearchState_ = SearchAwaitReply;
        if (oTimer) {
            oTimer->stop();
            oTimer->setInterval(ReplyWait());
            oTimer->start();
        }
        return;
    }

    EndDetect.raise(ComPort_, Baudrate(), false);
    if (!*live) return;
    // A rate the port object cannot set (56000 is not among its rates) costs
    // only that rate; a port that does not open at all skips its other rates.
    if (result != cComm::OpenBadBaudrate) BaudIndex_ = lastIndex;
    ReArm();
    SearchState_ = SearchNextProbe;
}

void cAutoComm::TakeReply(const std::shared_ptr<bool>& live) {
    // Any bytes count as a reply: length, CRC and content are not examined.
    if (oComm) SearchReply = oComm->GetData();
    ContinueSearch = false;
    if (oComm) oComm->CloseComm();
    RecvData.raise(SearchReply, ContinueSearch);
    if (!*live) return;
    EndDetect.raise(ComPort_, Baudrate(), true);
    if (!*live) return;
    if (ContinueSearch) {
        ReArm();
        SearchState_ = SearchNextProbe;
        return;
    }
    qCInfo(lcSearch) << "device answered on COM" << ComPort_ << "at" << Baudrate();
    AllOK.raise();  // last act: a handler may release this engine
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

bool cAutoComm::CheckCRC(const ByteArray& Data, std::int16_t Nums) {
    return ::CheckCRC(Data, Nums);
}

std::string cAutoComm::GetHEXString(const ByteArray& bData) {
    return ::GetHEXString(bData);
}

ByteArray cAutoComm::GetByteArrForHexString(const std::string& inHexString,
                                            const std::string& Delimiter) {
    return ::GetByteArrForHexString(inHexString, Delimiter).value_or(ByteArray{});
}
