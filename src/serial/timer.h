// A window timer as the rest of the system sees it: an interval, an enabled
// flag and a tick that several subscribers may receive, in the order they
// subscribed. Production timers sit on QTimer (qt_timer.h); tests tick a fake.
#pragma once

#include "serial/event.h"

namespace qm571 {

class ITimer {
public:
    virtual ~ITimer() = default;

    virtual void setInterval(int ms) = 0;
    virtual int interval() const = 0;
    // Enabling an enabled timer leaves its running count alone; to restart
    // the count, disable it first.
    virtual void setEnabled(bool on) = 0;
    virtual bool isEnabled() const = 0;

    void start() { setEnabled(true); }
    void stop() { setEnabled(false); }

    Event<> Tick;
};

}  // namespace qm571
