/*
 * Simulates a plant of several units behind a device server, each reached over its own connection.
 * Hardware ids come from a seeded shuffle that gives no repeat within a round of 65536. Operator
 * lines are parsed as "unit K COMMAND" and routed to one PlantUnit. In a unit, bytes go through an
 * optional Telnet server with COM-PORT-OPTION handling and are stamped with pacing times. They
 * then go to a frame assembler, and advance() hands complete frames to the model, queues timed
 * reply pieces in out_ and adds flood garbage. Callers use nextDue() to learn when advance() next
 * has work.
 */
#include "plant.h"

#include "line_timing.h"
#include "register_map.h"
#include "serial/telnet.h"  // the Telnet and COM-PORT-OPTION codes only

#include <algorithm>
#include <charconv>

using namespace qm571;

namespace qm571sim {

using std::chrono::microseconds;

// Fills the table with every 16-bit value in order; next() shuffles it lazily, one slot per draw.
HardwareIdDrawer::HardwareIdDrawer(std::uint64_t seed) : engine_(seed), ids_(0x10000) {
    for (std::size_t i = 0; i < ids_.size(); ++i) ids_[i] = static_cast<std::uint16_t>(i);
}

// Each draw swaps a random pick from the undrawn tail [drawn_, 65536) into slot drawn_ and returns
// it, so no id repeats within a round. Example: drawn_ 0 and an engine value of 70000 give pick
// 70000 % 65536 = 4464. Once all 65536 are given, the next round reshuffles the table in its
// current order.
std::uint16_t HardwareIdDrawer::next() {
    if (drawn_ == ids_.size()) drawn_ = 0;  // all given: a new round
    const std::size_t pick = drawn_ + engine_() % (ids_.size() - drawn_);
    std::swap(ids_[drawn_], ids_[pick]);
    return ids_[drawn_++];
}

// The same seed yields the same sequence; a count above 65536 runs into a second round and so
// repeats ids.
std::vector<std::uint16_t> drawHardwareIds(std::size_t count, std::uint64_t seed) {
    HardwareIdDrawer drawer(seed);
    std::vector<std::uint16_t> ids;
    ids.reserve(count);
    for (std::size_t i = 0; i < count; ++i) ids.push_back(drawer.next());
    return ids;
}

// Without a "unit " prefix only Empty and Help pass through; any other command becomes Invalid
// with a usage hint naming the unit range.
PlantCommand parsePlantCommand(std::string_view line, std::size_t units) {
    const auto skipBlanks = [](std::string_view& s) {
        while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    };
    PlantCommand out;
    std::string_view rest = line;
    skipBlanks(rest);
    // The prefix needs a blank after it, so "unit" alone or "unit1" is parsed as a whole line by
    // parseCommand.
    if (!rest.starts_with("unit ") && !rest.starts_with("unit\t")) {
        out.command = parseCommand(line);
        // Only these stand alone; every other command belongs to one unit.
        if (out.command.kind != Command::Kind::Empty && out.command.kind != Command::Kind::Help) {
            out.command = {};
            out.command.kind = Command::Kind::Invalid;
            out.command.error = "a plant takes 'unit K COMMAND' (K 1.." + std::to_string(units) +
                                "), e.g. 'unit 1 power-cycle'";
        }
        return out;
    }
    rest.remove_prefix(5);
    skipBlanks(rest);
    // The number runs to the next blank and from_chars must consume all of it, so "2x", an empty
    // token, 0 and anything above units are rejected. Example with 4 units: "unit 5 dump" gives
    // "no unit '5' (units 1..4)".
    const std::string_view number = rest.substr(0, rest.find_first_of(" \t"));
    std::size_t k = 0;
    const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), k);
    if (number.empty() || ec != std::errc{} || end != number.data() + number.size() || k < 1 ||
        k > units) {
        out.command.kind = Command::Kind::Invalid;
        out.command.error =
            "no unit '" + std::string(number) + "' (units 1.." + std::to_string(units) + ")";
        return out;
    }
    rest.remove_prefix(number.size());
    out.command = parseCommand(rest);
    if (out.command.kind == Command::Kind::Empty) {
        out.command.kind = Command::Kind::Invalid;
        out.command.error = "unit " + std::to_string(k) + ": which command?";
        return out;
    }
    // Invalid and Help results leave out.unit at its default, so only a real command is tied to
    // unit k.
    if (out.command.kind != Command::Kind::Invalid && out.command.kind != Command::Kind::Help)
        out.unit = k;
    return out;
}

