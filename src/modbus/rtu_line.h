// The few things the Modbus RTU master needs of a serial line, and its clock.
//
// Production is LinkRtuLine (link_rtu_line.h) on a serial link; tests script a fake
// line whose time moves only while the master waits, so nothing sleeps.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "base/bytes.h"

namespace qm571 {

class IRtuLine {
public:
    virtual ~IRtuLine() = default;

    // Hands the bytes to the line and waits until the driver has taken them;
    // false when it could not (the device is gone).
    virtual bool write(const ByteArray& bytes) = 0;
    // Bytes received and not taken yet; never waits.
    virtual ByteArray takeInput() = 0;
    // Drops whatever has been received but not taken, down to the driver's
    // buffer; returns the bytes it dropped as far as it saw them.
    virtual ByteArray discardInput() = 0;
    // Waits until received bytes are there to take or `wait` has passed.
    // True when there is something to take.
    virtual bool waitForInput(std::chrono::microseconds wait) = 0;
    // A line whose waits end at once when its run is stopped (a lent line)
    // waits as long as asked from now on: the stopped run's wait for the
    // answers still on their way, before it hands the line back.
    virtual void waitThroughStop() {}
    // A monotonic clock.
    virtual std::chrono::microseconds now() const = 0;
    // What the way to the device and back adds to any answer, as measured so
    // far: a device server's network; nothing on a local port.
    virtual std::chrono::milliseconds roundTrip() const { return std::chrono::milliseconds(0); }
    // Why the line went away after it was open (the server closed the
    // connection, the adapter was pulled out); empty while it is there.
    virtual std::string lost() const { return {}; }
    // True when reopen() can bring the line back.
    virtual bool reopenable() const { return false; }
    // Opens the line again after it went away, as it was opened first; false
    // with why when it cannot (yet).
    virtual bool reopen(std::string& why) {
        why = "this line cannot be opened again";
        return false;
    }
    // The one call that may come from another thread: a reopen() under way
    // gives up at once and fails, and so does every later one (the run the
    // line was lent to was cancelled, or its window is closing).
    virtual void abandon() {}
};

// How long characters and the gaps that end a frame take on the line.
struct RtuTiming {
    std::chrono::microseconds character;  // start bit, data bits, parity bit, stop bits
    std::chrono::microseconds silence;    // the quiet time on the line that ends a frame
    // How much later than the line the host may see bytes: the operating
    // system's scheduling and a USB adapter's packets (an FTDI chip holds
    // received bytes up to 16 ms) put gaps between bytes that were none on
    // the line. A frame is taken as ended only after silence + delivery of
    // quiet, so that such a gap does not cut an answer in two.
    std::chrono::microseconds delivery{0};
    // Whether an answer that has begun may pause on its way for far longer
    // than that and still be one answer. Never on a serial line, where a
    // frame that falls quiet has ended. On a device server's connection a
    // stalled network (a lost segment sent again, a server that is busy)
    // holds the rest of an answer back for as long as it stalls: the rest is
    // still this answer, so the master waits for it until the try's answer
    // window ends instead of taking the head for a short answer and reading
    // the rest as the start of the next.
    bool answerMayStall = false;
};

// Character time from the rate and framing; the frame ends after 3.5
// character times of quiet, but never less than the 1750 us Modbus fixes for
// rates above 19200 baud (shorter gaps are lost in the operating system's
// scheduling anyway).
RtuTiming TimingOf(int rate, int dataBits, bool parity, int stopBits);

}  // namespace qm571
