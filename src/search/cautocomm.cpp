#include "search/cautocomm.h"

#include <QLoggingCategory>
#include <QPointer>
#include <QTimer>
#include <cmath>
#include <utility>

#include "protocol/codec.h"
#include "protocol/search_probe.h"
#include "serial/ccomm.h"
#include "serial/timer.h"

namespace qm571 {

Q_LOGGING_CATEGORY(lcSearch, "qm571.search")

namespace {

constexpr std::int32_t kLastPort = 16;
// Poll interval (50 ms) to see the last bytes of an answer, plus the quiet
// time (more than 100 ms, so the third poll after them) that ends it.
constexpr int kAnnounceMarginMs = 200;

}  // namespace

cAutoComm::cAutoComm(PostFn post, QObject* parent) : QObject(parent), post_(std::move(post)) {
    if (!post_) {
        post_ = [](QObject* context, std::function<void()> fn) {
            QTimer::singleShot(0, context, std::move(fn));
        };
    }
    BaudList_ = search::SearchBaudList();
}

cAutoComm::~cAutoComm() {
    Detach();
}

void cAutoComm::Detach() {
    attachment_.reset();  // cuts OnComm, drops a half step waiting in the event loop
    timerSub_.reset();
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
    attachment_ = std::make_unique<QObject>();
    oComm = oFrmComm;
    oTimer = oFrmTimer;
    if (oComm) {
        // Cut with the attachment, on Detach.
        connect(oComm, &cComm::OnComm, attachment_.get(), [this] { oComm_OnComm(); });
        connect(oComm, &cComm::OnSend, attachment_.get(),
                [this](const ByteArray& b) { oComm_OnSend(b); });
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

void cAutoComm::ArmReplyWait() {
    if (!oTimer) return;
    oTimer->stop();
    oTimer->setInterval(ReplyWait());
    oTimer->start();
}

int cAutoComm::ReplyWait() const {
    // The probe's wait (ProbeWaitMs); plus the time the port object needs to announce an answer: a
    // poll to see its last bytes and more than 100 ms of quiet after it. Without that margin every
    // answer above 1200 baud would be announced after its wait ran out and be reported against the
    // next port or rate.
    // On a device server's port the answer comes a round trip later still, as
    // measured on the connection (nothing on a local port, whose wait stays
    // as it always was).
    const int roundTrip = oComm && oComm->PortOpen() ? oComm->RoundTripMs(ComPort_) : 0;
    return search::ProbeWaitMs(ProbeFrame.size(), Baudrate()) + kAnnounceMarginMs + roundTrip;
}

// Lets the events pending in the event loop run (the port's poll, the window's
// handlers, the user's clicks), then goes on with `rest`. Nothing of the step
// stays on the stack meanwhile; if the engine is released or destroyed in
// between, Qt drops `rest` with the attachment.
void cAutoComm::Yield(void (cAutoComm::*rest)()) {
    post_(attachment_.get(), [this, rest] { (this->*rest)(); });
}

// Raises one of the engine's signals; true if the step may go on. A handler
// may release the engine inside any of them, and code of the step follows
// StartDetect, RecvData and a failed open's EndDetect. This is the one check
// of that kind left: the yields need none, as their rest is dropped with the
// attachment; the guard watches the attachment (gone on Detach and with the
// engine) without touching the engine.
template <typename Raise>
bool cAutoComm::Announce(Raise&& raise) {
    const QPointer<QObject> attached = attachment_.get();
    raise();
    return !attached.isNull();
}

void cAutoComm::oTimer_Timer() {
    if (oTimer) oTimer->stop();
    switch (SearchState_) {
        case SearchNextProbe:
            ProbeNext();
            return;
        case SearchAwaitReply:
            // The wait ran out without a reply.
            if (oComm) oComm->CloseComm();
            ReArm();
            SearchState_ = SearchNextProbe;
            emit EndDetect(ComPort_, Baudrate(), false);  // last act of the step
            return;
        case SearchReplyArrived:
            TakeReply();
            return;
        default:
            return;
    }
}

void cAutoComm::ProbeNext() {
    const auto lastIndex = static_cast<std::int32_t>(BaudList_.size()) - 1;
    if (BaudIndex_ >= lastIndex || ComPort_ == 0) {
        BaudIndex_ = -1;
        ++ComPort_;
        if (ComPort_ > kLastPort) {
            qCInfo(lcSearch) << "search over, no device answered";
            emit AllOK();  // last act: a handler may release this engine
            return;
        }
    }
    ++BaudIndex_;
    if (!Announce([this] { emit StartDetect(ComPort_, Baudrate()); })) return;
    if (!oComm) {
        ProbeFailed(cComm::OpenRefused);
        return;
    }
    oComm->CloseComm();
    // The tick leaves the timer running, as a step always has: the step that
    // opens the port arms it for the reply wait, one that fails re-arms it at
    // 10 ms, both in the rest of this step at the same moment. Armed here
    // already, so that whatever else receives this tick after the engine (and
    // the events that run before the rest) sees a search still going on.
    ArmReplyWait();
    Yield(&cAutoComm::OpenAndProbe);
}

void cAutoComm::OpenAndProbe() {
    // Port and rate are read again, as after any pause for the window's
    // events: whatever ran meanwhile may have moved them.
    // A port with a rate fixed on its server has none to find: it is passed
    // over like a port that does not open.
    std::int32_t result = cComm::OpenRefused;
    if (!oComm->RateFixed(ComPort_))
        result = oComm->OpenForSearch(ComPort_, Baudrate(), 0, 0);  // 8N1
    if (!oComm->PortOpen()) {
        ProbeFailed(result);
        return;
    }
    oComm->SendData(ProbeFrame);
    Yield(&cAutoComm::ProbeSent);
}

void cAutoComm::ProbeSent() {
    // A reply announced while the events ran is overridden here; its bytes
    // stay with the port object and come with the next reply taken.
    SearchState_ = SearchAwaitReply;
    ArmReplyWait();
}

void cAutoComm::ProbeFailed(std::int32_t openResult) {
    if (!Announce([this] { emit EndDetect(ComPort_, Baudrate(), false); })) return;
    // A rate the port object cannot set (56000 is not among its rates) costs
    // only that rate; a port that does not open at all skips its other rates.
    if (openResult != cComm::OpenBadBaudrate)
        BaudIndex_ = static_cast<std::int32_t>(BaudList_.size()) - 1;
    ReArm();
    SearchState_ = SearchNextProbe;
}

void cAutoComm::TakeReply() {
    // Any bytes count as a reply: length, CRC and content are not examined.
    if (oComm) SearchReply = oComm->GetData();
    ContinueSearch = false;
    if (oComm) oComm->CloseComm();
    if (!Announce([this] { emit RecvData(SearchReply, ContinueSearch); })) return;
    if (!Announce([this] { emit EndDetect(ComPort_, Baudrate(), true); })) return;
    if (ContinueSearch) {
        ReArm();
        SearchState_ = SearchNextProbe;
        return;
    }
    qCInfo(lcSearch) << "device answered on COM" << ComPort_ << "at" << Baudrate();
    emit AllOK();  // last act: a handler may release this engine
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

}  // namespace qm571
