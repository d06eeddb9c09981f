// The Modbus RTU master's side of a reply: any bytes after any request it can
// make, and the answers the simulated device gives to it.
//
// Checks: the progress over a growing reply never goes back (once complete at
// a length, or invalid, it stays so) and never claims more bytes than it has;
// the check of a whole reply explains every failure and gives a read's words;
// the simulated device's answer to every request is complete at its own
// length and passes the check (or is the exception it sent), with the words
// the device holds; and the CLI's reading plan, answered by the device, gives
// every parameter asked for.
//
// Input: a request (selector, station, address, count or values), whether
// the device is in settings mode, then the reply bytes.
#include <cstdint>
#include <optional>
#include <vector>

#include "device_model.h"
#include "fuzz_input.h"
#include "protocol/parameters.h"
#include "protocol/rtu.h"

namespace {

using namespace qm571;
using namespace std::chrono_literals;

std::optional<rtu::Request> makeRequest(FuzzInput& in) {
    const std::uint8_t kind = in.byte();
    const std::uint8_t station = kind & 0x10 ? 0 : kind & 0x20 ? 1 : in.byte();
    const std::uint16_t address =
        kind & 0x40 ? static_cast<std::uint16_t>(in.byte() % 70) : in.u16();
    switch (kind % 3) {
        case 0:
            return rtu::ReadRequest(
                station, address,
                kind & 0x80 ? static_cast<std::uint16_t>(in.byte() % 8) : in.u16());
        case 1:
            return rtu::WriteSingleRequest(station, address, in.u16());
        default: {
            std::vector<std::uint16_t> values(in.byte() % 130);
            for (auto& v : values) v = in.u16();
            return rtu::WriteMultipleRequest(station, address, values);
        }
    }
}

void checkReply(const rtu::Request& req, std::span<const std::uint8_t> bytes) {
    const rtu::Reply r = rtu::CheckReply(req, bytes);
    FUZZ_CHECK(r.ok() == r.message.empty());
    FUZZ_CHECK(r.message.find('\n') == std::string::npos);
    if (r.ok()) {
        FUZZ_CHECK(bytes.size() >= 5 && CheckCRC(ByteArray(bytes.begin(), bytes.end()),
                                                 static_cast<std::int16_t>(bytes.size())));
        FUZZ_CHECK(bytes.size() == req.replyLength);
        if (req.function == 0x03) FUZZ_CHECK(r.registers.size() == req.count);
    }
    if (r.error == rtu::ReplyError::Exception) FUZZ_CHECK(r.exceptionCode == bytes[2]);
}

// The answers of the simulated device pass the master's checks.
void askDevice(const rtu::Request& req, bool settingsMode) {
    qm571sim::DeviceModel device({1, 2s});
    device.powerUp(0us);
    if (settingsMode) {
        const auto enter = rtu::WriteSingleRequest(0, 0, 1);
        FUZZ_CHECK(device.handleFrame(enter.frame, 1ms).verdict == qm571sim::Verdict::Answered);
    }
    const qm571sim::Outcome out = device.handleFrame(req.frame, 2ms);
    if (!out.reply) {
        FUZZ_CHECK(req.station != 0 && req.station != 1);
        return;
    }
    const ByteArray& answer = *out.reply;
    ByteArray noisy = answer;
    noisy.insert(noisy.end(), {0x00, 0xFF, 0x13});
    const ByteArray* const received[] = {&answer, &noisy};
    for (const ByteArray* b : received) {
        const rtu::FrameStatus st = rtu::ReplyProgress(req, *b);
        FUZZ_CHECK(st.progress == rtu::Progress::Complete && st.length == answer.size());
    }
    const rtu::Reply r = rtu::CheckReply(req, answer);
    if (out.verdict == qm571sim::Verdict::Answered) {
        FUZZ_CHECK(r.ok());
        const auto held = device.snapshot().inForce;
        for (std::size_t i = 0; i < r.registers.size(); ++i)
            FUZZ_CHECK(r.registers[i] == held.at(static_cast<std::uint16_t>(req.address + i)));
    } else {
        FUZZ_CHECK(r.error == rtu::ReplyError::Exception && r.exceptionCode == answer[2]);
    }
}

// The CLI's reading plan for a choice of parameters, answered by the device.
void readPlan(std::uint32_t choice) {
    const auto all = params::AllParameters();
    std::vector<const params::Parameter*> wanted;
    for (std::size_t i = 0; i < all.size(); ++i)
        if (choice >> (i % 32) & 1u) wanted.push_back(&all[i]);
    qm571sim::DeviceModel device({1, 2s});
    device.powerUp(0us);
    params::RegisterValues values;
    for (const rtu::Request& req : params::ReadRequests(0, wanted)) {
        const auto out = device.handleFrame(req.frame, 1ms);
        FUZZ_CHECK(out.reply && out.verdict == qm571sim::Verdict::Answered);
        const rtu::Reply r = rtu::CheckReply(req, *out.reply);
        FUZZ_CHECK(r.ok());
        params::Collect(req, r, values);
    }
    for (const params::Parameter* p : wanted) {
        const auto words = params::WordsOf(*p, values);
        FUZZ_CHECK(words && words->size() == p->registerCount);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzInput in(data, size);
    const auto req = makeRequest(in);
    const std::uint8_t flags = in.byte();
    if (flags & 0x80) readPlan(in.u32());
    if (!req) return 0;
    FUZZ_CHECK(CheckCRC(req->frame, static_cast<std::int16_t>(req->frame.size())));
    askDevice(*req, flags & 1);

    const std::string_view rest = in.rest();
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(rest.data()),
                                              rest.size());
    std::optional<rtu::FrameStatus> settled;
    for (std::size_t n = 0; n <= bytes.size(); ++n) {
        const rtu::FrameStatus st = rtu::ReplyProgress(*req, bytes.first(n));
        if (settled) {
            FUZZ_CHECK(st == *settled);
            continue;
        }
        if (st.progress == rtu::Progress::Complete) {
            FUZZ_CHECK(st.length <= n && st.length >= rtu::kExceptionReplyLength);
            settled = st;
            checkReply(*req, bytes.first(st.length));
        } else if (st.progress == rtu::Progress::Invalid) {
            settled = st;
        }
    }
    checkReply(*req, bytes);
    return 0;
}
