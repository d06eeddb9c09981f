// The system's only access to a serial port. It opens a numbered port at the
// caller's line settings, writes byte arrays, and collects incoming bytes by
// polling every 50 ms. It knows nothing of frames: a reply is complete once
// the line has been quiet for more than SilenceTimeoutMs, when OnComm is
// raised and the owner takes everything with GetData.
//
// The poll runs only while there is something to collect. A quiet line, open
// or closed, costs no timer: the poll stops at the tick that announces a
// reply (or finds nothing to take) and the library's InputArrived starts it
// again. Its ticks always fall on one 50 ms grid that begins when the port
// opens, so bytes are taken, and a reply announced, at the same tick as if
// the poll had never stopped.
#pragma once

#include <QObject>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "serial/clock.h"
#include "serial/event.h"
#include "serial/link_settings.h"
#include "serial/port_state.h"

namespace qm571 {

class ISio;
class ITimer;

class cComm : public QObject {
    Q_OBJECT
public:
    // Result codes of OpenComm.
    enum OpenResult : std::int32_t {
        OpenOk = 0,
        OpenRefused = 1,      // the library refused the port or its settings; closed again
        OpenAlreadyOpen = 2,  // a port is already open; nothing was done
        OpenBadBaudrate = 3,  // rate not in BaudCodeTable; no library call was made
        OpenPending = 4,      // OpenCommNoWait: OnOpened tells the result
    };

    static constexpr int kReadChunkSize = 1024;
    static constexpr int kRxBufferSize = 20480;
    static constexpr int kMaxPort = 100;

    explicit cComm(ISio& sio, TickFn tick = MonotonicTickCount);
    ~cComm();
    cComm(const cComm&) = delete;
    cComm& operator=(const cComm&) = delete;

    void InitObject(ITimer* oFrmTimer);
    std::int32_t GetComPortList(std::vector<std::int32_t>& outComPortList);
    // A port whose rate cannot be set from here (a device server's raw port).
    bool RateFixed(std::int32_t port);
    // What the way to an open device server's port and back adds to an
    // answer (ISio::sio_roundtrip); 0 for a local port.
    std::int32_t RoundTripMs(std::int32_t port);
    // StopBit: 0 one, 1 two. Parity: 0 none, 1 odd, 2 even. Other values keep
    // the previous setting.
    std::int32_t OpenComm(std::int32_t ComPort, std::int32_t Baudrate, std::int32_t StopBit,
                          std::int32_t Parity);
    // OpenComm for the port search's probe: the port is open as Searching,
    // the search's and not the window's, until the search closes it.
    std::int32_t OpenForSearch(std::int32_t ComPort, std::int32_t Baudrate, std::int32_t StopBit,
                               std::int32_t Parity);
    // OpenComm for a port that may take seconds to open (a device server's):
    // OpenPending at once, then OnOpened with what OpenComm would have
    // returned, the port as OpenComm would have left it. Any other port opens
    // as with OpenComm, and its result comes back here. CloseComm while the
    // open is pending abandons it (no OnOpened follows).
    std::int32_t OpenCommNoWait(std::int32_t ComPort, std::int32_t Baudrate, std::int32_t StopBit,
                                std::int32_t Parity);
    // True while an open that OpenCommNoWait left pending goes on.
    bool Connecting() const { return state_.is(PortState::Connecting); }
    // Closes the port, or abandons a pending open. A lent port is not closed
    // (the call is refused and logged): it comes back first.
    void CloseComm();
    // Writes to the open port; refused (and logged) while it is lent.
    void SendData(const ByteArray& arrData);
    ByteArray GetData();

    std::int32_t DataLen() const { return DataLen_; }
    // The bytes received and not yet taken by GetData, left where they are.
    std::span<const std::uint8_t> Received() const {
        return {RxBuffer.data(), static_cast<std::size_t>(DataLen_)};
    }
    bool PortOpen() const { return state_.open(); }
    // Who has the port and how (port_state.h): the one record of it.
    PortState State() const { return state_.state(); }
    // Why the last open of the port failed, or why its line was lost, as the
    // library tells it (English); empty when it cannot tell.
    std::string LastError();

