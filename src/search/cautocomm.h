// The automatic port search: walks ports 1..16 and, on each, the rates of
// BaudList in rising order, opening the port through the window's serial
// port object at 8 data bits, no parity, one stop bit, sending a probe and
// waiting for any reply. Driven by ticks of a borrowed timer and by the port
// object's OnComm; reports through four signals.
//
// A step never waits inside itself for the window's events: where it must let
// them run (after closing the port, after sending the probe) it hands the
// rest of the step to the event loop and returns, so no engine code is on
// the stack while the window's handlers, the port's poll or the user's clicks
// run.
#pragma once

#include <QObject>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "serial/event.h"

namespace qm571 {

class cComm;
class ITimer;

class cAutoComm : public QObject {
    Q_OBJECT
public:
    enum State : std::int32_t {
        SearchIdle = 0,
        SearchNextProbe = 1,
        SearchAwaitReply = 2,
        SearchReplyArrived = 3,
    };

    // Hands `fn` to the event loop: it runs once the events already pending
    // have run, and never if `context` is destroyed first. Empty means
    // QTimer::singleShot(0, context, fn), which is exactly that; tests queue
    // it on their virtual clock.
    using PostFn = std::function<void(QObject* context, std::function<void()> fn)>;

    explicit cAutoComm(PostFn post = {}, QObject* parent = nullptr);
    ~cAutoComm() override;
    cAutoComm(const cAutoComm&) = delete;
    cAutoComm& operator=(const cAutoComm&) = delete;

    void InitComm(cComm* oFrmComm, ITimer* oFrmTimer, const ByteArray& arrSendBuff);
    void StartAutoDetect();
    // Lets go of the borrowed port object and timer, drops the rest of a step
    // still waiting in the event loop, and ends a step in progress after the
    // signal it is raising. The window calls it when it releases the engine
    // (inside AllOK, or when it closes), before deleteLater.
    void Detach();

    std::int32_t ComPort() const { return ComPort_; }
    std::int32_t Baudrate() const;
    std::int32_t SearchState() const { return SearchState_; }
    std::int32_t BaudIndex() const { return BaudIndex_; }
    const std::vector<std::int32_t>& BaudList() const { return BaudList_; }

    // The engine's events, in this order of declaration; connect them
    // directly (they run inside the step, at once, in the order connected).
    // A handler may release the engine in any of them: Detach() and
    // deleteLater(), or delete it outright; the step stops there.
signals:
    void RecvData(const ByteArray& outData, bool& isContinue);  // set isContinue to go on
    void StartDetect(std::int32_t CurCommPort, std::int32_t CurBaudrate);
    void EndDetect(std::int32_t CurCommPort, std::int32_t CurBaudrate, bool isOK);
    void AllOK();  // the search is over; the engine's last act in that step

private:
    void oTimer_Timer();
    void oComm_OnComm();
    void oComm_OnSend(const ByteArray& SendBytes);
    void ReArm();
    void ArmReplyWait();
    int ReplyWait() const;
    void ProbeNext();
    void OpenAndProbe();
    void ProbeSent();
    void ProbeFailed(std::int32_t openResult);
    void TakeReply();
    void Yield(void (cAutoComm::*rest)());
    template <typename Raise>
    bool Announce(Raise&& raise);

    PostFn post_;
    std::int32_t SearchState_ = SearchIdle;
    std::vector<std::int32_t> BaudList_;
    std::int32_t ComPort_ = 0;
    std::int32_t BaudIndex_ = -1;
    ByteArray ProbeFrame;
    ByteArray SearchReply;
    bool ContinueSearch = false;
    cComm* oComm = nullptr;
    ITimer* oTimer = nullptr;
    Subscription timerSub_;
    // Exists from InitComm to Detach: the context of the port object's
    // connections and of the halves of a step waiting in the event loop,
    // which Qt cuts and drops with it.
    std::unique_ptr<QObject> attachment_;
};

}  // namespace qm571
