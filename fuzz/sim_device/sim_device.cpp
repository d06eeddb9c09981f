// The simulator's line side as its main loop runs it: bytes in at any times
// and in any pieces, cut into frames by silence, answered by the device model
// under any line fault, and put back on the wire by the transmit schedule;
// power cycles in between.
//
// Checks: the frame assembler loses, adds and reorders no byte and never
// keeps a due frame waiting (the main loop would spin); every reply is a
// sealed frame of the request's station and function, and goes on the wire
// byte for byte as planned (only a bad-crc or noise fault breaks its CRC);
// the registers in force change only at power-up, and pending writes only in
// settings mode, which only the enter-settings write opens, within its window.
//
// Input: the device's set-up (4 bytes), then operations of one byte each with
// their arguments.
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <optional>

#include "device_model.h"
#include "frame_assembler.h"
#include "fuzz_input.h"
#include "line_timing.h"
#include "register_map.h"
#include "reply_plan.h"

using namespace qm571;

namespace {

using namespace qm571sim;
using std::chrono::microseconds;
using std::chrono::milliseconds;

constexpr std::array<int, 5> kRates{1200, 9600, 19200, 115200, 921600};

bool crcOk(const ByteArray& b) {
    return CheckCRC(b, static_cast<std::int16_t>(b.size()));
}

struct Sim {
    Sim(const DeviceModel::Config& config, const LineFormat& line, bool pacing)
        : model(config), assembler(frameGap(line)), scheduler(byteTime(line), pacing) {}

    void powerUp() {
        const RegisterSnapshot before = model.snapshot();
        model.powerUp(now);
        poweredUpAt = now;
        assembler.clear();
        scheduler.clear();
        expectedTx.clear();  // a reply cut short by the power cycle
        fed.clear();         // and a request
        const RegisterSnapshot after = model.snapshot();
        auto expected = before.inForce;
        for (const auto& [address, value] : before.pending) expected[address] = value;
        FUZZ_CHECK(after.inForce == expected);
        FUZZ_CHECK(after.pending.empty());
        FUZZ_CHECK(!after.settingsMode);
    }

    void feed(const ByteArray& bytes, bool offRate) {
        assembler.feed(bytes, now, offRate);
        if (!bytes.empty() && !sawOverflow) fed.insert(fed.end(), bytes.begin(), bytes.end());
    }

    void takeFrames() {
        const auto due = assembler.deadline();
        bool took = false;
        while (auto frame = assembler.takeFrame(now)) {
            took = true;
            handle(*frame);
        }
        // A frame whose time has come is handed out, or the loop that waits
        // for the deadline would wake for nothing, again and again.
        if (due && *due <= now) FUZZ_CHECK(took);
        FUZZ_CHECK(!assembler.deadline() || *assembler.deadline() > now);
    }

