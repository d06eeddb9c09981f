/*
 * Drives virtual time: timers join their scheduler's list when first armed and leave it when
 * destroyed, and advance() repeatedly picks the earliest due timer, sets the clock to its due
 * time, re-arms it one interval later and raises its tick, running posted work before the first
 * tick and after each one.
 */
#include "fake_time.h"

#include <algorithm>

using namespace qm571;

namespace qm571 {

// Removal keeps the scheduler from reaching a destroyed timer.
FakeTimer::~FakeTimer() {
    std::erase(sched_.timers_, this);
}

void FakeTimer::arm() {
    if (std::find(sched_.timers_.begin(), sched_.timers_.end(), this) == sched_.timers_.end())
        sched_.timers_.push_back(this);
    // Arming counts from the current time, e.g. now 1000 with interval 250 gives due 1250; a fresh
    // armSeq_ orders timers due at the same moment by when they were armed.
    due_ = sched_.now_ + static_cast<std::uint64_t>(interval_);
    armSeq_ = ++sched_.seq_;
}

void FakeTimer::setInterval(int ms) {
    interval_ = ms;
    if (enabled_ && ms > 0) arm();
}

void FakeTimer::setEnabled(bool on) {
    if (on == enabled_) return;
    enabled_ = on;
    if (on && interval_ > 0) arm();
}

FakeTimer* FakeScheduler::nextDue(std::uint64_t limit) const {
    FakeTimer* best = nullptr;
    for (FakeTimer* t : timers_) {
        if (!t->enabled_ || t->interval_ <= 0 || t->due_ > limit) continue;
        if (!best || t->due_ < best->due_ || (t->due_ == best->due_ && t->armSeq_ < best->armSeq_))
            best = t;
    }
    return best;
}

void FakeScheduler::advance(std::uint32_t ms) {
    const std::uint64_t target = now_ + ms;
    runPosted();
    while (FakeTimer* t = nextDue(target)) {
        now_ = t->due_;
        // Re-arming before raising lets the handler disable or re-time the timer; with interval
        // 100 and advance(250) from 1000, it fires at 1100 and 1200 and the clock ends at 1250.
        t->due_ += static_cast<std::uint64_t>(t->interval_);  // periodic, like a window timer
        t->armSeq_ = ++seq_;
        t->Tick.raise();
        runPosted();
    }
    now_ = target;
}

void FakeScheduler::post(QObject* context, std::function<void()> fn) {
    posted_.push_back({context != nullptr, context, std::move(fn)});
}

bool FakeScheduler::runPosted() {
    bool ran = false;
    while (!posted_.empty()) {
        Posted p = std::move(posted_.front());
        posted_.pop_front();
        // Guarded work whose context is gone is dropped without counting as run; unguarded work
        // always runs.
        if (p.guarded && p.context.isNull()) continue;
        ran = true;
        p.fn();
    }
    return ran;
}

bool FakeScheduler::runNext(std::uint32_t maxMs) {
    if (runPosted()) return true;
    FakeTimer* t = nextDue(now_ + maxMs);
    if (!t) return false;
    advance(static_cast<std::uint32_t>(t->due_ - now_));
    return true;
}

int FakeScheduler::armedTimers() const {
    return static_cast<int>(std::count_if(timers_.begin(), timers_.end(), [](const FakeTimer* t) {
        return t->enabled_ && t->interval_ > 0;
    }));
}

}  // namespace qm571
