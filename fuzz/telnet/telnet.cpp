// The Telnet/RFC 2217 parser of the device-server link.
//
// Input: a mode byte, then either
//  - a script of stream items (data bytes, negotiations, subnegotiations,
//    other commands) that is encoded as a server would send it; checks: the
//    data out is exactly the data bytes in, the events are exactly the
//    negotiations and subnegotiations (payloads cut at their bound), or
//  - any bytes at all; checks: the same output whatever the segmentation,
//    never more data than bytes in;
// in both, fed in the segmentation the input gives, every reply the client
// sends is a whole negotiation (IAC, WILL/WONT/DO/DONT, option) and it never
// offers or asks for an option it does not use.
#include <cstdint>
#include <cstdlib>

#include "fuzz_input.h"
#include "serial/telnet.h"

using namespace qm571;

using namespace telnet;

namespace {

struct Out {
    ByteArray data;
    std::vector<Event> events;
    ByteArray reply;
};

Out feedInPieces(const ByteArray& stream, FuzzInput& cuts) {
    Parser p;
    Out out;
    const ByteArray opening = p.start();
    out.reply = opening;
    std::size_t from = 0;
    while (from < stream.size()) {
        std::size_t n = cuts.empty() ? stream.size() - from : 1 + cuts.byte() % 16;
        if (n > stream.size() - from) n = stream.size() - from;
        p.feed(stream.data() + from, n, out.data, out.events, out.reply);
        from += n;
    }
    return out;
}

void checkReplies(const ByteArray& reply) {
    if (reply.size() % 3 != 0) std::abort();
    for (std::size_t i = 0; i < reply.size(); i += 3) {
        const std::uint8_t verb = reply[i + 1], option = reply[i + 2];
        if (reply[i] != IAC || verb < WILL || verb > DONT) std::abort();
        if (verb == WILL && option != OptBinary && option != OptSuppressGoAhead &&
            option != OptComPort)
            std::abort();
        if (verb == DO && option != OptBinary && option != OptSuppressGoAhead) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    FuzzInput in(bytes, size);
    if (in.flag()) {
        // Arbitrary bytes, once whole and once in the input's pieces.
        const std::size_t len = in.below(2048);
        ByteArray stream;
        while (stream.size() < len && !in.empty()) stream.push_back(in.byte());
        FuzzInput none(nullptr, 0);
        const Out whole = feedInPieces(stream, none);
        const Out cut = feedInPieces(stream, in);
        if (whole.data != cut.data || whole.events != cut.events || whole.reply != cut.reply)
            std::abort();
        if (whole.data.size() > stream.size()) std::abort();
        checkReplies(whole.reply);
        return 0;
    }

    ByteArray stream, data;
    std::vector<Event> events;
    const std::size_t items = in.below(64);
    for (std::size_t i = 0; i < items && !in.empty(); ++i) {
        switch (in.byte() % 5) {
            case 0:
            case 1: {  // data bytes
                const std::size_t n = 1 + in.byte() % 8;
                for (std::size_t k = 0; k < n; ++k) {
                    const std::uint8_t b = in.byte();
                    data.push_back(b);
                    stream.push_back(b);
                    if (b == IAC) stream.push_back(IAC);
                }
                break;
            }
            case 2: {  // a negotiation
                const std::uint8_t verb = static_cast<std::uint8_t>(WILL + in.byte() % 4);
                const std::uint8_t option = in.byte();
                stream.insert(stream.end(), {IAC, verb, option});
                static constexpr Event::Kind kKinds[] = {Event::Will, Event::Wont, Event::Do,
                                                         Event::Dont};
                events.push_back({kKinds[verb - WILL], option, {}});
                break;
            }
            case 3: {  // a subnegotiation
                const std::uint8_t option = in.byte();
                ByteArray payload;
                const std::size_t n = in.byte() % 80;
                for (std::size_t k = 0; k < n; ++k) payload.push_back(in.byte());
                stream.insert(stream.end(), {IAC, SB, option});
                const ByteArray escaped = EscapeData(payload.data(), payload.size());
                stream.insert(stream.end(), escaped.begin(), escaped.end());
                stream.insert(stream.end(), {IAC, SE});
                if (payload.size() > kMaxSubnegotiation) payload.resize(kMaxSubnegotiation);
                events.push_back({Event::Subnegotiation, option, payload});
                break;
            }
            default: {  // a command with no data: NOP, DM, BRK, IP, AO, AYT, EC, EL, GA, stray SE
                const std::uint8_t command = static_cast<std::uint8_t>(SE + in.byte() % 10);
                stream.insert(stream.end(), {IAC, command});
                break;
            }
        }
    }
    const Out out = feedInPieces(stream, in);
    if (out.data != data || out.events != events) std::abort();
    checkReplies(out.reply);
    return 0;
}