    void handle(const RxFrame& frame) {
        FUZZ_CHECK(!frame.bytes.empty() && frame.bytes.size() <= FrameAssembler::kMaxFrame);
        FUZZ_CHECK(!frame.overflow || frame.bytes.size() == FrameAssembler::kMaxFrame);
        if (frame.overflow) sawOverflow = true;
        if (!sawOverflow) {
            FUZZ_CHECK(frame.bytes.size() <= fed.size());
            FUZZ_CHECK(std::equal(frame.bytes.begin(), frame.bytes.end(), fed.begin()));
            fed.erase(fed.begin(), fed.begin() + static_cast<std::ptrdiff_t>(frame.bytes.size()));
        }
        // What the main loop lets through to the device.
        if (frame.offRate || frame.overflow || scheduler.flooding()) return;

        const RegisterSnapshot before = model.snapshot();
        const Outcome outcome = model.handleFrame(frame.bytes, now);
        const RegisterSnapshot after = model.snapshot();
        const ByteArray& req = frame.bytes;

        FUZZ_CHECK(after.inForce == before.inForce);
        if (!before.settingsMode) FUZZ_CHECK(after.pending == before.pending);
        if (after.settingsMode && !before.settingsMode) {
            FUZZ_CHECK(req.size() == 8 && req[1] == 0x06 && WordAt(req, 2) == 0 &&
                       WordAt(req, 4) == 1);
            FUZZ_CHECK(now - poweredUpAt <= model.config().settingsWindow);
        }
        FUZZ_CHECK(after.settingsMode || !before.settingsMode);  // only a power-up closes it

        const bool silent = outcome.verdict == Verdict::BadCrc ||
                            outcome.verdict == Verdict::OtherStation ||
                            outcome.verdict == Verdict::TooShort;
        FUZZ_CHECK(silent != outcome.reply.has_value());
        if (!outcome.reply) return;
        const ByteArray& reply = *outcome.reply;
        FUZZ_CHECK(reply.size() >= 5 && crcOk(reply));
        FUZZ_CHECK(crcOk(req));
        FUZZ_CHECK(reply[0] == req[0]);
        FUZZ_CHECK(reply[1] == req[1] || reply[1] == (req[1] | 0x80));
        if (reply[1] & 0x80) FUZZ_CHECK(reply.size() == 5);
        if (outcome.verdict == Verdict::Answered && req[1] == 0x03) {
            // Read: the values in force, in order.
            const std::uint16_t start = WordAt(req, 2);
            const std::uint16_t count = WordAt(req, 4);
            FUZZ_CHECK(reply.size() == 5u + 2u * count && reply[2] == 2 * count);
            for (std::uint16_t i = 0; i < count; ++i)
                FUZZ_CHECK(WordAt(reply, 3 + 2u * i) ==
                           after.inForce.at(static_cast<std::uint16_t>(start + i)));
        }

        const auto pieces = planReply(reply, fault, noise);
        ByteArray wire;
        for (const TxPiece& p : pieces) wire.insert(wire.end(), p.bytes.begin(), p.bytes.end());
        switch (fault.kind) {
            case FaultKind::None:
            case FaultKind::Split:
                FUZZ_CHECK(wire == reply);
                break;
            case FaultKind::BadCrc:
                FUZZ_CHECK(wire.size() == reply.size() && !crcOk(wire));
                break;
            case FaultKind::Noise:
                FUZZ_CHECK(wire.size() ==
                           reply.size() + static_cast<std::size_t>(fault.noiseBytes));
                FUZZ_CHECK(std::equal(reply.begin(), reply.end(),
                                      wire.end() - static_cast<std::ptrdiff_t>(reply.size())));
                FUZZ_CHECK(!crcOk(wire));
                break;
            case FaultKind::NoReply:
            case FaultKind::Flood:
                FUZZ_CHECK(wire.empty());
                break;
        }
        scheduler.enqueue(pieces, now + turnaround);
        expectedTx.insert(expectedTx.end(), wire.begin(), wire.end());
    }

    void transmit() {
        std::size_t fromQueue = 0;
        const ByteArray out = scheduler.takeDue(now, &fromQueue);
        FUZZ_CHECK(fromQueue <= out.size() && fromQueue <= expectedTx.size());
        FUZZ_CHECK(std::equal(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(fromQueue),
                              expectedTx.begin()));
        expectedTx.erase(expectedTx.begin(),
                         expectedTx.begin() + static_cast<std::ptrdiff_t>(fromQueue));
        if (!scheduler.flooding()) FUZZ_CHECK(out.size() == fromQueue);
        const auto next = scheduler.nextDue();
        FUZZ_CHECK(!next || *next > now);
        FUZZ_CHECK(next.has_value() == (!expectedTx.empty() || scheduler.flooding()));
    }

