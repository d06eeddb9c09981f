#include "serial/ccomm.h"

#include <QLoggingCategory>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "serial/baud_table.h"
#include "serial/port_list.h"
#include "serial/serial_log.h"
#include "serial/sio.h"
#include "serial/timer.h"

namespace qm571 {

cComm::cComm(ISio& sio, TickFn tick)
    : sio_(sio), tick_(std::move(tick)), ReadChunk(kReadChunkSize), RxBuffer(kRxBufferSize) {
    inputSub_ = Subscription(sio_.InputArrived, [this](int port) { Wake(port); });
    lostSub_ = Subscription(sio_.PortLost, [this](int port) { PortGone(port); });
    openedSub_ =
        Subscription(sio_.OpenEnded, [this](int port, int result) { OpenEnded(port, result); });
}

cComm::~cComm() {
    inputSub_.reset();
    lostSub_.reset();
    openedSub_.reset();
    if (oTimer) oTimer->stop();
    timerSub_.reset();
    CloseComm();
}

void cComm::InitObject(ITimer* oFrmTimer) {
    timerSub_.reset();
    oTimer = oFrmTimer;
    if (!oTimer) return;
    oTimer->stop();
    oTimer->setInterval(kPollMs);
    timerSub_ = Subscription(oTimer->Tick, [this] { Poll(); });
}

static_assert(cComm::kMaxPort == kMaxListedPort, "the window lists the ports the lister lists");

// The window's port list (PortsThatOpen) in kMaxPort slots, unused ones 0.
std::int32_t cComm::GetComPortList(std::vector<std::int32_t>& outComPortList) {
    const std::vector<int> ports = PortsThatOpen(sio_);
    outComPortList.assign(kMaxPort, 0);
    std::copy(ports.begin(), ports.end(), outComPortList.begin());
    return static_cast<std::int32_t>(ports.size());
}

bool cComm::RateFixed(std::int32_t port) {
    return sio_.sio_fixedrate(port);
}

std::int32_t cComm::RoundTripMs(std::int32_t port) {
    return sio_.sio_roundtrip(port);
}

std::int32_t cComm::OpenComm(std::int32_t ComPort, std::int32_t Baudrate, std::int32_t StopBit,
                             std::int32_t Parity) {
    const std::int32_t prepared = PrepareOpen(ComPort, Baudrate, StopBit, Parity);
    if (prepared != OpenOk) return prepared;
    return FinishOpen(sio_.sio_open(PortSettings_.Port) == SIO_OK, Baudrate);
}

std::int32_t cComm::OpenForSearch(std::int32_t ComPort, std::int32_t Baudrate, std::int32_t StopBit,
                                  std::int32_t Parity) {
    const std::int32_t prepared = PrepareOpen(ComPort, Baudrate, StopBit, Parity);
    if (prepared != OpenOk) return prepared;
    return FinishOpen(sio_.sio_open(PortSettings_.Port) == SIO_OK, Baudrate, PortState::Searching);
}

std::int32_t cComm::OpenCommNoWait(std::int32_t ComPort, std::int32_t Baudrate,
                                   std::int32_t StopBit, std::int32_t Parity) {
    const std::int32_t prepared = PrepareOpen(ComPort, Baudrate, StopBit, Parity);
    if (prepared != OpenOk) return prepared;
    const int result = sio_.sio_open_nowait(PortSettings_.Port, PortSettings_.Line,
                                            PortSettings_.Dtr, PortSettings_.Rts);
    if (result != SIO_PENDING) return FinishOpen(result == SIO_OK, Baudrate);
    state_.moveTo(PortState::Connecting);
    ConnectingBaudrate_ = Baudrate;
    qCInfo(lcSerial) << "COM" << ComPort << "connecting";
    return OpenPending;
}

void cComm::OpenEnded(int port, int result) {
    if (!state_.is(PortState::Connecting) || port != PortSettings_.Port) return;
    emit OnOpened(FinishOpen(result == SIO_OK, ConnectingBaudrate_));
}

std::int32_t cComm::PrepareOpen(std::int32_t ComPort, std::int32_t Baudrate, std::int32_t StopBit,
                                std::int32_t Parity) {
    if (!state_.is(PortState::Closed)) return OpenAlreadyOpen;
    PortSettings_.Port = ComPort;
    LinkSettings& line = PortSettings_.Line;
    line.rate = Baudrate;
    if (StopBit == 0) line.stopBits = 1;
    if (StopBit == 1) line.stopBits = 2;
    if (Parity == 0) line.parity = LinkSettings::None;
    if (Parity == 1) line.parity = LinkSettings::Odd;
    if (Parity == 2) line.parity = LinkSettings::Even;
    if (LookupBaudCode(Baudrate) == -1) {
        qCInfo(lcSerial) << "COM" << ComPort << ": rate" << Baudrate << "is not supported";
        return OpenBadBaudrate;
    }
    if (oTimer) oTimer->stop();
    return OpenOk;
}

std::int32_t cComm::FinishOpen(bool opened, std::int32_t Baudrate, PortState as) {
    const int port = PortSettings_.Port;
    // From Connecting, or still Closed for an open that ends at once.
    const auto failed = [&](const char* what) {
        sio_.sio_close(port);
        if (state_.is(PortState::Connecting)) state_.moveTo(PortState::Closed);
        qCInfo(lcSerial) << "COM" << port << what;
        return OpenRefused;
    };
    if (!opened) return failed(": open refused");
    if (!ApplyLineSettings()) return failed(": line settings refused");
    if (state_.is(PortState::Connecting) && as != PortState::Open) state_.moveTo(PortState::Closed);
    state_.moveTo(as);
    lostWhileSuspended_ = false;
    // The grid of the poll's ticks starts here. The first tick comes even on
    // a quiet line: it takes whatever the port held when it opened.
    GridOrigin = tick_();
    if (oTimer) {
        oTimer->setInterval(kPollMs);
        oTimer->start();
    }
    qCInfo(lcSerial) << "COM" << port << "open at" << Baudrate << "baud, mode"
                     << SioModeOf(PortSettings_.Line);
    for (std::string w = sio_.sio_warning(port); !w.empty(); w = sio_.sio_warning(port))
        emit OnWarning(QString::fromStdString(w));
    return OpenOk;
}

double cComm::MsPerBit() const {
    long rate = sio_.sio_getbaud(PortSettings_.Port);
    if (rate <= 0) rate = BaudCodeTable.front();
    return 1000.0 / static_cast<double>(rate);
}

bool cComm::ApplyLineSettings() {
    const Settings& s = PortSettings_;
    const int port = s.Port;
    const int flow = s.Line.flow == LinkSettings::Hardware   ? FLOW_HW
                     : s.Line.flow == LinkSettings::Software ? FLOW_SW
                                                             : 0;
    if (sio_.sio_ioctl(port, LookupBaudCode(s.Line.rate), SioModeOf(s.Line)) != SIO_OK)
        return false;
    if (sio_.sio_flowctrl(port, flow) != SIO_OK) return false;
    if (sio_.sio_DTR(port, s.Dtr ? 1 : 0) != SIO_OK) return false;
    if (s.Line.flow != LinkSettings::Hardware && sio_.sio_RTS(port, s.Rts ? 1 : 0) != SIO_OK)
        return false;
    // Write time-out: three bit times in ms, but never under 100 ms.
    long w = std::lround(MsPerBit());
    if (w < 1) w = 1;
    w *= 3;
    if (w < 100) w = 100;
    sio_.sio_SetWriteTimeouts(port, static_cast<std::uint32_t>(w));
    return true;
}

void cComm::CloseComm() {
    if (state_.is(PortState::Lent)) {
        // The run it is lent to has the link on its own thread: closing it
        // now would pull it from under that run.
        qCWarning(lcSerial) << "COM" << PortSettings_.Port << "is lent: not closed";
        return;
    }
    // A pending open is abandoned by the same call.
    sio_.sio_close(PortSettings_.Port);
    if (PortOpen()) qCInfo(lcSerial) << "COM" << PortSettings_.Port << "closed";
    if (!state_.is(PortState::Closed)) state_.moveTo(PortState::Closed);
}

bool cComm::SuspendPoll() {
    if (!state_.moveTo(PortState::Lent)) return false;
    if (oTimer) oTimer->stop();
    return true;
}

bool cComm::BeginWaiting() {
    return state_.is(PortState::Open) && state_.moveTo(PortState::WaitingForUnit);
}

void cComm::EndWaiting() {
    if (state_.is(PortState::WaitingForUnit)) state_.moveTo(PortState::Open);
}

void cComm::ResumePoll() {
    if (!state_.is(PortState::Lent)) return;
    state_.moveTo(PortState::Open);
    // One tick on the grid takes whatever came while the port was lent; a
    // tick that takes nothing puts the poll back to sleep.
    if (oTimer) {
        oTimer->setInterval(ToNextGridTick());
        oTimer->start();
    }
    if (std::exchange(lostWhileSuspended_, false)) PortGone(PortSettings_.Port);
}

std::string cComm::LastError() {
    return sio_.sio_error(PortSettings_.Port);
}

void cComm::PortGone(int port) {
    if (!PortOpen() || port != PortSettings_.Port || state_.is(PortState::Lost)) return;
    if (state_.is(PortState::Lent)) {
        // The port is lent to another reader's thread: its owner learns of
        // the loss when it has the port back.
        lostWhileSuspended_ = true;
        return;
    }
    // Told while the state is still what it was, so that a handler knows
    // what the line was lost from (the search's probe, a waiting enter).
    // The search's probe port stays the search's: the search closes it when
    // its wait runs out. Any other is Lost until its owner closes it.
    const PortState was = state_.state();
    emit OnLost(QString::fromStdString(LastError()));
    if (was != PortState::Searching && state_.is(was)) state_.moveTo(PortState::Lost);
}

void cComm::SendData(const ByteArray& arrData) {
    const int port = PortSettings_.Port;
    if (state_.is(PortState::Lent)) {
        qCWarning(lcSerial) << "COM" << port << "is lent: nothing sent";
        return;
    }
    std::uint32_t saved = 0;
    sio_.sio_GetWriteTimeouts(port, &saved);
    double t = MsPerBit();
    if (t < 1.0) t = 1.0;
    // Room for 256 bytes' worth of bit times, twice over.
    sio_.sio_SetWriteTimeouts(port, static_cast<std::uint32_t>(std::lround(t * 256.0 * 2.0)));
    qCDebug(lcSerialHex).noquote() << "COM" << port << "TX" << HexDump(arrData);
    sio_.sio_write(port, arrData.data(), static_cast<int>(arrData.size()));
    sio_.sio_SetWriteTimeouts(port, saved);
    emit OnSend(arrData);
}

ByteArray cComm::GetData() {
    const auto n = static_cast<std::size_t>(std::max<std::int32_t>(DataLen_, 1));
    ByteArray copy(RxBuffer.begin(), RxBuffer.begin() + static_cast<std::ptrdiff_t>(n));
    DataLen_ = 0;
    return copy;
}

void cComm::Poll() {
    LastReadCount = sio_.sio_read(PortSettings_.Port, ReadChunk.data(), kReadChunkSize);
    NoteDropped(sio_.sio_dropped(PortSettings_.Port));
    if (LastReadCount > 0) {
        const int count = std::min(LastReadCount, kReadChunkSize);
        const int room = kRxBufferSize - DataLen_;
        const int kept = std::min(count, room);
        if (kept > 0) {
            std::memcpy(RxBuffer.data() + DataLen_, ReadChunk.data(),
                        static_cast<std::size_t>(kept));
            DataLen_ += kept;
        }
        // A line that floods faster than anyone takes the bytes: keep what
        // fits, drop the rest, but still treat it as reception so the burst
        // ends with OnComm once the line goes quiet.
        if (kept < count) NoteDropped(count - kept);
        qCDebug(lcSerialHex).noquote()
            << "COM" << PortSettings_.Port << "RX"
            << HexDump(ByteArray(ReadChunk.begin(), ReadChunk.begin() + count));
        RxIdle_ = false;
        LastRxTick = tick_();
    }
    bool ended = false;
    if (!RxIdle_) {
        // Unsigned 32-bit difference: correct across the counter's wrap.
        const std::uint32_t elapsed = tick_() - LastRxTick;
        ended = elapsed > static_cast<std::uint32_t>(SilenceTimeoutMs_);
        if (ended) RxIdle_ = true;
    }
    const bool flood = WatchFlood();
    if (oTimer) {
        if (RxIdle_ && !flood) {
            // Nothing left to collect, and this tick took nothing: InputArrived
            // starts the poll again. Stopped before OnComm, whose handlers
            // may open a port and start it themselves.
            oTimer->stop();
        } else {
            // A tick the event loop delivered late is followed by one back
            // on the grid; a poll run by hand with the timer off starts it.
            const int next = ToNextGridTick();
            if (!oTimer->isEnabled()) {
                oTimer->setInterval(next);
                oTimer->start();
            } else if (next != oTimer->interval()) {
                oTimer->setInterval(next);
            }
        }
    }
    if (!ended) return;
    emit OnComm();
}

// A flood (a peer writing faster than the 1,024 bytes per poll that are
// taken, or more than the receive buffer holds before the window takes it)
// is reported twice: when the first bytes are dropped, and when it is over,
// with the count. Standard error goes to a desktop session's journal; a line
// per poll would fill it.
void cComm::NoteDropped(std::int64_t bytes) {
    if (bytes <= 0) return;
    const bool starts = floodDropped_ == 0;
    if (starts)
        qCWarning(lcSerial) << "COM" << PortSettings_.Port
                            << ": input arrives faster than it is taken, dropping bytes until it "
                               "stops";
    floodDropped_ += bytes;
    lastDropTick_ = tick_();
    if (starts) emit OnFloodStarted();
}

bool cComm::WatchFlood() {
    if (floodDropped_ == 0) return false;
    // The poll keeps running until the end is seen: a flood ends quietly.
    if (!RxIdle_ || tick_() - lastDropTick_ < static_cast<std::uint32_t>(kFloodQuietMs))
        return true;
    qCWarning(lcSerial) << "COM" << PortSettings_.Port << ": the flood is over," << floodDropped_
                        << "bytes dropped";
    emit OnFloodOver(std::exchange(floodDropped_, 0));
    return false;
}

void cComm::Wake(int port) {
    if (!oTimer || !PortOpen() || state_.is(PortState::Lent) || port != PortSettings_.Port ||
        oTimer->isEnabled())
        return;
    oTimer->setInterval(ToNextGridTick());
    oTimer->start();
}

int cComm::ToNextGridTick() {
    // GridOrigin stays within a period or so of now while the poll runs. Only
    // a link asleep for more than the counter's 49.7-day wrap loses the
    // phase, by 2^32 mod 50 = 46 ms, when nothing is pending that could
    // tell.
    const std::uint32_t now = tick_();
    const std::uint32_t since = (now - GridOrigin) % static_cast<std::uint32_t>(kPollMs);
    GridOrigin = now - since;
    return kPollMs - static_cast<int>(since);
}

}  // namespace qm571
