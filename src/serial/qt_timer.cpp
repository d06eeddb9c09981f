#include "serial/qt_timer.h"

#include <QTimer>

namespace qm571 {

QtTimer::QtTimer() : timer_(std::make_unique<QTimer>()) {
    timer_->setTimerType(Qt::PreciseTimer);
    QObject::connect(timer_.get(), &QTimer::timeout, [this] { Tick.raise(); });
}

QtTimer::~QtTimer() = default;

void QtTimer::setInterval(int ms) {
    interval_ = ms;
    timer_->setInterval(ms);
    // An interval of 0 holds the timer like a window timer does; otherwise a
    // change restarts the count of an enabled timer.
    if (enabled_ && ms > 0) timer_->start();
    if (ms <= 0) timer_->stop();
}

int QtTimer::interval() const {
    return interval_;
}

void QtTimer::setEnabled(bool on) {
    if (on == enabled_) return;
    enabled_ = on;
    if (on && interval_ > 0)
        timer_->start();
    else
        timer_->stop();
}

bool QtTimer::isEnabled() const {
    return enabled_;
}

}  // namespace qm571