    DeviceModel model;
    FrameAssembler assembler;
    TxScheduler scheduler;
    Fault fault;
    NoiseSource noise;
    microseconds turnaround{5000};
    microseconds now{0};
    microseconds poweredUpAt{0};
    ByteArray fed;  // bytes fed and not yet handed out in a frame
    bool sawOverflow = false;
    ByteArray expectedTx;  // reply bytes planned and not yet on the wire
};

// A request the device may take: a function it knows, registers it has,
// sealed with a good CRC most of the time.
ByteArray craftRequest(FuzzInput& in, std::uint8_t station) {
    const auto& table = registerTable();
    const std::uint8_t pick = in.byte();
    const std::uint8_t to = pick & 1 ? 0 : pick & 2 ? station : in.byte();
    static constexpr std::uint8_t kFunctions[] = {0x03, 0x06, 0x10, 0x04};
    const std::uint8_t fn = kFunctions[(pick >> 2) % 4];
    const std::uint16_t address = pick & 0x10 ? table[in.below(table.size())].address : in.u16();
    ByteArray f{to, fn, static_cast<std::uint8_t>(address >> 8),
                static_cast<std::uint8_t>(address)};
    const std::uint16_t n = pick & 0x20 ? static_cast<std::uint16_t>(in.byte() % 8) : in.u16();
    f.push_back(static_cast<std::uint8_t>(n >> 8));
    f.push_back(static_cast<std::uint8_t>(n));
    if (fn == 0x10) {
        const std::size_t bytes = pick & 0x40 ? 2u * n % 256 : in.byte();
        f.push_back(static_cast<std::uint8_t>(bytes));
        for (std::size_t i = 0; i < bytes; ++i) f.push_back(in.byte());
    }
    SealFrame(f);
    if (pick & 0x80 && in.flag()) f[in.below(f.size())] ^= 0x01;  // a bit flipped on the line
    return f;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzInput in(data, size);
    const std::uint8_t setup = in.byte();
    DeviceModel::Config config;
    config.station = static_cast<std::uint8_t>(in.byte() % 247 + 1);
    config.settingsWindow = milliseconds(in.u16());
    LineFormat line;
    line.baud = kRates[setup % kRates.size()];
    line.stopBits = setup & 0x08 ? 1 : 2;
    line.parity = static_cast<Parity>((setup >> 4) % 3);
    Sim sim(config, line, !(setup & 0x80));
    sim.powerUp();

    for (int ops = 0; !in.empty() && ops < 1000; ++ops) {
        switch (in.byte() % 8) {
            case 0: {  // raw bytes
                const std::string_view raw = in.text(64);
                sim.feed(ByteArray(raw.begin(), raw.end()), false);
                break;
            }
            case 1:  // a request, in one piece or two
            case 2: {
                const ByteArray f = craftRequest(in, config.station);
                const bool offRate = in.byte() == 0xFF;
                if (in.flag()) {
                    const auto cut = static_cast<std::ptrdiff_t>(in.below(f.size() + 1));
                    sim.feed(ByteArray(f.begin(), f.begin() + cut), offRate);
                    sim.now += microseconds(in.u16() % 6000);
                    sim.takeFrames();
                    sim.feed(ByteArray(f.begin() + cut, f.end()), offRate);
                } else {
                    sim.feed(f, offRate);
                }
                break;
            }
            case 3:
                sim.now += microseconds(in.u16());
                break;
            case 4:
                sim.now += milliseconds(in.u16());
                break;
            case 5:
                sim.powerUp();
                break;
            case 6: {
                static constexpr FaultKind kKinds[] = {FaultKind::None,   FaultKind::NoReply,
                                                       FaultKind::BadCrc, FaultKind::Split,
                                                       FaultKind::Noise,  FaultKind::Flood};
                Fault f{kKinds[in.byte() % 6]};
                f.splitMs = in.byte() % 200 + 1;
                f.noiseBytes = in.byte() % 64 + 1;
                sim.fault = f;
                sim.scheduler.setFlood(f.kind == FaultKind::Flood, sim.now);
                break;
            }
            case 7:
                sim.turnaround = milliseconds(in.byte());
                break;
        }
        sim.takeFrames();
        sim.transmit();
    }
    return 0;
}
