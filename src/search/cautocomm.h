// The automatic port search: walks ports 1..16 and, on each, the rates of
// BaudList in rising order, opening the port through the window's serial
// port object at 8 data bits, no parity, one stop bit, sending a probe and
// waiting for any reply. Driven by ticks of a borrowed timer and by the port
// object's OnComm; reports through four events.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "event.h"

class cComm;
class ITimer;

using ByteArray = std::vector<std::uint8_t>;

class cAutoComm {
public:
    enum State : std::int32_t {
        SearchIdle = 0,
        SearchNextProbe = 1,
        SearchAwaitReply = 2,
        SearchReplyArrived = 3,
    };

    // doEvents lets pending user-interface events run (the window passes
    // the event loop's processEvents); empty means nothing to run.
    explicit cAutoComm(std::function<void()> doEvents = {});
    ~cAutoComm();
    cAutoComm(const cAutoComm&) = delete;
    cAutoComm& operator=(const cAutoComm&) = delete;

    // The rates a search tries on each port, in order (the engine's BaudList).
    static std::vector<std::int32_t> SearchBaudList();
    // How long a search waits for an answer to a probe of `probeBytes` bytes
    // at `rate`: 4.5 times the probe's time on the line at 10 bits per byte
    // (room for the probe, the device's turnaround and its answer), rounded
    // half to even, at least 100 ms.
    static int ProbeWaitMs(std::size_t probeBytes, std::int32_t rate);

    void InitComm(cComm* oFrmComm, ITimer* oFrmTimer, const ByteArray& arrSendBuff);
    void StartAutoDetect();
    // Lets go of the borrowed port object and timer and ends any step in
    // progress at its next event or pause for user-interface events. The
    // window calls it when it releases the engine, which may happen inside
    // one of the engine's own events or while a step lets events run.
    void Detach();

    std::int32_t ComPort() const { return ComPort_; }
    std::int32_t Baudrate() const;
    std::int32_t SearchState() const { return SearchState_; }
    std::int32_t BaudIndex() const { return BaudIndex_; }
    const std::vector<std::int32_t>& BaudList() const { return BaudList_; }

    // The frame codec, offered here as well.
    static void GetCRC(const ByteArray& Data, std::int16_t Nums, std::uint8_t& crcL,
                       std::uint8_t& crcH);
    static bool CheckCRC(const ByteArray& Data, std::int16_t Nums);
    static std::string GetHEXString(const ByteArray& bData);
    static ByteArray GetByteArrForHexString(const std::string& inHexString,
                                            const std::string& Delimiter);

    // Events, in this order of declaration.
    Event<const ByteArray&, bool&> RecvData;  // set the bool to go on searching
    Event<std::int32_t, std::int32_t> StartDetect;
    Event<std::int32_t, std::int32_t, bool> EndDetect;
    Event<> AllOK;  // the search is over; a handler may release the engine

private:
    void oTimer_Timer();
    void oComm_OnComm();
    void oComm_OnSend(const ByteArray& SendBytes);
    void ReArm();
    void RunPendingEvents();
    int ReplyWait() const;
    void ProbeNext(const std::shared_ptr<bool>& live);
    void TakeReply(const std::shared_ptr<bool>& live);

    std::function<void()> doEvents_;
    std::int32_t SearchState_ = SearchIdle;
    std::vector<std::int32_t> BaudList_;
    std::int32_t ComPort_ = 0;
    std::int32_t BaudIndex_ = -1;
    ByteArray ProbeFrame;
    ByteArray SearchReply;
    bool ContinueSearch = false;
    cComm* oComm = nullptr;
    ITimer* oTimer = nullptr;
    Subscription timerSub_, commSub_, sendSub_;
    // True while attached. A step keeps its own copy, so that after an event
    // or a pause for user-interface events it can tell whether the engine was
    // released (or destroyed) meanwhile, without touching it.
    std::shared_ptr<bool> live_;
};
