// What a user hands the command-line tool: a value for a parameter, and a
// profile file; and what the tool shows for any words a device holds.
//
// Checks: an accepted value has the parameter's register count, shows as a
// text that reads back as the same words, and makes a sealed write request;
// every held value is shown, and one that may be written back reads back as
// itself; a profile is read with at most the error limit, one-line messages
// and each parameter once, and writing its entries out and reading them back
// gives the same entries.
//
// Input: a selector byte, a parameter index, then the value text, the words
// (2 bytes each) or the profile text.
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "protocol/codec.h"
#include "protocol/parameters.h"
#include "protocol/profile.h"

namespace {

using namespace qm571;

bool oneLine(const std::string& s) {
    return !s.empty() && s.find('\n') == std::string::npos && s.find('\r') == std::string::npos;
}

void value(const params::Parameter& p, std::string_view text) {
    const params::ParsedValue v = params::ParseValue(p, text);
    if (!v.ok()) {
        FUZZ_CHECK(oneLine(v.error));
        return;
    }
    FUZZ_CHECK(p.writable);
    FUZZ_CHECK(v.words.size() == p.registerCount);
    FUZZ_CHECK(!params::WhyNotWritable(p, v.words));
    const params::Display shown = params::FormatValue(p, v.words);
    const params::ParsedValue again = params::ParseValue(p, shown.value);
    FUZZ_CHECK(again.ok() && again.words == v.words);
    const auto req = params::WriteRequest(0, p, v.words);
    FUZZ_CHECK(req && CheckCRC(req->frame, static_cast<std::int16_t>(req->frame.size())));
    FUZZ_CHECK(req->address == p.address);
}

void held(const params::Parameter& p, FuzzInput& in) {
    params::Words words(p.registerCount);
    for (auto& w : words) w = in.u16();
    const params::Display shown = params::FormatValue(p, words);
    FUZZ_CHECK(!shown.value.empty() && shown.value.find('\n') == std::string::npos);
    const auto why = params::WhyNotWritable(p, words);
    if (why) {
        FUZZ_CHECK(oneLine(params::NotWritableText(*why, p, words)));
        return;
    }
    FUZZ_CHECK(p.writable);
    const params::ParsedValue back = params::ParseValue(p, shown.value);
    FUZZ_CHECK(back.ok() && back.words == words);
}

void profileFile(std::string_view text) {
    const profile::Parsed parsed = profile::Parse(text, "fuzz.profile");
    FUZZ_CHECK(parsed.errors.size() <= profile::kMaxErrors);
    using Problem = profile::Error::Problem;
    for (const profile::Error& e : parsed.errors) {
        FUZZ_CHECK(oneLine(e.Text()) && e.line >= 1);
        // What the window words an error from: a parameter where it names
        // one, the kind of a bad value, the text at fault on one line.
        const bool names = e.problem == Problem::ReadOnly || e.problem == Problem::Twice ||
                           e.problem == Problem::BadValue;
        FUZZ_CHECK(names == (e.parameter != nullptr));
        FUZZ_CHECK(e.subject.find_first_of("\r\n") == std::string::npos);
        FUZZ_CHECK((e.problem == Problem::BadValue) == (e.value != params::ValueProblem::None));
        FUZZ_CHECK(e.problem != Problem::Twice || (e.firstLine >= 1 && e.firstLine < e.line));
    }
    if (!parsed.ok()) return;
    std::set<const params::Parameter*> seen;
    std::vector<profile::Held> heldValues;
    for (const profile::Entry& e : parsed.entries) {
        FUZZ_CHECK(e.parameter && e.parameter->writable && seen.insert(e.parameter).second);
        FUZZ_CHECK(e.words.size() == e.parameter->registerCount);
        heldValues.push_back({e.parameter, e.words});
    }
    const std::string written = profile::Format({"fuzz", "", "", std::nullopt}, heldValues);
    const profile::Parsed again = profile::Parse(written, "again.profile");
    FUZZ_CHECK(again.ok() && again.entries.size() == parsed.entries.size());
    for (const profile::Entry& e : parsed.entries) {
        bool found = false;
        for (const profile::Entry& a : again.entries)
            found = found || (a.parameter == e.parameter && a.words == e.words);
        FUZZ_CHECK(found);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzInput in(data, size);
    const std::uint8_t pick = in.byte();
    const auto all = params::AllParameters();
    const params::Parameter& p = all[in.byte() % all.size()];
    switch (pick % 3) {
        case 0:
            value(p, in.rest());
            break;
        case 1:
            held(p, in);
            break;
        default:
            profileFile(in.rest());
            break;
    }
    return 0;
}