// ---- Telnet, the server's side ----

void TelnetServer::feed(std::span<const std::uint8_t> bytes, ByteArray& data, ByteArray& reply) {
    // mode_ persists between calls, so a Telnet sequence split across two reads resumes where it
    // stopped.
    for (const std::uint8_t b : bytes) {
        switch (mode_) {
            case Mode::Data:
                if (b == telnet::IAC) {
                    mode_ = Mode::Command;
                } else {
                    data.push_back(b);
                }
                break;
            case Mode::Command:
                if (b == telnet::IAC) {  // a doubled 0xFF is one data byte
                    data.push_back(b);
                    mode_ = Mode::Data;
                } else if (b == telnet::WILL || b == telnet::WONT || b == telnet::DO ||
                           b == telnet::DONT) {
                    // The verb is held until the option byte arrives in the next state.
                    verb_ = b;
                    mode_ = Mode::Verb;
                } else if (b == telnet::SB) {
                    sub_.clear();
                    mode_ = Mode::Sub;
                } else {  // NOP, GA, a lone SE and the rest: nothing to do
                    mode_ = Mode::Data;
                }
                break;
            case Mode::Verb:
                negotiate(verb_, b, reply);
                mode_ = Mode::Data;
                break;
            case Mode::Sub:
                if (b == telnet::IAC) {
                    mode_ = Mode::SubIac;
                } else if (sub_.size() < telnet::kMaxSubnegotiation) {
                    sub_.push_back(b);
                }
                break;
            case Mode::SubIac:
                if (b == telnet::SE) {
                    // A COM-PORT subnegotiation is acted on only after the client has said WILL
                    // COM-PORT and it was accepted.
                    if (!sub_.empty() && sub_[0] == telnet::OptComPort && him_[telnet::OptComPort])
                        comPort(reply);
                    mode_ = Mode::Data;
                } else {
                    // IAC IAC inside a subnegotiation stores one 0xFF; IAC followed by any other
                    // byte but SE loses both bytes and the subnegotiation goes on.
                    if (b == telnet::IAC && sub_.size() < telnet::kMaxSubnegotiation)
                        sub_.push_back(b);
                    mode_ = Mode::Sub;
                }
                break;
        }
    }
}

// The client may enable Binary, Suppress-Go-Ahead and COM-PORT on its side; the server enables
// only Binary and Suppress-Go-Ahead on its own. A reply is sent only when the state changes or a
// request is refused, so repeated requests get no answer. Example: a first WILL COM-PORT gets DO,
// and a second one gets nothing.
void TelnetServer::negotiate(std::uint8_t verb, std::uint8_t option, ByteArray& reply) {
    const auto say = [&](std::uint8_t v) { reply.insert(reply.end(), {telnet::IAC, v, option}); };
    const bool hisSide = option == telnet::OptBinary || option == telnet::OptSuppressGoAhead ||
                         option == telnet::OptComPort;
    const bool ourSide = option == telnet::OptBinary || option == telnet::OptSuppressGoAhead;
    switch (verb) {
        case telnet::WILL:
            if (!hisSide) {
                say(telnet::DONT);
            } else if (!him_[option]) {
                him_[option] = true;
                say(telnet::DO);
            }
            break;
        case telnet::WONT:
            if (him_[option]) {
                him_[option] = false;
                say(telnet::DONT);
            }
            break;
        case telnet::DO:
            if (!ourSide) {
                say(telnet::WONT);
            } else if (!us_[option]) {
                us_[option] = true;
                say(telnet::WILL);
            }
            break;
        case telnet::DONT:
            if (us_[option]) {
                us_[option] = false;
                say(telnet::WONT);
            }
            break;
        default:
            break;
    }
}

