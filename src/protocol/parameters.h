// The device's registers by meaning: one table that says where each
// parameter lives (its address is a field: one register may carry two
// meanings), how its registers encode it, which values a user may set and
// how a held value is shown. The command line, the profile files, the unit
// sheet and the window's request buttons (window_requests.h) all work from it.
//
// Names are "section.key": sections slave, master1, master2 (the three
// channels) and device. Values are taken and shown in the device's own units,
// so a number is the register's number (idle_timeout -5 is -5 steps of 10 ms).
// List parameters store a list position; each position has one name that is
// shown and written, and a few more that are accepted on input (the window's
// own captions among them), all compared without regard to ASCII case:
//   stop_bits    1 ("1.0"), 1.5, 2 ("2.0")
//   parity       none, odd, even
//   byte_length  8 ("8b"), 9 ("9b")
//   mode         send-while-receiving ("边收边发", "Stream"),
//                send-after-receiving ("收完再发", "Buffer")
// A baud rate is any entry of the window's baud list except 57600: the window
// never sends 57600 (its list turns that choice into 38400), so neither do
// we. Reads show whatever the device holds, 57600 and rates off the list
// included. Read-only extras (temperatures, hardware ID) can be read but never
// set.
//
// Two addresses carry two meanings each: register 0 is the enter-settings
// write and the temperature read, and registers 10..12 are the stop bits of
// the three channels and the hidden auto-send on/off, interval and protocol.
// The device does nothing to keep those uses apart. The table has a row for
// every meaning; the rows that only the window uses (the enter-settings
// write and the auto-send settings) are not listed by AllParameters, so
// qm571ctl, the profiles and the unit sheet neither show nor accept them.
//
// Pure functions, no state; every parse is safe on arbitrary text.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/rtu.h"

