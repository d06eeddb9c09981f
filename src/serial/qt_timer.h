#pragma once

#include <memory>

#include "serial/timer.h"

class QTimer;

namespace qm571 {

// ITimer on a precise QTimer (no coarse-timer slack: the device timing rests
// on these intervals). Ticks arrive through the Qt event loop.
class QtTimer final : public ITimer {
public:
    QtTimer();
    ~QtTimer() override;

    void setInterval(int ms) override;
    int interval() const override;
    void setEnabled(bool on) override;
    bool isEnabled() const override;

private:
    std::unique_ptr<QTimer> timer_;
    int interval_ = 0;
    bool enabled_ = false;
};

}  // namespace qm571