// A COM-PORT-OPTION command from the client (sub_ holds the option, the
// command and its value): set what it sets, and answer with the command plus
// 100 and the value now in use.
void TelnetServer::comPort(ByteArray& reply) {
    // Needs at least the option byte and the command byte.
    if (sub_.size() < 2) return;
    const std::uint8_t command = sub_[1];
    ByteArray value(sub_.begin() + 2, sub_.end());
    switch (command) {
        case telnet::SetBaudRate:
            if (value.size() == 4) {
                // The rate is four big-endian bytes, so 00 00 25 80 is 9600. Zero leaves the rate
                // alone and just reports it, and larger values are capped at 2^30 to fit an int.
                const std::uint32_t rate = std::uint32_t{value[0]} << 24 |
                                           std::uint32_t{value[1]} << 16 |
                                           std::uint32_t{value[2]} << 8 | value[3];
                if (rate != 0)
                    line_.baud = static_cast<int>(std::min<std::uint32_t>(rate, 1u << 30));
            }
            // The answer always carries the rate now in use, whether or not the request changed
            // it.
            value = {static_cast<std::uint8_t>(line_.baud >> 24),
                     static_cast<std::uint8_t>(line_.baud >> 16),
                     static_cast<std::uint8_t>(line_.baud >> 8),
                     static_cast<std::uint8_t>(line_.baud)};
            break;
        case telnet::SetDataSize:
            // A size outside 5..8 is ignored and the current size is reported; a size other than 8
            // makes offRate() true.
            if (value.size() == 1 && value[0] >= 5 && value[0] <= 8) dataBits_ = value[0];
            value = {static_cast<std::uint8_t>(dataBits_)};
            break;
        case telnet::SetParity:
            // Any in-range value that is neither None nor Odd is taken as Even.
            if (value.size() == 1 && value[0] >= telnet::ParityNone &&
                value[0] <= telnet::ParityEven)
                line_.parity = value[0] == telnet::ParityNone  ? Parity::None
                               : value[0] == telnet::ParityOdd ? Parity::Odd
                                                               : Parity::Even;
            value = {line_.parity == Parity::None  ? telnet::ParityNone
                     : line_.parity == Parity::Odd ? telnet::ParityOdd
                                                   : telnet::ParityEven};
            break;
        case telnet::SetStopSize:
            if (value.size() == 1 && (value[0] == telnet::Stop1 || value[0] == telnet::Stop2))
                line_.stopBits = value[0] == telnet::Stop1 ? 1 : 2;
            value = {line_.stopBits == 1 ? telnet::Stop1 : telnet::Stop2};
            break;
        case telnet::SetControl:
            // Flow control is always answered as none, whatever was asked.
            value = {telnet::kControlNoFlow};
            break;
        default:
            // Codes above 12 get no answer. The other unlisted codes are echoed with their value
            // unchanged.
            if (command > 12) return;  // not a client's command
            break;                     // the rest (signature, masks, purge) are taken as asked
    }
    // The answer code is the client's code plus kServerOffset, and any 0xFF in the value is
    // doubled.
    reply.insert(reply.end(), {telnet::IAC, telnet::SB, telnet::OptComPort,
                               static_cast<std::uint8_t>(command + telnet::kServerOffset)});
    for (const std::uint8_t b : value) {
        reply.push_back(b);
        if (b == telnet::IAC) reply.push_back(b);
    }
    reply.insert(reply.end(), {telnet::IAC, telnet::SE});
}

// Doubles each 0xFF so data through a Telnet connection is not read as a command; the extra 4
// bytes reserved are only a first guess.
ByteArray TelnetServer::escape(const ByteArray& data) {
    ByteArray out;
    out.reserve(data.size() + 4);
    for (const std::uint8_t b : data) {
        out.push_back(b);
        if (b == telnet::IAC) out.push_back(b);
    }
    return out;
}

// ---- One unit ----

