// The Telnet stream of a serial device server (RFC 854, 855, 856, 858) with
// the COM-PORT-OPTION of RFC 2217: bytes from the server in, the serial
// line's data bytes and the server's option traffic out, and the replies the
// client owes the server. Pure C++, no I/O: the TCP link (rfc2217_link.h)
// feeds it whatever segments arrive and writes what it asks for.
//
// The client asks for binary transmission both ways (without it a server may
// turn a 0x0D byte of a frame into CR NUL or CR LF), for suppress-go-ahead
// both ways and, on its own side, for the COM-PORT-OPTION. Every other option
// is refused. Negotiation follows RFC 1143's rule that nobody answers a
// request for the state it is already in, so no two ends can loop, and a
// server's request for an option is answered once at most: a hostile server
// cannot make the client write without end (see Parser::negotiate).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "base/bytes.h"

namespace qm571 {

namespace telnet {

enum : std::uint8_t {
    SE = 240,
    NOP = 241,
    GA = 249,
    SB = 250,
    WILL = 251,
    WONT = 252,
    DO = 253,
    DONT = 254,
    IAC = 255,
};

enum Option : std::uint8_t {
    OptBinary = 0,
    OptSuppressGoAhead = 3,
    OptComPort = 44,
};

// COM-PORT-OPTION commands, client to server; the server answers a command
// c with c + kServerOffset and the value it now uses.
enum ComPortCommand : std::uint8_t {
    SetBaudRate = 1,
    SetDataSize = 2,
    SetParity = 3,
    SetStopSize = 4,
    SetControl = 5,
};
constexpr std::uint8_t kServerOffset = 100;
// What a server sends unasked, whenever it likes: the state of its line and
// of its modem lines, and that it holds back (or resumes) the data it sends.
// Their codes lie among the acknowledgements' (command plus kServerOffset),
// but none acknowledges anything.
enum ComPortNotice : std::uint8_t {
    NotifyLineState = 106,
    NotifyModemState = 107,
    FlowControlSuspend = 108,
    FlowControlResume = 109,
};
// SET-PARITY values.
enum ComPortParity : std::uint8_t {
    ParityNone = 1,
    ParityOdd = 2,
    ParityEven = 3,
    ParityMark = 4,
    ParitySpace = 5
};
// SET-STOPSIZE values.
enum ComPortStop : std::uint8_t { Stop1 = 1, Stop2 = 2, Stop15 = 3 };
// SET-CONTROL: no flow control (outbound and, by RFC 2217, both ways).
constexpr std::uint8_t kControlNoFlow = 1;

// Subnegotiation payloads beyond this are cut: RFC 2217's longest is a
// signature text, and nothing here reads more than a command and 4 bytes.
constexpr std::size_t kMaxSubnegotiation = 64;

struct Event {
    enum Kind { Will, Wont, Do, Dont, Subnegotiation };
    Kind kind;
    std::uint8_t option;
    ByteArray payload;  // Subnegotiation only, IAC doubling undone, at most kMaxSubnegotiation
    bool operator==(const Event&) const = default;
};

class Parser {
public:
    // The client's opening requests: WILL and DO BINARY, WILL and DO
    // SUPPRESS-GO-AHEAD, WILL COM-PORT-OPTION.
    ByteArray start();

    // Takes the next bytes from the server in any segmentation. Appends the
    // line's data bytes to `data`, what the server said about options to
    // `events`, and the client's owed replies to `reply` (whole commands).
    void feed(const std::uint8_t* bytes, std::size_t n, ByteArray& data, std::vector<Event>& events,
              ByteArray& reply);

    // True once the server agreed to each of its sides as the client asked:
    // it sends binary (WILL BINARY), takes binary (DO BINARY) and takes the
    // COM-PORT-OPTION (DO COM-PORT-OPTION).
    bool binaryBothWays() const { return him_[OptBinary] == Yes && us_[OptBinary] == Yes; }
    bool comPortAccepted() const { return us_[OptComPort] == Yes; }
    // True once the server has answered every opening request, whichever way.
    bool negotiated() const;

private:
    enum State : std::uint8_t { No, Yes, WantYes };
    enum Mode : std::uint8_t { Data, Command, Negotiation, Sub, SubOption, SubIac };
    void negotiate(std::uint8_t verb, std::uint8_t option, std::vector<Event>& events,
                   ByteArray& reply);

    Mode mode_ = Data;
    std::uint8_t verb_ = 0;
    std::uint8_t subOption_ = 0;
    ByteArray sub_;
    State us_[256] = {};   // options on the client's side (WILL / WONT)
    State him_[256] = {};  // options on the server's side (DO / DONT)
    // The server's WILL (DO) of an option was answered once already.
    bool answeredHim_[256] = {};
    bool answeredUs_[256] = {};
};

// The line's data bytes as a Telnet stream: every 0xFF doubled.
ByteArray EscapeData(const std::uint8_t* bytes, std::size_t n);
// The client's command that a server's COM-PORT-OPTION subnegotiation
// acknowledges (the command, without kServerOffset); nothing for a
// notification or a code a server does not send.
std::optional<std::uint8_t> AcknowledgedCommand(const ByteArray& payload);
// IAC SB COM-PORT-OPTION command value... IAC SE, 0xFF in the value doubled.
ByteArray ComPortRequest(std::uint8_t command, const ByteArray& value);
// SET-BAUDRATE's value: the rate as 4 bytes, most significant first.
ByteArray BaudValue(std::uint32_t rate);

}  // namespace telnet

}  // namespace qm571