namespace qm571::params {

// Register contents of one parameter, in register order (a baud rate: high
// half, then low half).
using Words = std::vector<std::uint16_t>;

enum class Encoding {
    List,         // one register holding a position in the parameter's list
    Unsigned16,   // gap time, hardware ID
    Signed16,     // idle timeout
    Temperature,  // signed 16-bit tenths of a degree; kTemperatureError when the sensor failed
    Baud,         // two registers, unsigned 32-bit, high half first
};

// What a row sets or reads, whatever its channel: the unit sheet captions and
// lists each parameter by it.
enum class Meaning {
    Baud,
    StopBits,
    Parity,
    ByteLength,
    GapTime,
    WorkMode,
    IdleTimeout,
    HardwareId,
    Temperature,
    ModuleTemperature,
    EnterSettings,
    AutoSend,
    AutoSendInterval,
    AutoSendProtocol,
};

struct ListItem {
    std::string_view name;                      // shown, written to profiles
    std::span<const std::string_view> aliases;  // also accepted on input
};

struct Parameter {
    std::string_view name;            // "master1.gap_time"
    std::string_view section;         // "master1"
    std::string_view key;             // "gap_time"
    int channel = -1;                 // 0 slave, 1 master1, 2 master2; -1 for device
    std::uint16_t address = 0;        // first register
    std::uint16_t registerCount = 1;  // 2 for a baud rate
    Encoding encoding = Encoding::Unsigned16;
    std::int64_t min = 0, max = 0;      // accepted numbers (Unsigned16, Signed16)
    std::span<const ListItem> items{};  // List: the entry at each position
    std::string_view unit;              // "bit/s", "byte times", "10 ms", ... or ""
    bool writable = true;
    bool listed = true;  // false: a row only the window uses (see above)
    Meaning meaning = Meaning::HardwareId;
};

// Every listed parameter, settable ones first in profile order (slave,
// master1, master2, device), then the read-only extras.
std::span<const Parameter> AllParameters();

// Every row of the table: the listed parameters, then the window's own rows.
std::span<const Parameter> AllRows();
// A row by its exact name, listed or not; nullptr when there is none.
const Parameter* FindRow(std::string_view name);
// The row of `key` ("baud", "stop_bits", ...) for channel ch (0 slave, 1
// master1, 2 master2); nullptr when there is none.
const Parameter* ChannelRow(std::string_view key, int ch);

// Sections in profile order.
std::span<const std::string_view> Sections();

// By "section.key" (ASCII case ignored); nullptr when there is none.
const Parameter* FindParameter(std::string_view name);
// The hardware id's row (device.hardware_id): read, never written, to tell
// one unit from another.
const Parameter& HardwareIdParameter();
// By section and key (ASCII case ignored); nullptr when there is none.
const Parameter* FindParameter(std::string_view section, std::string_view key);
// "unknown parameter "x"; known: slave.baud, slave.stop_bits, ..."
std::string UnknownParameterMessage(std::string_view name);

// Accepted values in words, for messages: "none, odd, even", "0..65535",
// "1200, 2400, 4800, 9600, 19200, 38400, 43000, 56000, 115200, ...".
std::string AcceptedValuesText(const Parameter& p);

// A user's value text (spaces and tabs around it ignored) as register words.
// Numbers are decimal integers with an optional sign, nothing else ("1e3",
// "2.5" and "0x10" are refused). On failure `error` is one line naming the
// parameter and listing what is accepted, e.g.
//   slave.parity: "foo" is not accepted; use one of none, odd, even
// and `words` is empty.
// What is wrong with a refused value, for a front end that words it in its
// own language.
enum class ValueProblem {
    None,
    ReadOnly,
    NoValue,
    NotAccepted,
    NotWholeNumber,
    Never57600,
    OutOfRange
};
struct ParsedValue {
    Words words;
    std::string error;
    ValueProblem problem = ValueProblem::None;
    bool ok() const { return error.empty(); }
};
ParsedValue ParseValue(const Parameter& p, std::string_view text);

// A held value for people. `value` is the canonical text for a value `set`
// accepts ("9600", "1.5", "none", "-5"); for a list position the list lacks
// it is "position N"; `number` is the decoded register value (list position,
// signed or unsigned number, baud rate) for scripts; `note` explains a value
// that is no ordinary setting ("sensor error", "not in the window's baud
// list", ...) and is empty otherwise.
struct Display {
    std::string value;
    std::string unit;
    std::int64_t number = 0;
    std::string note;
};
// `words` must hold p.registerCount words; fewer give value "?" and a note.
Display FormatValue(const Parameter& p, std::span<const std::uint16_t> words);

// A held value for people, in its unit, without the note: "9600 bit/s",
// "1 byte time", "25.3 °C" (a unit of a fraction is scaled), "100 ms (10 ×
// 10 ms)" (a unit that is a step of a whole number says how many), "none",
// "position 5". A negative count of steps has no meaning in the device's
// documentation and says so; a failed sensor's register shows as its number.
std::string InUnit(const Parameter& p, const Display& d);

// Why a held value could not be written back as it is.
enum class NotWritable {
    ReadOnly,        // a read-only parameter
    NotRead,         // fewer or more words than the parameter's registers
    NeverSent57600,  // the window never sends 57600 (its list turns it into 38400)
    BaudOffList,     // a baud rate off the window's list
    NoListPosition,  // a list position the list lacks
};
// Why `words` could not be written back to `p`, or std::nullopt when they can.
std::optional<NotWritable> WhyNotWritable(const Parameter& p, std::span<const std::uint16_t> words);
// The reason in English, as profile files comment it and qm571ctl says it:
// one line, without the parameter's name, e.g. "the window never sends 57600
// (it turns that choice into 38400)"; `words` give the value it names.
std::string NotWritableText(NotWritable why, const Parameter& p,
                            std::span<const std::uint16_t> words);

// Reading: the function-03 requests that cover `wanted` with as few requests
// as practical. A request runs across registers the device is known to
// answer (those of the table, and 1..4, which the port search's probe reads
// with register 0), never across others: the device answers a read that
// touches a register it lacks with exception 02. Every parameter of the table
// at once takes 7 requests. Duplicates and nullptr in `wanted` are harmless.
std::vector<rtu::Request> ReadRequests(std::uint8_t station,
                                       std::span<const Parameter* const> wanted);

// Registers gathered from read answers, by address.
using RegisterValues = std::map<std::uint16_t, std::uint16_t>;
// Adds the words of a checked 03 answer to `into`.
void Collect(const rtu::Request& request, const rtu::Reply& reply, RegisterValues& into);
// The words of `p` from `values`; std::nullopt when one of its registers is missing.
std::optional<Words> WordsOf(const Parameter& p, const RegisterValues& values);

// The enter-settings request: 1 written to the row device.enter_settings
// (register 0) with function 06. The device takes settings only when this
// arrives within two seconds of power-up; the window, qm571ctl and the batch
// all send this one.
rtu::Request EnterSettingsRequest(std::uint8_t station);

// Writing: the one request that writes `words` (from ParseValue) to `p`:
// function 06 for a one-register parameter, function 10 for a baud rate's
// register pair. std::nullopt when p is read-only or words has the wrong size.
std::optional<rtu::Request> WriteRequest(std::uint8_t station, const Parameter& p,
                                         std::span<const std::uint16_t> words);

}  // namespace qm571::params