PlantUnit::PlantUnit(const Options& options, std::uint16_t hardwareId, Log log)
    : options_(options),
      log_(std::move(log)),
      model_({options.station, options.settingsWindow}, hardwareId),
      assembler_(frameGap(options.line)),
      fault_(options.fault),
      byteTime_(byteTime(options.line)) {
    // Flooding can start from the options; floodFrom_ gets its start time at connect().
    flooding_ = fault_.kind == FaultKind::Flood;
}

std::uint16_t PlantUnit::hardwareId() const {
    // Reads the id from the registers in force; at() throws if that register is absent.
    return model_.snapshot().inForce.at(kHardwareIdRegister);
}

// Discards a half-built frame and queued replies; rxFreeAt_ and txFreeAt_ keep their values.
void PlantUnit::dropTraffic() {
    assembler_.clear();
    out_.clear();
}

// The flood clock restarts at now so no garbage backlog builds up before a client is there. Each
// connection gets a fresh Telnet server starting at the unit's line settings.
void PlantUnit::connect(microseconds now) {
    dropTraffic();
    connected_ = true;
    floodFrom_ = now;
    if (options_.rfc2217) telnet_.emplace(options_.line);
}

void PlantUnit::disconnect() {
    dropTraffic();
    connected_ = false;
    telnet_.reset();
}

// Dropping traffic means replies to frames sent before the power-up are never delivered.
void PlantUnit::powerUp(microseconds now) {
    model_.powerUp(now);
    dropTraffic();
}

// Bytes sent at other line settings than the unit's would be garbage on a
// real line. Only an RFC 2217 client says which settings it uses.
bool PlantUnit::offRate() const {
    // Without an RFC 2217 client, or with anyBaud, frames are never flagged.
    if (!telnet_ || options_.anyBaud) return false;
    const LineFormat& set = telnet_->line();
    return set.baud != options_.line.baud || set.parity != options_.line.parity ||
           set.stopBits != options_.line.stopBits || telnet_->dataBits() != 8;
}

// The returned bytes are only Telnet answers; data bytes go to the assembler, and replies come
// later from advance().
ByteArray PlantUnit::receive(std::span<const std::uint8_t> bytes, microseconds now) {
    ByteArray reply;
    ByteArray data;
    if (telnet_) {
        telnet_->feed(bytes, data, reply);
    } else {
        data.assign(bytes.begin(), bytes.end());
    }
    if (data.empty()) return reply;
    // The device server puts the bytes on the line one after another: the
    // last of them reaches the unit that many character times later.
    microseconds at = now;
    // Example: byteTime_ 1000 µs, rxFreeAt_ 5000, now 3000 and 3 bytes give at = 5000 + 3000 =
    // 8000, which becomes the next free time.
    if (options_.pacing) {
        at = std::max(now, rxFreeAt_) + byteTime_ * static_cast<long long>(data.size());
        rxFreeAt_ = at;
    }
    // Whether the line settings differ is judged when the bytes arrive and is carried with them
    // into the frame.
    assembler_.feed(data, at, offRate());
    return reply;
}

// Gives the earliest of the assembler's deadline, the first queued reply and the next flood burst,
// or nothing if none is pending.
std::optional<microseconds> PlantUnit::nextDue() const {
    std::optional<microseconds> due = assembler_.deadline();
    const auto earlier = [&](microseconds t) {
        if (!due || t < *due) due = t;
    };
    if (!out_.empty()) earlier(out_.front().at);
    // Flood wake-ups come every 32 byte times, so garbage goes out in bursts of about 32 bytes.
    if (flooding_ && connected_) earlier(floodFrom_ + byteTime_ * 32);
    return due;
}

