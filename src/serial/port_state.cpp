/*
 * Gives each port state a display name and enforces the move table, so a holder's state only ever
 * changes along an allowed move. Allowed depends only on its two arguments. moveTo asks it first
 * and changes state_ only when it agrees; otherwise it logs the attempted move and leaves the
 * state as it was. open() counts every state except Closed and Connecting as holding an open port,
 * including Lent, Searching and Lost.
 */
#include "serial/port_state.h"

#include <QLoggingCategory>

#include "serial/serial_log.h"

namespace qm571 {

std::string_view PortStateName(PortState s) {
    switch (s) {
        case PortState::Closed:
            return "closed";
        case PortState::Connecting:
            return "connecting";
        case PortState::Open:
            return "open";
        case PortState::Lent:
            return "lent";
        case PortState::WaitingForUnit:
            return "waiting for a unit";
        case PortState::Searching:
            return "searching";
        case PortState::Lost:
            return "lost";
    }
    // Reached only by a PortState value outside the enumerators, since every named state returns
    // inside the switch.
    return "?";
}

bool PortStateHolder::Allowed(PortState from, PortState to) {
    using S = PortState;
    switch (from) {
        case S::Closed:
            return to == S::Connecting || to == S::Open || to == S::Searching;
        case S::Connecting:
            return to == S::Open || to == S::Closed;
        case S::Open:
            return to == S::Closed || to == S::Lost || to == S::Lent || to == S::WaitingForUnit;
        case S::Lent:
            return to == S::Open;
        case S::WaitingForUnit:
            return to == S::Open || to == S::Closed || to == S::Lost;
        case S::Searching:
            return to == S::Closed;
        case S::Lost:
            return to == S::Closed;
    }
    // A value outside the enumerators is refused like any move missing from the table.
    return false;
}

bool PortStateHolder::open() const {
    return state_ != PortState::Closed && state_ != PortState::Connecting;
}

bool PortStateHolder::moveTo(PortState to) {
    if (!Allowed(state_, to)) {
        // Every name is a string literal, so data() points at a null-terminated string that the
        // log stream can print.
        qCWarning(lcSerial).noquote()
            << "port state: refused to go from" << PortStateName(state_).data() << "to"
            << PortStateName(to).data();
        return false;
    }
    state_ = to;
    return true;
}

}  // namespace qm571
