// The fleet file a plant's integrator writes, read by qm571ctl audit.
//
// Checks: reading stops at the error limit; every message is one line of a
// bounded length and names a line of the file; a file read without errors
// has units, each with a name, a port and a profile, a station 0..247 when
// it has one, unique names, no two on one port and station; and reading is
// the same twice.
//
// Input: the fleet file's text.
#include <algorithm>
#include <cstdint>
#include <set>
#include <string>
#include <utility>

#include "fuzz_input.h"
#include "protocol/fleet.h"

using namespace qm571;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzInput in(data, size);
    const std::string_view text = in.rest();
    const qm571::fleet::Parsed p = qm571::fleet::Parse(text, "f.fleet");
    FUZZ_CHECK(p.errors.size() <= qm571::profile::kMaxErrors);
    const long lines = 1 + static_cast<long>(std::count(text.begin(), text.end(), '\n'));
    for (const auto& e : p.errors) {
        const std::string t = e.Text();
        FUZZ_CHECK(t.find('\n') == std::string::npos && t.find('\r') == std::string::npos);
        FUZZ_CHECK(t.size() < 400);
        FUZZ_CHECK(e.line >= 1 && e.line <= lines);
    }
    FUZZ_CHECK(p.ok() == !p.units.empty());
    std::set<std::string> names;
    std::set<std::pair<std::string, int>> ports;
    for (const auto& u : p.units) {
        FUZZ_CHECK(!u.name.empty() && !u.port.empty() && !u.profile.empty());
        FUZZ_CHECK(!u.station || (*u.station >= 0 && *u.station <= 247));
        FUZZ_CHECK(names.insert(u.name).second);
        FUZZ_CHECK(ports.insert({u.port, u.station.value_or(-1)}).second);
        FUZZ_CHECK(u.line >= 1 && u.line <= lines && u.profileLine >= 1);
    }
    const qm571::fleet::Parsed again = qm571::fleet::Parse(text, "f.fleet");
    FUZZ_CHECK(again.units.size() == p.units.size() && again.errors.size() == p.errors.size());
    return 0;
}