    // While another reader has the open port (the window's unit sheet runs
    // the Modbus master on it), the poll stands still: nothing is read, and
    // bytes already taken stay for GetData. SuspendPoll lends the open port
    // (Open -> Lent; false when it is not simply open); ResumePoll takes it
    // back and starts the poll again.
    bool SuspendPoll();
    void ResumePoll();
    // The window repeats "进入设置" until the unit answers: Open <->
    // WaitingForUnit. BeginWaiting is false when the port is not simply open.
    bool BeginWaiting();
    void EndWaiting();

signals:
    // A reply is complete: the line went quiet after bytes came in.
    void OnComm();
    // The open port's line has gone (adapter pulled, peer or server gone);
    // `why` in English. Raised once per open, never while the poll is
    // suspended (then at ResumePoll). The port is still open: the owner
    // closes it.
    void OnLost(const QString& why);
    // Bytes just written to the port.
    void OnSend(const ByteArray& SendBytes);
    // The end of an open that OpenCommNoWait left pending: an OpenResult.
    void OnOpened(std::int32_t result);
    // Something about the port just opened that its user should see (a
    // device server that does not acknowledge the line settings), in
    // English; each once per open.
    void OnWarning(const QString& text);
    // A flood began: the first bytes were dropped (see NoteDropped).
    void OnFloodStarted();
    // The flood is over (quiet for kFloodQuietMs), with the bytes it cost.
    void OnFloodOver(std::int64_t dropped);

public:
    // The port and the line it was opened with (9600 8N1, no flow control,
    // until an open says otherwise), DTR and RTS on.
    struct Settings {
        std::int32_t Port = 1;
        LinkSettings Line;
        bool Dtr = true;
        bool Rts = true;
    };
    const Settings& PortSettings() const { return PortSettings_; }
    bool RxIdle() const { return RxIdle_; }
    std::int32_t SilenceTimeoutMs() const { return SilenceTimeoutMs_; }

    static constexpr int kPollMs = 50;
    // A flood is over once nothing has been dropped for this long and the
    // line has gone quiet; its end is reported then, with the bytes dropped.
    static constexpr int kFloodQuietMs = 1000;
    // Bytes dropped in the flood going on now (0 when there is none).
    std::int64_t FloodDropped() const { return floodDropped_; }

private:
    // OpenComm's steps before and after the library's open: the settings
    // taken (OpenOk, or the result that ends the open there), then the line
    // set up and the poll started on a port the library opened.
    std::int32_t PrepareOpen(std::int32_t ComPort, std::int32_t Baudrate, std::int32_t StopBit,
                             std::int32_t Parity);
    // `as`: Open, or Searching for the search's probe.
    std::int32_t FinishOpen(bool opened, std::int32_t Baudrate, PortState as = PortState::Open);
    void OpenEnded(int port, int result);
    bool ApplyLineSettings();
    void Poll();
    // Bytes came to a sleeping link: start the poll at the next grid tick.
    void Wake(int port);
    // Milliseconds from now to the next tick of the grid, 1 to kPollMs; a
    // reading that falls on the grid gives the tick after it. Moves
    // GridOrigin up to the grid point at or before now.
    int ToNextGridTick();
    // 1000 / rate in ms as a real number; a rate the library cannot tell
    // (0 or negative) is treated as the slowest rate of the table.
    double MsPerBit() const;

    ISio& sio_;
    TickFn tick_;
    ByteArray ReadChunk;
    std::uint32_t LastRxTick = 0;
    bool RxIdle_ = true;
    std::int32_t SilenceTimeoutMs_ = 100;
    ByteArray RxBuffer;
    std::int32_t DataLen_ = 0;
    PortStateHolder state_;
    Settings PortSettings_;
    std::int32_t LastReadCount = 0;
    ITimer* oTimer = nullptr;
    Subscription timerSub_;
    Subscription inputSub_;
    Subscription lostSub_;
    Subscription openedSub_;
    std::int32_t ConnectingBaudrate_ = 0;
    // A tick of the poll's grid: the port's opening, moved up by whole
    // periods as ticks pass.
    std::uint32_t GridOrigin = 0;
    // Notes bytes dropped, here or by the library, reporting a flood's start.
    void NoteDropped(std::int64_t bytes);
    // Reports a flood's end once it has been quiet for kFloodQuietMs; true
    // while a flood is still being watched.
    bool WatchFlood();
    void PortGone(int port);

    std::int64_t floodDropped_ = 0;
    std::uint32_t lastDropTick_ = 0;
    // The line went while the port was lent: told when it comes back.
    bool lostWhileSuspended_ = false;
};

}  // namespace qm571
