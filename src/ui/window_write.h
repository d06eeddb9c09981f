// What became of the window's writes, by parameter, for whoever keeps a
// record of them (the change journal, the unit sheet's pending values, the
// log's line in words).
//
// A write of a request button carries its rows and values from the moment it
// is built (Send::written), so its fate is known by parameter, never guessed
// back from the frame: registers 10..12 hold a channel's stop bits and an
// auto-send setting alike, and only the row says which was meant.
//
// A write's fate is settled once:
//   Echoed      the device echoed it (rtu::CheckReply found its answer whole
//               and right): the value is pending in the unit until it is
//               switched off and on;
//   Refused     the device answered it with a Modbus exception;
//   Unanswered  neither came before the window sent its next request, or the
//               port was closed, lost or lent to the unit sheet, or the
//               window closed.
// A reply that is neither (a garbled echo, another station's answer) settles
// nothing: the write goes on waiting.
//
// The hook reports the writes of the parameter groups' buttons, each row on
// its own ("ALL SET" is three records, one per channel), the window's own
// rows too (row->listed is false for them: the auto-send settings). The
// enter-settings write of "进入设置" and of the waiting enter is no setting
// and is not reported.
//
// Pure values and a small state holder: no Qt.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "protocol/parameters.h"
#include "protocol/rtu.h"
#include "ui/window_requests.h"

namespace qm571 {

enum class WriteFate { Echoed, Refused, Unanswered };

// One row's write and its fate, as a WindowWriteObserver hears of it.
struct WindowWrite {
    int port = 0;                            // the window's port number (COMn)
    const params::Parameter* row = nullptr;  // row->name is the profile's name, e.g. master1.parity
    params::Words words;                     // the value, as it went to the row's registers
    WriteFate fate = WriteFate::Unanswered;
    std::uint8_t exceptionCode = 0;  // with Refused
    // The value in the profile's words ("odd", "9600", "-5"), as a profile
    // file and qm571ctl write it.
    std::string value() const;
    bool operator==(const WindowWrite&) const = default;
};

// Told, on the window's thread, of every write's fate as soon as it is
// settled. Register one with frmMain::addWriteObserver; it must outlive the
// window or be removed before it goes.
class WindowWriteObserver {
public:
    virtual ~WindowWriteObserver() = default;
    virtual void windowWrote(const WindowWrite& write) = 0;
};

// One write of the window with its fate settled: all its rows together.
struct SettledWrite {
    int port = 0;
    std::vector<WrittenValue> written;
    WriteFate fate = WriteFate::Unanswered;
    std::uint8_t exceptionCode = 0;
    // One record per row, in the order written.
    std::vector<WindowWrite> records() const;
    bool operator==(const SettledWrite&) const = default;
};

// The one write of the window waiting for its answer. Each call returns the
// write it settles, if any.
class WindowWriteWait {
public:
    // A request went out on `port`: the write waiting before is unanswered;
    // `written` non-empty makes `request` the write now waiting.
    std::optional<SettledWrite> sent(int port, const rtu::Request& request,
                                     std::vector<WrittenValue> written);
    // A reply (its CRC checked) came in: the waiting write's echo or
    // exception settles it; any other reply leaves it waiting.
    std::optional<SettledWrite> replied(std::span<const std::uint8_t> reply);
    // The port was closed, lost or lent, or the window closed: the waiting
    // write is unanswered.
    std::optional<SettledWrite> ended();
    bool waiting() const { return waiting_.has_value(); }

private:
    struct Waiting {
        int port = 0;
        rtu::Request request;
        std::vector<WrittenValue> written;
    };
    std::optional<SettledWrite> settle(WriteFate fate, std::uint8_t code);
    std::optional<Waiting> waiting_;
};

}  // namespace qm571
