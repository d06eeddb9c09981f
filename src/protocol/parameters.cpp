/*
 * Holds the one table of device parameters, and turns values between their text, their register
 * words and the requests that read or write them. Each row fixes a name, channel, first register,
 * register count, encoding, range or list, and unit. Listed rows come first: the case-insensitive
 * lookups and the messages see only them, while the window-only rows after them are reached
 * through AllRows, FindRow and the request builders. Text goes in through ParseValue, which yields
 * the words WriteRequest sends. Registers come back through ReadRequests, Collect and WordsOf, and
 * FormatValue and InUnit turn the words into display text.
 */
#include "protocol/parameters.h"

#include <algorithm>
#include <array>
#include <set>

#include "protocol/captions.h"
#include "protocol/plain_text.h"
#include "protocol/registers.h"
#include "text/number.h"

namespace qm571::params {

namespace {

using namespace std::string_view_literals;
using text::Quoted;
using text::SameIgnoringCase;

// The list entries. Positions are what the device stores; the window's
// captions, Chinese and English, are accepted beside the names shown here.
constexpr std::array kOne{kStopBitsItems[0]};
constexpr std::array kTwo{kStopBitsItems[2]};
constexpr std::array kEight{kByteLengthItems[0]};
constexpr std::array kNine{kByteLengthItems[1]};
// Besides the captions, "stream" and "buffer" are accepted for the two work modes.
constexpr std::array kWhileReceiving{kWorkModeItems[0], "stream"sv};
constexpr std::array kAfterReceiving{kWorkModeItems[1], "buffer"sv};

// An item's position in its list is the number the device stores: stop bits "1" is 0, "1.5" is 1,
// "2" is 2; parity none, odd and even are 0, 1 and 2.
constexpr std::array kStopBits{ListItem{"1", kOne}, ListItem{"1.5", {}}, ListItem{"2", kTwo}};
constexpr std::array kParity{ListItem{"none", {}}, ListItem{"odd", {}}, ListItem{"even", {}}};
constexpr std::array kByteLength{ListItem{"8", kEight}, ListItem{"9", kNine}};
constexpr std::array kWorkMode{ListItem{"send-while-receiving", kWhileReceiving},
                               ListItem{"send-after-receiving", kAfterReceiving}};
// The window's own rows: the auto-send switch and its protocol.
constexpr std::array kOffOn{ListItem{"off", {}}, ListItem{"on", {}}};
constexpr std::array kProtocol1{kProtocolItems[0]};
constexpr std::array kProtocol2{kProtocolItems[1]};
constexpr std::array kAutoSendProtocol{ListItem{"1", kProtocol1}, ListItem{"2", kProtocol2}};

constexpr std::uint16_t reg(int address) {
    return static_cast<std::uint16_t>(address);
}

// A row of the table; section and key are the parts of the name.
constexpr Parameter row(std::string_view name, Meaning meaning, int ch, int address,
                        std::uint16_t count, Encoding encoding, std::int64_t min, std::int64_t max,
                        std::span<const ListItem> items, std::string_view unit,
                        bool writable = true, bool listed = true) {
    // Everything before the first dot is the section and everything after it the key:
    // "master1.baud" gives "master1" and "baud".
    const auto dot = name.find('.');
    return {name,
            name.substr(0, dot),
            name.substr(dot + 1),
            ch,
            reg(address),
            count,
            encoding,
            min,
            max,
            items,
            unit,
            writable,
            listed,
            meaning};
}
// A row only the window uses: never listed, never shown by qm571ctl.
constexpr Parameter windowOnly(Parameter p) {
    // Unlisted rows are left out of AllParameters, FindParameter and UnknownParameterMessage, but
    // FindRow, ChannelRow and readable still see them.
    p.listed = false;
    return p;
}
constexpr Parameter baud(std::string_view name, int ch) {
    // Two registers from kRegBaudBase + 2 × channel, so each channel's pair follows the one
    // before. min and max stay 0 because a rate is checked against the baud list instead.
    return row(name, Meaning::Baud, ch, kRegBaudBase + 2 * ch, 2, Encoding::Baud, 0, 0, {},
               "bit/s");
}
constexpr Parameter list(std::string_view name, Meaning meaning, int ch, int address,
                         std::span<const ListItem> items, std::string_view unit = "") {
    // The range is the list's positions: a three-item list accepts 0..2.
    return row(name, meaning, ch, address, 1, Encoding::List, 0,
               static_cast<std::int64_t>(items.size()) - 1, items, unit);
}
constexpr Parameter gap(std::string_view name, int ch) {
    // One register per channel from kRegGapTimeBase, holding any unsigned 16-bit value.
    return row(name, Meaning::GapTime, ch, kRegGapTimeBase + ch, 1, Encoding::Unsigned16, 0, 65535,
               {}, "byte times");
}

// Order matters: listed rows come first (checked below), and AllParameters hands them to callers
// in this order.
constexpr std::array kParameters{
    baud("slave.baud", 0),
    list("slave.stop_bits", Meaning::StopBits, 0, kRegStopBitsBase + 0, kStopBits),
    list("slave.parity", Meaning::Parity, 0, kRegParityBase + 0, kParity),
    list("slave.byte_length", Meaning::ByteLength, 0, kRegByteLengthBase + 0, kByteLength, "bits"),
    gap("slave.gap_time", 0),
    baud("master1.baud", 1),
    list("master1.stop_bits", Meaning::StopBits, 1, kRegStopBitsBase + 1, kStopBits),
    list("master1.parity", Meaning::Parity, 1, kRegParityBase + 1, kParity),
    list("master1.byte_length", Meaning::ByteLength, 1, kRegByteLengthBase + 1, kByteLength,
         "bits"),
    gap("master1.gap_time", 1),
    baud("master2.baud", 2),
    list("master2.stop_bits", Meaning::StopBits, 2, kRegStopBitsBase + 2, kStopBits),
    list("master2.parity", Meaning::Parity, 2, kRegParityBase + 2, kParity),
    list("master2.byte_length", Meaning::ByteLength, 2, kRegByteLengthBase + 2, kByteLength,
         "bits"),
    gap("master2.gap_time", 2),
    list("device.mode", Meaning::WorkMode, -1, kRegWorkMode, kWorkMode),
    row("device.idle_timeout", Meaning::IdleTimeout, -1, kRegIdleTimeout, 1, Encoding::Signed16,
        -32768, 32767, {}, "10 ms"),
    // Read-only extras.
    row("device.hardware_id", Meaning::HardwareId, -1, kRegHardwareId, 1, Encoding::Unsigned16, 0,
        65535, {}, "", false),
    row("device.temperature", Meaning::Temperature, -1, kRegTemperature, 1, Encoding::Temperature,
        -32768, 32767, {}, "0.1 °C", false),
    row("device.module_temperature", Meaning::ModuleTemperature, -1, kRegModuleTemperature, 1,
        Encoding::Temperature, -32768, 32767, {}, "0.1 °C", false),
    // The window's own rows, after every listed one. The enter-settings
    // write shares register 0 with the temperature, the auto-send settings
    // share registers 10..12 with the stop bits.
    windowOnly(row("device.enter_settings", Meaning::EnterSettings, -1, kRegEnterSettings, 1,
                   Encoding::Unsigned16, 1, 1, {}, "")),
    windowOnly(list("device.auto_send", Meaning::AutoSend, -1, kRegAutoSendState, kOffOn)),
    windowOnly(row("device.auto_send_interval", Meaning::AutoSendInterval, -1, kRegAutoSendInterval,
                   1, Encoding::Unsigned16, 0, 65535, {}, "0.1 s")),
    windowOnly(list("device.auto_send_protocol", Meaning::AutoSendProtocol, -1,
                    kRegAutoSendProtocol, kAutoSendProtocol)),
};

// The listed rows come first.
constexpr std::size_t kListed = [] {
    // Counts the leading run of listed rows; the static_assert below makes sure no listed row
    // follows a window-only one, so this count covers all of them.
    std::size_t n = 0;
    while (n < kParameters.size() && kParameters[n].listed) ++n;
    return n;
}();
static_assert(std::none_of(kParameters.begin() + kListed, kParameters.end(),
                           [](const Parameter& p) { return p.listed; }),
              "every listed row comes before the window's own rows");

// Indexed by channel: slave is 0, master1 1, master2 2. device, last, has no channel, and
// ChannelRow refuses its index.
constexpr std::array kSections{"slave"sv, "master1"sv, "master2"sv, "device"sv};

// Registers that are no parameter but that the device answers in a block
// read, so that a read may run across them: the port search's probe reads 0..4.
constexpr std::uint16_t kFillerFirst = 1, kFillerLast = 4;

// The one baud-list entry never accepted for writing. It stays in the list, so a rate read back as
// 57600 is named as never sent rather than as off the list.
constexpr std::string_view kNeverSent = "57600";

bool readable(std::uint16_t address) {
    // Filler addresses, and every register of every row, window-only ones included, count as
    // readable when a read bridges a gap.
    if (address >= kFillerFirst && address <= kFillerLast) return true;
    for (const Parameter& p : kParameters) {
        if (address >= p.address && address < p.address + p.registerCount) return true;
    }
    return false;
}

// A decimal integer with an optional sign; std::nullopt for anything else.
// Magnitudes beyond 64 bits saturate so that they fail every range check.
std::optional<std::int64_t> wholeNumber(std::string_view s) {
    // Saturating keeps "99999999999999999999" a number, so it is reported as out of range rather
    // than as not a whole number.
    return text::WholeNumber(s, {.saturate = true});
}

std::int64_t numberOf(std::string_view digits) {
    // Text that is no number counts as 0; this is used on the baud list's items and on the digits
    // of a unit's step.
    return wholeNumber(digits).value_or(0);
}

bool isSettableBaud(std::string_view item) {
    return item != kNeverSent;
}

std::optional<std::int64_t> baudListPosition(std::int64_t rate) {
    // Finds the list item whose number equals the rate. The position only decides whether the rate
    // is accepted; the rate itself is what gets written.
    for (std::size_t i = 0; i < kBaudListItems.size(); ++i) {
        if (numberOf(kBaudListItems[i]) == rate) return static_cast<std::int64_t>(i);
    }
    return std::nullopt;
}

Words words32(std::int64_t v) {
    // High word first, as the device stores a rate: 115200 is 0x0001C200, giving {0x0001, 0xC200}.
    const auto u = static_cast<std::uint32_t>(v);
    return {static_cast<std::uint16_t>(u >> 16), static_cast<std::uint16_t>(u & 0xFFFF)};
}

std::int64_t decode(const Parameter& p, std::span<const std::uint16_t> w) {
    switch (p.encoding) {
        case Encoding::Baud:
            // Rebuilds the rate, high word first: {0x0001, 0xC200} gives 115200.
            return std::int64_t{w[0]} << 16 | w[1];
        case Encoding::Signed16:
        case Encoding::Temperature:
            // Sign-extended: 0xFFFF reads as -1, 0x00FD as 253.
            return static_cast<std::int16_t>(w[0]);
        case Encoding::List:
        case Encoding::Unsigned16:
            // Kept raw: a list position, or 0..65535.
            return w[0];
    }
    return w[0];
}

ParsedValue refuse(ValueProblem problem, std::string message) {
    // A refusal carries no words, only its message and the kind of problem.
    return ParsedValue{{}, std::move(message), problem};
}

std::string listNames(std::span<const ListItem> items) {
    std::string out;
    for (const ListItem& item : items) {
        if (!out.empty()) out += ", ";
        out += item.name;
    }
    return out;
}

}  // namespace

std::span<const Parameter> AllParameters() {
    return std::span<const Parameter>(kParameters).first(kListed);
}

std::span<const Parameter> AllRows() {
    return kParameters;
}

const Parameter* FindRow(std::string_view name) {
    for (const Parameter& p : kParameters) {
        if (p.name == name) return &p;
    }
    return nullptr;
}

const Parameter* ChannelRow(std::string_view key, int ch) {
    // Only channels 0..2 pass: kSections has four entries, and the last, device, is no channel.
    if (ch < 0 || ch >= static_cast<int>(kSections.size()) - 1) return nullptr;
    const std::string_view section = kSections[static_cast<std::size_t>(ch)];
    for (const Parameter& p : kParameters) {
        // Matches the key in exact case, and searches every row, window-only ones too.
        if (p.channel == ch && p.section == section && p.key == key) return &p;
    }
    return nullptr;
}

std::span<const std::string_view> Sections() {
    return kSections;
}

const Parameter* FindParameter(std::string_view name) {
    for (const Parameter& p : AllParameters()) {
        // Case-insensitive and over listed rows only: "Slave.Baud" finds slave.baud, while
        // device.auto_send is never found here.
        if (SameIgnoringCase(p.name, name)) return &p;
    }
    return nullptr;
}

const Parameter& HardwareIdParameter() {
    // Looked up once, on first use. The table has exactly one HardwareId row, so the dereference
    // always has a target.
    static const Parameter& row =
        *std::find_if(kParameters.begin(), kParameters.end(),
                      [](const Parameter& p) { return p.meaning == Meaning::HardwareId; });
    return row;
}

const Parameter* FindParameter(std::string_view section, std::string_view key) {
    for (const Parameter& p : AllParameters()) {
        if (SameIgnoringCase(p.section, section) && SameIgnoringCase(p.key, key)) return &p;
    }
    return nullptr;
}

std::string UnknownParameterMessage(std::string_view name) {
    std::string known;
    for (const Parameter& p : AllParameters()) {
        known += known.empty() ? "" : ", ";
        known += p.name;
    }
    return "unknown parameter " + Quoted(name) + "; known: " + known;
}

std::string AcceptedValuesText(const Parameter& p) {
    switch (p.encoding) {
        case Encoding::List:
            return listNames(p.items);
        // Every baud-list item except 57600, in list order.
        case Encoding::Baud: {
            std::string out;
            for (std::string_view item : kBaudListItems) {
                if (!isSettableBaud(item)) continue;
                if (!out.empty()) out += ", ";
                out += item;
            }
            return out;
        }
        case Encoding::Unsigned16:
        case Encoding::Signed16:
        case Encoding::Temperature:
            // Numeric rows give their range, such as "0..65535" or "-32768..32767".
            return std::to_string(p.min) + ".." + std::to_string(p.max);
    }
    return {};
}

ParsedValue ParseValue(const Parameter& p, std::string_view text) {
    const std::string name(p.name);
    // Read-only rows are refused before the text is even looked at.
    if (!p.writable)
        return refuse(ValueProblem::ReadOnly, name + " is read-only and cannot be set");
    const std::string_view value = text::TrimBlanks(text);
    const bool isList = p.encoding == Encoding::List;
    // The hint appended to every refusal, such as "; use a whole number 0..65535 (byte times)" for
    // a gap time.
    const std::string use =
        (isList || p.encoding == Encoding::Baud ? "; use one of " : "; use a whole number ") +
        AcceptedValuesText(p) + (p.unit.empty() ? "" : " (" + std::string(p.unit) + ")");
    if (value.empty()) return refuse(ValueProblem::NoValue, name + ": no value given" + use);

    if (isList) {
        // List values match an item's name or alias, ignoring case, and never a number: for stop
        // bits "2" names position 2 and "1.5" gives 1, while "Even" gives parity 2.
        for (std::size_t pos = 0; pos < p.items.size(); ++pos) {
            bool match = SameIgnoringCase(p.items[pos].name, value);
            for (std::string_view alias : p.items[pos].aliases)
                match = match || SameIgnoringCase(alias, value);
            if (match)
                return ParsedValue{{static_cast<std::uint16_t>(pos)}, {}, ValueProblem::None};
        }
        return refuse(ValueProblem::NotAccepted,
                      name + ": " + Quoted(value) + " is not accepted" + use);
    }
    const std::optional<std::int64_t> number = wholeNumber(value);
    if (!number)
        return refuse(ValueProblem::NotWholeNumber,
                      name + ": " + Quoted(value) + " is not a whole number" + use);
    if (p.encoding == Encoding::Baud) {
        const auto pos = baudListPosition(*number);
        // 57600 is in the list, so it is caught by its position before the off-list check and gets
        // its own message.
        if (pos && !isSettableBaud(kBaudListItems[static_cast<std::size_t>(*pos)])) {
            return refuse(
                ValueProblem::Never57600,
                name + ": 57600 cannot be set: the configuration window never sends it " +
                    "(choosing 57600 there gives 38400), so the device may not support it" + use);
        }
        if (!pos)
            return refuse(ValueProblem::NotAccepted,
                          name + ": " + Quoted(value) + " is not accepted" + use);
        // The rate itself is sent, high word first; the list position only decided whether it is
        // accepted.
        return ParsedValue{words32(*number), {}, ValueProblem::None};
    }
    if (*number < p.min || *number > p.max) {
        return refuse(ValueProblem::OutOfRange,
                      name + ": " + Quoted(value) + " is out of range" + use);
    }
    // The range is checked first, then the value is kept to 16 bits: an idle_timeout of -1 becomes
    // 0xFFFF, which decode turns back into -1.
    return ParsedValue{{static_cast<std::uint16_t>(*number & 0xFFFF)}, {}, ValueProblem::None};
}

// Tells why the value now in the device could not be written back as it stands, or std::nullopt
// when it could.
std::optional<NotWritable> WhyNotWritable(const Parameter& p,
                                          std::span<const std::uint16_t> words) {
    if (!p.writable) return NotWritable::ReadOnly;
    // Words that are missing or of the wrong count mean the value was not read.
    if (words.size() != p.registerCount) return NotWritable::NotRead;
    const std::int64_t v = decode(p, words);
    if (p.encoding == Encoding::Baud) {
        const auto pos = baudListPosition(v);
        if (!pos) return NotWritable::BaudOffList;
        if (!isSettableBaud(kBaudListItems[static_cast<std::size_t>(*pos)]))
            return NotWritable::NeverSent57600;
    }
    // A position beyond the list, such as 5 for parity, has no name to write back.
    if (p.encoding == Encoding::List && v > p.max) return NotWritable::NoListPosition;
    return std::nullopt;
}

std::string NotWritableText(NotWritable why, const Parameter& p,
                            std::span<const std::uint16_t> words) {
    // Without a full set of words the number is 0; only the BaudOffList and NoListPosition texts
    // show it.
    const std::int64_t v = words.size() == p.registerCount ? decode(p, words) : 0;
    switch (why) {
        case NotWritable::ReadOnly:
            return "read-only";
        case NotWritable::NotRead:
            return "not read";
        case NotWritable::NeverSent57600:
            return "the window never sends 57600 (it turns that choice into 38400)";
        case NotWritable::BaudOffList:
            return std::to_string(v) + " bit/s is not in the window's baud list";
        case NotWritable::NoListPosition:
            return "list position " + std::to_string(v) + " is none of " + listNames(p.items);
    }
    return {};
}

Display FormatValue(const Parameter& p, std::span<const std::uint16_t> words) {
    Display d;
    d.unit = p.unit;
    // A missing or short read shows "?" with a note, and nothing is decoded.
    if (words.size() != p.registerCount) {
        d.value = "?";
        d.note = "not read";
        return d;
    }
    d.number = decode(p, words);
    // Positions beyond the list show as "position N" rather than indexing past the items.
    if (p.encoding == Encoding::List && d.number <= p.max) {
        d.value = p.items[static_cast<std::size_t>(d.number)].name;
    } else if (p.encoding == Encoding::List) {
        d.value = "position " + std::to_string(d.number);
    } else {
        d.value = std::to_string(d.number);
    }
    // A temperature equal to kTemperatureError is a sensor error, not a reading. Other rows get a
    // note only when they are writable and their current value could not be written back.
    if (p.encoding == Encoding::Temperature && d.number == kTemperatureError) {
        d.note = "sensor error";
    } else if (p.writable) {
        if (const auto why = WhyNotWritable(p, words)) d.note = NotWritableText(*why, p, words);
    }
    return d;
}

std::string InUnit(const Parameter& p, const Display& d) {
    // Values that are no number in the unit are shown bare: unread values, off-list positions and
    // sensor errors.
    const bool noNumber = d.value == "?" || (p.encoding == Encoding::List && d.number > p.max) ||
                          (p.encoding == Encoding::Temperature && d.number == kTemperatureError);
    if (d.unit.empty() || noNumber) return d.value;
    const std::string_view unit = d.unit;
    // The unit splits at its first space into step and base: "0.1 °C" gives "0.1" and "°C", "10
    // ms" gives "10" and "ms". "byte times" is no step because "byte" is not digits, and "bits" is
    // none because it has no base.
    const auto space = unit.find(' ');
    const std::string_view step = unit.substr(0, space);
    const std::string_view base = space == std::string_view::npos ? "" : unit.substr(space + 1);
    const bool isStep = !step.empty() && !base.empty() &&
                        step.find_first_not_of("0123456789.") == std::string_view::npos;
    if (!isStep) {
        // "byte times" and "bits" count: one of them is singular ("bit/s" is a rate).
        const bool plural = unit.ends_with('s') && unit.find('/') == std::string_view::npos;
        // A count of 1 with "byte times" gives "1 byte time"; 8 with "bits" gives "8 bits".
        if (plural && (d.value == "1" || d.value == "-1"))
            return d.value + " " + std::string(unit.substr(0, unit.size() - 1));
        return d.value + " " + d.unit;
    }
    const auto point = step.find('.');
    if (point != std::string_view::npos) {
        // A fraction: the scaled value with as many decimals as the step
        // ("0.1 °C": 253 is 25.3 °C).
        const std::string_view decimals = step.substr(point + 1);
        std::int64_t scale = 1;
        // scale is 10 to the power of the number of decimals: "0.1" gives 10, "0.01" gives 100.
        for (std::size_t i = 0; i < decimals.size(); ++i) scale *= 10;
        // The step's digits without the point, times the value, count in units of its last
        // decimal: with "0.1" that is value × 1, with "0.5" value × 5.
        const std::int64_t units =
            d.number * numberOf(std::string(step.substr(0, point)) + std::string(decimals));
        // Sign and magnitude are handled apart, so -5 with "0.1" gives "-0.5" rather than a
        // negative remainder.
        const std::int64_t whole = (units < 0 ? -units : units) / scale;
        std::string frac = std::to_string((units < 0 ? -units : units) % scale);
        // Left-padded to the step's decimals: 5 with "0.01" gives "0.05".
        frac.insert(0, decimals.size() - frac.size(), '0');
        return (units < 0 ? "-" : "") + std::to_string(whole) +
               (decimals.empty() ? "" : "." + frac) + " " + std::string(base);
    }
    // A whole step shows the product and the raw count: 50 with "10 ms" gives "500 ms (50 × 10
    // ms)".
    const std::string count = d.value + " × " + d.unit;
    if (d.number < 0) return count + " (negative: undocumented, see qm571ctl(1))";
    return std::to_string(d.number * numberOf(step)) + " " + std::string(base) + " (" + count + ")";
}

std::vector<rtu::Request> ReadRequests(std::uint8_t station,
                                       std::span<const Parameter* const> wanted) {
    // The set sorts and merges the wanted addresses, so a register asked for twice is read once;
    // null entries are skipped.
    std::set<std::uint16_t> addresses;
    for (const Parameter* p : wanted) {
        if (!p) continue;
        for (std::uint16_t i = 0; i < p->registerCount; ++i) {
            addresses.insert(static_cast<std::uint16_t>(p->address + i));
        }
    }
    // A read may run across registers the device is known to answer: those
    // of the table and the fillers.
    const auto bridges = [](std::uint16_t from, std::uint16_t to) {
        for (int a = from + 1; a < to; ++a) {
            if (!readable(static_cast<std::uint16_t>(a))) return false;
        }
        return true;
    };
    std::vector<rtu::Request> out;
    auto it = addresses.begin();
    // Each read starts at the lowest address left, then extends to the next wanted one while every
    // register strictly between is readable and the span stays within rtu::kMaxReadCount. Say 5, 6
    // and 9 are wanted: with 7 and 8 readable this is one read of 5..9 (count 5); with 8
    // unreadable it is two reads, 5..6 and 9.
    while (it != addresses.end()) {
        const std::uint16_t first = *it;
        std::uint16_t last = first;
        for (++it;
             it != addresses.end() && bridges(last, *it) && *it - first + 1 <= rtu::kMaxReadCount;
             ++it) {
            last = *it;
        }
        // The count here runs from 1 up to rtu::kMaxReadCount.
        out.push_back(
            *rtu::ReadRequest(station, first, static_cast<std::uint16_t>(last - first + 1)));
    }
    return out;
}

void Collect(const rtu::Request& request, const rtu::Reply& reply, RegisterValues& into) {
    // Only successful replies to register reads are taken. Their values map to request.address
    // onward; any beyond request.count are ignored, and later replies overwrite earlier values.
    if (!reply.ok() || request.function != kFnReadRegisters) return;
    for (std::size_t i = 0; i < reply.registers.size() && i < request.count; ++i) {
        into[static_cast<std::uint16_t>(request.address + i)] = reply.registers[i];
    }
}

// All or nothing: every register of the row must have been collected. The words come in address
// order, which puts a rate's high word first.
std::optional<Words> WordsOf(const Parameter& p, const RegisterValues& values) {
    Words out;
    for (std::uint16_t i = 0; i < p.registerCount; ++i) {
        const auto found = values.find(static_cast<std::uint16_t>(p.address + i));
        if (found == values.end()) return std::nullopt;
        out.push_back(found->second);
    }
    return out;
}

rtu::Request EnterSettingsRequest(std::uint8_t station) {
    // Writes the row's min, the only value its 1..1 range allows.
    const Parameter& enter = *FindRow("device.enter_settings");
    return rtu::WriteSingleRequest(station, enter.address, static_cast<std::uint16_t>(enter.min));
}

std::optional<rtu::Request> WriteRequest(std::uint8_t station, const Parameter& p,
                                         std::span<const std::uint16_t> words) {
    // Words that do not match the row's register count give no request; this includes the empty
    // words of a refused ParseValue.
    if (!p.writable || words.size() != p.registerCount) return std::nullopt;
    // One word goes as a single-register write; the two words of a rate go as one
    // multiple-register write.
    if (words.size() == 1) return rtu::WriteSingleRequest(station, p.address, words[0]);
    return rtu::WriteMultipleRequest(station, p.address, words);
}

}  // namespace qm571::params
