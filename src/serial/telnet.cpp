#include "serial/telnet.h"

namespace qm571 {

namespace telnet {

namespace {

bool wantedOnServerSide(std::uint8_t option) {
    return option == OptBinary || option == OptSuppressGoAhead;
}

bool wantedOnOurSide(std::uint8_t option) {
    return option == OptBinary || option == OptSuppressGoAhead || option == OptComPort;
}

void put(ByteArray& out, std::uint8_t verb, std::uint8_t option) {
    out.insert(out.end(), {IAC, verb, option});
}

}  // namespace

ByteArray Parser::start() {
    ByteArray out;
    for (const std::uint8_t option : {OptBinary, OptSuppressGoAhead}) {
        if (him_[option] == No) {
            him_[option] = WantYes;
            put(out, DO, option);
        }
    }
    for (const std::uint8_t option : {OptBinary, OptSuppressGoAhead, OptComPort}) {
        if (us_[option] == No) {
            us_[option] = WantYes;
            put(out, WILL, option);
        }
    }
    return out;
}

bool Parser::negotiated() const {
    for (const std::uint8_t option : {OptBinary, OptSuppressGoAhead})
        if (him_[option] == WantYes) return false;
    for (const std::uint8_t option : {OptBinary, OptSuppressGoAhead, OptComPort})
        if (us_[option] == WantYes) return false;
    return true;
}

// RFC 1143 without the queue bits: the client never changes its mind once
// it has asked, so the "opposite" states never arise. Beyond RFC 1143's
// rule, the client answers a server's request for an option at most once
// per side and option, agreed or refused: a server that repeats WILL or DO
// (or turns an option off and asks for it again, over and over) gets
// silence, so the replies it can draw from the client are bounded however
// long it talks and whether or not it reads them.
void Parser::negotiate(std::uint8_t verb, std::uint8_t option, std::vector<Event>& events,
                       ByteArray& reply) {
    switch (verb) {
        case WILL:
            events.push_back({Event::Will, option, {}});
            if (him_[option] == WantYes) {
                him_[option] = Yes;
            } else if (him_[option] == No && !answeredHim_[option]) {
                answeredHim_[option] = true;
                if (wantedOnServerSide(option)) {
                    him_[option] = Yes;
                    put(reply, DO, option);
                } else {
                    put(reply, DONT, option);
                }
            }
            break;
        case WONT:
            events.push_back({Event::Wont, option, {}});
            if (him_[option] == Yes) put(reply, DONT, option);
            him_[option] = No;
            break;
        case DO:
            events.push_back({Event::Do, option, {}});
            if (us_[option] == WantYes) {
                us_[option] = Yes;
            } else if (us_[option] == No && !answeredUs_[option]) {
                answeredUs_[option] = true;
                if (wantedOnOurSide(option)) {
                    us_[option] = Yes;
                    put(reply, WILL, option);
                } else {
                    put(reply, WONT, option);
                }
            }
            break;
        default:  // DONT
            events.push_back({Event::Dont, option, {}});
            if (us_[option] == Yes) put(reply, WONT, option);
            us_[option] = No;
            break;
    }
}

void Parser::feed(const std::uint8_t* bytes, std::size_t n, ByteArray& data,
                  std::vector<Event>& events, ByteArray& reply) {
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint8_t b = bytes[i];
        switch (mode_) {
            case Data:
                if (b == IAC)
                    mode_ = Command;
                else
                    data.push_back(b);
                break;
            case Command:
                if (b == IAC) {  // a doubled 0xFF is one data byte
                    data.push_back(IAC);
                    mode_ = Data;
                } else if (b >= WILL && b <= DONT) {
                    verb_ = b;
                    mode_ = Negotiation;
                } else if (b == SB) {
                    mode_ = SubOption;
                } else {
                    // NOP, GA, DM, BRK, AYT, a stray SE, or a byte that is
                    // no command at all: nothing for the line.
                    mode_ = Data;
                }
                break;
            case Negotiation:
                negotiate(verb_, b, events, reply);
                mode_ = Data;
                break;
            case SubOption:
                subOption_ = b;
                sub_.clear();
                mode_ = Sub;
                break;
            case Sub:
                if (b == IAC)
                    mode_ = SubIac;
                else if (sub_.size() < kMaxSubnegotiation)
                    sub_.push_back(b);
                break;
            case SubIac:
                if (b == IAC) {
                    if (sub_.size() < kMaxSubnegotiation) sub_.push_back(IAC);
                    mode_ = Sub;
                } else if (b == SE) {
                    events.push_back({Event::Subnegotiation, subOption_, sub_});
                    mode_ = Data;
                } else if (b == SB) {
                    // A new subnegotiation before the old one ended (RFC 855
                    // leaves this open): the unfinished one is dropped.
                    mode_ = SubOption;
                } else if (b >= WILL && b <= DONT) {
                    // A negotiation inside an unterminated subnegotiation:
                    // the server lost its place; take the negotiation.
                    verb_ = b;
                    mode_ = Negotiation;
                } else {
                    // Any other command ends nothing; stay inside.
                    mode_ = Sub;
                }
                break;
        }
    }
}

ByteArray EscapeData(const std::uint8_t* bytes, std::size_t n) {
    ByteArray out;
    out.reserve(n + 4);
    for (std::size_t i = 0; i < n; ++i) {
        out.push_back(bytes[i]);
        if (bytes[i] == IAC) out.push_back(IAC);
    }
    return out;
}

ByteArray ComPortRequest(std::uint8_t command, const ByteArray& value) {
    ByteArray out{IAC, SB, OptComPort, command};
    const ByteArray escaped = EscapeData(value.data(), value.size());
    out.insert(out.end(), escaped.begin(), escaped.end());
    out.insert(out.end(), {IAC, SE});
    return out;
}

ByteArray BaudValue(std::uint32_t rate) {
    return {static_cast<std::uint8_t>(rate >> 24), static_cast<std::uint8_t>(rate >> 16),
            static_cast<std::uint8_t>(rate >> 8), static_cast<std::uint8_t>(rate)};
}

std::optional<std::uint8_t> AcknowledgedCommand(const ByteArray& payload) {
    if (payload.empty() || payload[0] < kServerOffset) return std::nullopt;
    const std::uint8_t command = static_cast<std::uint8_t>(payload[0] - kServerOffset);
    // SIGNATURE (0), the five settings (1 to 5), SET-LINESTATE-MASK,
    // SET-MODEMSTATE-MASK and PURGE-DATA (10 to 12): what a client asks and
    // a server answers. 6 to 9 come from the server unasked.
    if (command <= SetControl || (command >= 10 && command <= 12)) return command;
    return std::nullopt;
}

}  // namespace telnet

}  // namespace qm571
