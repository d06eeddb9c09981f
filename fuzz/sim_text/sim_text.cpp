// The simulator's texts from outside: command-line options, standard-input
// commands, the register dump and the state file it loads at start.
//
// Checks: a fault, a dump and a state read back as themselves once written
// out; accepted options are within the ranges the simulator can run with; a
// state the device takes holds only registers it has, pending only settings.
//
// Input: a selector byte, then the text (options: arguments separated by NUL).
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "device_model.h"
#include "fuzz_input.h"
#include "register_map.h"
#include "reply_plan.h"
#include "sim_text.h"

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzInput in(data, size);
    const std::uint8_t pick = in.byte();
    const std::string_view text = in.rest();
    switch (pick % 5) {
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
