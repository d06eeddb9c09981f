// Who has a port and how, as one value: the port object's (cComm) state,
// which the window and the port search read instead of keeping flags of
// their own. Every change goes through PortStateHolder::moveTo, which takes
// only the moves below and refuses any other (the state then stays as it
// was, and the refusal is logged: it is a bug of the caller).
//
//   Closed         -> Connecting (a device server's port begins to connect)
//                     Open       (a port opened at once)
//                     Searching  (the port search opened a port to probe)
//   Connecting     -> Open, Closed (connected; failed or abandoned)
//   Open           -> Closed, Lost,
//                     Lent            (the unit sheet's run has the link),
//                     WaitingForUnit  (the window repeats "进入设置")
//   Lent           -> Open  (handed back; never closed while away)
//   WaitingForUnit -> Open, Closed, Lost
//   Searching      -> Closed (the search closes its probe's port)
//   Lost           -> Closed (its owner closes it)
//
// Pure: no Qt objects, no I/O.
#pragma once

#include <string_view>

namespace qm571 {

enum class PortState { Closed, Connecting, Open, Lent, WaitingForUnit, Searching, Lost };

std::string_view PortStateName(PortState s);

class PortStateHolder {
public:
    // True when the move from `from` to `to` is one of the table's.
    static bool Allowed(PortState from, PortState to);

    PortState state() const { return state_; }
    bool is(PortState s) const { return state_ == s; }
    // True when the port is open, whoever uses it (the owner, a run of the
    // sheet, the search) or a lost one its owner has not closed yet.
    bool open() const;
    // Moves to `to` when the table allows it; false (and no change) otherwise.
    bool moveTo(PortState to);

private:
    PortState state_ = PortState::Closed;
};

}  // namespace qm571
