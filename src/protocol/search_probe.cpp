/*
 * Supplies the search's list of baud rates and turns a probe's length and rate into how long to
 * wait for an answer.
 */
#include "protocol/search_probe.h"

#include <cmath>

#include "protocol/codec.h"

namespace qm571::search {

namespace {

constexpr char kBaudListText[] = "300,600,1200,2400,4800,9600,19200,38400,56000,57600,115200";

}  // namespace

std::vector<std::int32_t> SearchBaudList() {
    // If the list text fails to parse, the search gets an empty rate list.
    return initArr_Long(kBaudListText).value_or(std::vector<std::int32_t>{});
}

int ProbeWaitMs(std::size_t probeBytes, std::int32_t rate) {
    // For example, 8 bytes at 9600 is 37.5 ms, rounded to 38, then raised to 100; a rate of 0 also
    // gives 100.
    const double ms = rate > 0 ? static_cast<double>(probeBytes) * 10.0 / rate * 4.5 * 1000.0 : 0.0;
    long wait = std::lrint(ms);  // default rounding mode: half to even
    if (wait < 100) wait = 100;
    return static_cast<int>(wait);
}

}  // namespace qm571::search
