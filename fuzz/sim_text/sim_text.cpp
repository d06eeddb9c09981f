// The simulator's texts from outside: command-line options, standard input
// cut into commands, the register dump and the state file it loads at start.
//
// Checks: a fault, a dump and a state read back as themselves once written
// out; accepted options are within the ranges the simulator can run with; a
// state the device takes holds only registers it has, pending only settings.
//
// Input: a selector byte, then the text (options: arguments separated by NUL;
// standard input: pieces as they are read, each a flag, then a length and its
// bytes, or a long run of one byte).
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "command_input.h"
#include "device_model.h"
#include "fuzz_input.h"
#include "register_map.h"
#include "reply_plan.h"
#include "sim_text.h"

using namespace qm571;

namespace {

using namespace qm571sim;

void checkFault(const Fault& f) {
    std::string error;
    const auto again = parseFault(faultText(f), &error);
    FUZZ_CHECK(again && *again == f);
    FUZZ_CHECK(f.kind != FaultKind::Split || (f.splitMs >= 1 && f.splitMs <= 60000));
    FUZZ_CHECK(f.kind != FaultKind::Noise || (f.noiseBytes >= 1 && f.noiseBytes <= 64));
}

void options(std::string_view text) {
    std::vector<std::string_view> args;
    while (true) {
        const auto nul = text.find('\0');
        args.push_back(text.substr(0, nul));
        if (nul == std::string_view::npos) break;
        text.remove_prefix(nul + 1);
    }
    const OptionsResult r = parseOptions(args);
    FUZZ_CHECK(r.options.has_value() == r.error.empty());
    if (!r.options) return;
    const Options& o = *r.options;
    FUZZ_CHECK(o.station >= 1 && o.station <= 247);
    FUZZ_CHECK(o.line.baud >= 50 && o.line.baud <= 4000000);
    FUZZ_CHECK(o.line.stopBits == 1 || o.line.stopBits == 2);
    FUZZ_CHECK(o.turnaround.count() >= 0 && o.turnaround.count() <= 60000);
    FUZZ_CHECK(o.settingsWindow.count() >= 0 && o.settingsWindow.count() <= 3600000);
    FUZZ_CHECK(o.link.empty() || o.device.empty());
    checkFault(o.fault);
}

void command(std::string_view line) {
    const Command c = parseCommand(line);
    FUZZ_CHECK((c.kind == Command::Kind::Invalid) == !c.error.empty());
    if (c.kind == Command::Kind::SetFault) checkFault(c.fault);
}

void dump(std::string_view line) {
    const auto snapshot = parseDump(line);
    if (!snapshot) return;
    const auto again = parseDump(formatDump(*snapshot));
    FUZZ_CHECK(again && again->settingsMode == snapshot->settingsMode &&
               again->inForce == snapshot->inForce && again->pending == snapshot->pending);
}

void state(std::string_view text) {
    std::string error;
    const auto saved = parseState(text, &error);
    FUZZ_CHECK(saved.has_value() == error.empty());
    if (!saved) return;
    const auto again = parseState(formatState(*saved), &error);
    FUZZ_CHECK(again && again->inForce == saved->inForce && again->pending == saved->pending);

    DeviceModel device({});
    device.restore(*saved);
    const RegisterSnapshot held = device.snapshot();
    FUZZ_CHECK(!held.settingsMode);
    for (const auto& [address, value] : held.inForce) FUZZ_CHECK(findRegister(address));
    for (const auto& [address, value] : held.pending) {
        const RegisterSpec* spec = findRegister(address);
        FUZZ_CHECK(spec && spec->access == Access::ReadWrite);
    }
    for (const auto& [address, value] : saved->inForce)
        FUZZ_CHECK(held.inForce.at(address) == value);
}

// Standard input as it arrives: any pieces, lines of any length. The lines
// come out as they were sent, a line over the limit once as too long, and
// nothing held grows past one line's worth.
void standardInput(FuzzInput& in) {
    CommandInput input;
    std::string sent;
    std::vector<CommandInput::Item> got;
    // A few lines past the limit show all there is; more only slow the runs.
    while (!in.empty() && sent.size() < 3 * CommandInput::kMaxLine) {
        std::string piece;
        if (in.flag()) {
            piece.assign(in.u16() % 5000, static_cast<char>(in.byte()));  // a long run
        } else {
            piece = std::string(in.text(64));
        }
        sent += piece;
        for (CommandInput::Item& item : input.feed(piece)) got.push_back(std::move(item));
        FUZZ_CHECK(input.pending() <= CommandInput::kMaxLine);
    }
    std::vector<CommandInput::Item> expected;
    std::string_view rest = sent;
    for (auto nl = rest.find('\n'); nl != std::string_view::npos; nl = rest.find('\n')) {
        const std::string_view line = rest.substr(0, nl);
        if (line.size() > CommandInput::kMaxLine) {
            expected.push_back({CommandInput::Item::Kind::TooLong, {}});
        } else {
            expected.push_back({CommandInput::Item::Kind::Line, std::string(line)});
        }
        rest.remove_prefix(nl + 1);
    }
    if (rest.size() > CommandInput::kMaxLine) {
        expected.push_back({CommandInput::Item::Kind::TooLong, {}});
    } else {
        FUZZ_CHECK(input.pending() == rest.size());
    }
    FUZZ_CHECK(got.size() == expected.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        FUZZ_CHECK(got[i].kind == expected[i].kind && got[i].text == expected[i].text);
        if (got[i].kind == CommandInput::Item::Kind::Line) command(got[i].text);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzInput in(data, size);
    const std::uint8_t pick = in.byte() % 6;
    if (pick == 5) {
        standardInput(in);
        return 0;
    }
    const std::string_view text = in.rest();
    switch (pick) {
        case 0:
            options(text);
            break;
        case 1:
            command(text);
            break;
        case 2:
            dump(text);
            break;
        case 3:
            state(text);
            break;
        default: {
            std::string error;
            const auto f = parseFault(text, &error);
            FUZZ_CHECK(f.has_value() == error.empty());
            if (f) checkFault(*f);
            break;
        }
    }
    return 0;
}
