// The serial port library the port object is written against: numbered
// ports, a handful of calls, integer results. Result 0 means success for
// every call that has a result worth checking. The production library sits on
// QSerialPort (qt_sio.h); tests use a fake that records calls.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "serial/baud_table.h"
#include "serial/event.h"
#include "serial/link_settings.h"

namespace qm571 {

// Result codes used by the implementations.
enum SioResult : int {
    SIO_OK = 0,
    SIO_BADPORT = -1,   // no such port, or not open
    SIO_OPENFAIL = -2,  // the device exists but refused to open
    SIO_BADPARM = -7,   // a setting the device does not take
    SIO_WRITETIMEOUT = -9,
    SIO_ABORTWRITE = -11,
    SIO_PENDING = 1,  // sio_open_nowait: the open goes on; OpenEnded tells its end
};

// Mode bits of sio_ioctl: character length, stop bits, parity.
enum SioMode : int {
    BIT_5 = 0x00,
    BIT_6 = 0x01,
    BIT_7 = 0x02,
    BIT_8 = 0x03,
    STOP_1 = 0x00,
    STOP_2 = 0x04,
    P_NONE = 0x00,
    P_ODD = 0x08,
    P_EVEN = 0x18,
};

// The line a baud code and mode bits of sio_ioctl ask for (no flow control);
// empty for a code outside the table or parity bits that mean nothing.
inline std::optional<LinkSettings> DecodeSioLine(int baudCode, int mode) {
    LinkSettings line;
    line.rate = BaudOfCode(baudCode);
    if (line.rate <= 0) return std::nullopt;
    line.dataBits = 5 + (mode & 0x03);
    line.stopBits = (mode & STOP_2) ? 2 : 1;
    switch (mode & 0x38) {
        case P_NONE:
            line.parity = LinkSettings::None;
            break;
        case P_ODD:
            line.parity = LinkSettings::Odd;
            break;
        case P_EVEN:
            line.parity = LinkSettings::Even;
            break;
        case 0x28:
            line.parity = LinkSettings::Mark;
            break;
        case 0x38:
            line.parity = LinkSettings::Space;
            break;
        default:
            return std::nullopt;
    }
    return line;
}

// The mode bits of sio_ioctl for a line's character length, stop bits and
// parity (its rate goes as a code of BaudCodeTable).
inline int SioModeOf(const LinkSettings& line) {
    static constexpr int kParity[] = {P_NONE, P_ODD, P_EVEN, 0x28, 0x38};
    return ((line.dataBits - 5) & 0x03) | (line.stopBits == 2 ? STOP_2 : STOP_1) |
           kParity[line.parity];
}

// Flow-control bits of sio_flowctrl.
enum SioFlow : int { FLOW_HW = 0x03, FLOW_SW = 0x0C };

class ISio {
public:
    virtual ~ISio() = default;

    virtual int sio_open(int port) = 0;
    virtual int sio_close(int port) = 0;
    // baud: a code of BaudCodeTable (baud_table.h); mode: the OR of SioMode bits.
    virtual int sio_ioctl(int port, int baud, int mode) = 0;
    virtual int sio_flowctrl(int port, int mode) = 0;
    virtual int sio_DTR(int port, int mode) = 0;
    virtual int sio_RTS(int port, int mode) = 0;
    // The port's baud rate in bits per second; 0 or negative when unknown.
    virtual long sio_getbaud(int port) = 0;
    // Never blocks: > 0 is the count of bytes placed in buf, anything else
    // means nothing was read.
    virtual int sio_read(int port, std::uint8_t* buf, int len) = 0;
    // Waits at most the write time-out; returns the count written or an error.
    virtual int sio_write(int port, const std::uint8_t* buf, int len) = 0;
    virtual int sio_GetWriteTimeouts(int port, std::uint32_t* timeout) = 0;
    virtual int sio_SetWriteTimeouts(int port, std::uint32_t timeout) = 0;

    // A port the port list shows without opening it: a device server's,
    // reached only when the user opens it, so that a server that is down
    // neither delays the list nor shifts the ports after it.
    virtual bool sio_listedunopened(int /*port*/) { return false; }
    // A port whose rate is fixed where it cannot be changed from here (a
    // device server's raw TCP port): searching it for a rate means nothing.
    virtual bool sio_fixedrate(int /*port*/) { return false; }
    // What the way to an open device server's port and back adds to any
    // answer there, in milliseconds, as measured so far; 0 for a local port.
    virtual int sio_roundtrip(int /*port*/) { return 0; }

    // Bytes of `port` the library dropped since the last call because its
    // input queue overflowed (a peer flooding the line); 0 for a library
    // without a queue of its own.
    virtual long long sio_dropped(int /*port*/) { return 0; }
    // Why the last sio_open of `port` failed, or why its line was lost, in
    // English ("Connection refused", "Input/output error"); empty when
    // nothing went wrong or the library cannot tell.
    virtual std::string sio_error(int /*port*/) { return {}; }

    // Starts opening `port` without waiting where opening takes long: a
    // device server's port (the TCP connection, a TLS handshake, the Telnet
    // negotiation, seconds against a slow or silent server) gives
    // SIO_PENDING, and OpenEnded is raised once the open is over. Any other
    // port opens, or does not, before the call returns, and the result is
    // sio_open's. sio_close of a port whose open is pending abandons it: the
    // connection is dropped, and OpenEnded is not raised.
    // `line`, `dtr` and `rts` are what the caller will set once the port is
    // open (RTS left alone under hardware flow control). A library may set
    // them already while the open goes on, so that the server's
    // acknowledgements are not waited for on the caller's thread; the
    // caller's sio_ioctl, sio_flowctrl, sio_DTR and sio_RTS then find them in
    // force and give what setting them would have given.
    virtual int sio_open_nowait(int port, const LinkSettings& /*line*/, bool /*dtr*/,
                                bool /*rts*/) {
        return sio_open(port);
    }
    // A warning about open `port` that its user should see (a device server
    // that does not acknowledge the line settings asked of it), in English,
    // taken once: the next call gives the next one, or nothing.
    virtual std::string sio_warning(int /*port*/) { return {}; }

    // Raised with the port number and what sio_open would have returned when
    // an open that sio_open_nowait left pending is over, from the event loop
    // of the thread that started it, never from inside a call of this
    // interface.
    Event<int, int> OpenEnded;
    // Raised with the port number when bytes have arrived on an open port,
    // from the event loop, never from inside a call of this interface other
    // than sio_write. It may come more often than bytes do; the bytes
    // themselves are still taken with sio_read. A reader that sleeps while
    // the line is quiet wakes on it instead of asking every few milliseconds.
    Event<int> InputArrived;
    // Raised with the port number when an open port's line has gone (an
    // adapter pulled, a pseudo-terminal's peer gone, a device server that
    // closed the connection), from the event loop of the thread that opened
    // the port, never from inside a call of this interface. The number stays
    // open until sio_close; reads give nothing and writes fail; sio_error
    // says why.
    Event<int> PortLost;
};

}  // namespace qm571
