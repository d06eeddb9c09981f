// Virtual time for tests: a millisecond counter and timers that fire only
// when the test advances the clock. Nothing sleeps.
#pragma once

#include <QObject>
#include <QPointer>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include "serial/clock.h"
#include "serial/timer.h"

namespace qm571 {

class FakeScheduler;

class FakeTimer final : public ITimer {
public:
    explicit FakeTimer(FakeScheduler& s) : sched_(s) {}
    ~FakeTimer() override;
    void setInterval(int ms) override;
    int interval() const override { return interval_; }
    void setEnabled(bool on) override;
    bool isEnabled() const override { return enabled_; }

    // Raise one tick now, whatever the state (as if the toolkit delivered it).
    void fire() { Tick.raise(); }

private:
    friend class FakeScheduler;
    void arm();
    FakeScheduler& sched_;
    int interval_ = 0;
    bool enabled_ = false;
    std::uint64_t due_ = 0;
    std::uint64_t armSeq_ = 0;
};

class FakeScheduler {
public:
    // start: the first value of the 32-bit counter (to test its wrap).
    explicit FakeScheduler(std::uint32_t start = 1000) : now_(start) {}

    std::uint32_t now() const { return static_cast<std::uint32_t>(now_); }
    TickFn tickFn() {
        return [this] { return now(); };
    }
    std::unique_ptr<FakeTimer> makeTimer() { return std::make_unique<FakeTimer>(*this); }

    // Moves time forward by ms, firing every enabled timer whose count runs
    // out on the way, in time order (equal times in the order they were armed).
    void advance(std::uint32_t ms);
    // Advances to the next timer expiry (at most maxMs); false when none is due.
    bool runNext(std::uint32_t maxMs = 60000);
    // Timers that are enabled with an interval, i.e. that will fire.
    int armedTimers() const;

    // Zero-time work handed to the event loop, as QTimer::singleShot(0,
    // context, fn) hands it: it runs at the current moment, after the tick
    // that posted it and before any later tick, in the order posted, and is
    // dropped if `context` is destroyed first (a null context never is).
    void post(QObject* context, std::function<void()> fn);
    // Runs everything posted so far, and what that posts; true if anything ran.
    bool runPosted();

private:
    friend class FakeTimer;
    FakeTimer* nextDue(std::uint64_t limit) const;
    std::uint64_t now_;
    std::uint64_t seq_ = 0;
    std::vector<FakeTimer*> timers_;
    struct Posted {
        bool guarded;
        QPointer<QObject> context;
        std::function<void()> fn;
    };
    std::deque<Posted> posted_;
};

}  // namespace qm571