ByteArray PlantUnit::advance(microseconds now) {
    while (auto frame = assembler_.takeFrame(now)) handleFrame(*frame, now);
    ByteArray bytes;
    // Only the front is checked, since handleFrame queues pieces in order of time.
    while (!out_.empty() && out_.front().at <= now) {
        bytes.insert(bytes.end(), out_.front().bytes.begin(), out_.front().bytes.end());
        out_.pop_front();
    }
    if (flooding_ && connected_) {
        // Garbage at the line rate, handed out in bursts; after a stall at
        // most one burst's worth is caught up.
        constexpr int kMaxBurst = 64;
        // Example: byteTime_ 1000 µs after a one-second stall moves floodFrom_ to now − 64000, so
        // 64 bytes are sent, not 1000.
        if (now - floodFrom_ > byteTime_ * kMaxBurst) floodFrom_ = now - byteTime_ * kMaxBurst;
        ByteArray garbage;
        while (floodFrom_ + byteTime_ <= now) {
            garbage.push_back(floodNoise_.next());
            // The step is at least 1 µs, so a zero byte time cannot loop forever.
            floodFrom_ += std::max(byteTime_, microseconds{1});
        }
        const ByteArray sent = telnet_ ? TelnetServer::escape(garbage) : garbage;
        bytes.insert(bytes.end(), sent.begin(), sent.end());
    }
    return bytes;
}

void PlantUnit::handleFrame(const RxFrame& frame, microseconds now) {
    // Frames flagged off-rate or overflowing are dropped before the model sees them.
    if (frame.offRate) {
        log_("noise:", "frame sent at other line settings than the unit's, ignored");
        return;
    }
    if (frame.overflow) {
        log_("noise:", "more than " + std::to_string(FrameAssembler::kMaxFrame) +
                           " bytes without a pause, ignored");
        return;
    }
    // While flooding, even sound frames go unanswered and never reach the model.
    if (flooding_) return;
    const Outcome outcome = model_.handleFrame(frame.bytes, now);
    if (outcome.verdict != Verdict::Answered) log_("frame:", outcome.note);
    if (!outcome.reply) return;
    // The reply is split into pieces with pauses according to the fault.
    const auto pieces = planReply(*outcome.reply, fault_, noise_);
    // Each piece is handed out once its last byte has left the line.
    microseconds t =
        std::max(now + std::chrono::duration_cast<microseconds>(options_.turnaround), txFreeAt_);
    bool first = true;
    for (const TxPiece& piece : pieces) {
        // The first piece's pauseBefore is not applied.
        if (!first) t += piece.pauseBefore;
        first = false;
        if (options_.pacing) t += byteTime_ * static_cast<long long>(piece.bytes.size());
        out_.push_back({t, telnet_ ? TelnetServer::escape(piece.bytes) : piece.bytes});
    }
    // Later replies queue behind this one's last byte.
    txFreeAt_ = t;
}

// Only Dump returns text; every other command acts and logs.
std::optional<std::string> PlantUnit::command(const Command& command, microseconds now,
                                              const std::function<std::uint16_t()>& nextId) {
    switch (command.kind) {
        case Command::Kind::PowerCycle:
            powerUp(now);
            log_("power:", "power-cycle");
            break;
        case Command::Kind::PowerOff:
            model_.powerOff();
            dropTraffic();
            log_("power:", "power-off: switched off, frames go unanswered");
            break;
        case Command::Kind::PowerOn:
            if (model_.poweredOn()) {
                log_("power:", "power-on: already on");
            } else {
                powerUp(now);
                log_("power:", "power-on");
            }
            break;
        case Command::Kind::NewUnit: {
            // A fresh id is drawn only for NewUnit, and the unit is left switched off.
            const std::uint16_t id = nextId();
            model_.newUnit(id);
            dropTraffic();
            log_("unit:", "new unit, factory defaults, hardware id " + std::to_string(id) +
                              ", switched off");
            break;
        }
        case Command::Kind::SetFault:
            fault_ = command.fault;
            // The flood clock is reset only when flooding newly starts, so setting Flood again
            // keeps the running clock.
            if (!flooding_ && fault_.kind == FaultKind::Flood) floodFrom_ = now;
            flooding_ = fault_.kind == FaultKind::Flood;
            log_("fault:", "set " + faultText(fault_));
            break;
        case Command::Kind::SetUnitFault:
            model_.setUnitFault(command.unitFault);
            log_("fault:", "unit fault set");
            break;
        case Command::Kind::Dump:
            return formatDump(model_.snapshot());
        case Command::Kind::Empty:
        case Command::Kind::Help:
        case Command::Kind::Invalid:
            break;
    }
    return std::nullopt;
}

}  // namespace qm571sim
