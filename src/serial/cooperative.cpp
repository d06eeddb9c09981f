#include "serial/cooperative.h"

#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>
#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <exception>
#include <new>
#include <thread>
#include <utility>
#include <vector>

// The sanitizers must be told of every switch between stacks: AddressSanitizer
// to know which stack is live (else it takes a fiber's frames for a
// corruption), ThreadSanitizer to keep each fiber's own history.
#if defined(__SANITIZE_ADDRESS__)
#define QM571_ASAN_FIBERS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QM571_ASAN_FIBERS 1
#endif
#endif
#if defined(__SANITIZE_THREAD__)
#define QM571_TSAN_FIBERS 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define QM571_TSAN_FIBERS 1
#endif
#endif

#ifdef QM571_ASAN_FIBERS
extern "C" {
void __sanitizer_start_switch_fiber(void** fake_stack_save, const void* bottom, size_t size);
void __sanitizer_finish_switch_fiber(void* fake_stack_save, const void** bottom_old,
                                     size_t* size_old);
}
#endif
#ifdef QM571_TSAN_FIBERS
extern "C" {
void* __tsan_get_current_fiber(void);
void* __tsan_create_fiber(unsigned flags);
void __tsan_destroy_fiber(void* fiber);
void __tsan_switch_to_fiber(void* fiber, unsigned flags);
}
#endif

namespace qm571 {

namespace cooperative {

namespace {

using Clock = std::chrono::steady_clock;

// A wait with nothing else due still looks up this often, so that a stop
// asked from a signal handler is seen.
constexpr auto kLongestSleep = std::chrono::milliseconds(100);

struct Fiber {
    std::function<void()> body;
    ucontext_t context{};
    void* stack = nullptr;  // the mapping, guard page first
    std::size_t mapped = 0;
    bool started = false;
    bool done = false;
    // While suspended: what it waits for, and until when.
    const std::function<bool()>* ready = nullptr;
    bool unbounded = false;
    Clock::time_point deadline{};
#ifdef QM571_ASAN_FIBERS
    void* fakeStack = nullptr;
#endif
#ifdef QM571_TSAN_FIBERS
    void* tsan = nullptr;
#endif
};

}  // namespace

struct Scheduler::Impl {
    std::size_t stackBytes;
    std::vector<std::unique_ptr<Fiber>> fibers;
    ucontext_t home{};
    std::exception_ptr failure;
#ifdef QM571_ASAN_FIBERS
    void* homeFakeStack = nullptr;
    const void* homeBottom = nullptr;
    std::size_t homeSize = 0;
#endif
#ifdef QM571_TSAN_FIBERS
    void* homeTsan = nullptr;
#endif

    void resume(Fiber& f);
    void suspend(Fiber& f, bool ending);
    static void Start();
    bool runnable(const Fiber& f, Clock::time_point now) const {
        return !f.started || (!f.unbounded && now >= f.deadline) || (f.ready && (*f.ready)());
    }
    void sleep();
};

namespace {

thread_local Scheduler::Impl* tScheduler = nullptr;
thread_local Fiber* tFiber = nullptr;

}  // namespace

bool OnFiber() {
    return tFiber != nullptr;
}

bool Wait(int ms, const std::function<bool()>& ready, const std::function<bool(int)>& block) {
    Fiber* f = tFiber;
    if (!f) return block(ms);
    if (ready()) return true;
    if (ms == 0) return false;
    f->ready = &ready;
    f->unbounded = ms < 0;
    f->deadline = Clock::now() + std::chrono::milliseconds(std::max(ms, 0));
    tScheduler->suspend(*f, false);
    f->ready = nullptr;
    return ready();
}

void Scheduler::Impl::Start() {
    Fiber& f = *tFiber;
    Impl& self = *tScheduler;
#ifdef QM571_ASAN_FIBERS
    __sanitizer_finish_switch_fiber(nullptr, &self.homeBottom, &self.homeSize);
#endif
    try {
        f.body();
    } catch (...) {
        if (!self.failure) self.failure = std::current_exception();
    }
    f.body = nullptr;
    f.done = true;
    self.suspend(f, true);
}

void Scheduler::Impl::resume(Fiber& f) {
    tFiber = &f;
    tScheduler = this;
#ifdef QM571_TSAN_FIBERS
    __tsan_switch_to_fiber(f.tsan, 0);
#endif
#ifdef QM571_ASAN_FIBERS
    __sanitizer_start_switch_fiber(&homeFakeStack, static_cast<char*>(f.stack) + getpagesize(),
                                   f.mapped - static_cast<std::size_t>(getpagesize()));
#endif
    f.started = true;
    swapcontext(&home, &f.context);
#ifdef QM571_ASAN_FIBERS
    __sanitizer_finish_switch_fiber(homeFakeStack, nullptr, nullptr);
#endif
    tFiber = nullptr;
}

void Scheduler::Impl::suspend(Fiber& f, bool ending) {
#ifdef QM571_TSAN_FIBERS
    __tsan_switch_to_fiber(homeTsan, 0);
#endif
#ifdef QM571_ASAN_FIBERS
    // An ending fiber leaves no fake stack behind.
    __sanitizer_start_switch_fiber(ending ? nullptr : &f.fakeStack, homeBottom, homeSize);
#else
    (void)ending;
#endif
    swapcontext(&f.context, &home);
#ifdef QM571_ASAN_FIBERS
    __sanitizer_finish_switch_fiber(f.fakeStack, &homeBottom, &homeSize);
#endif
}

// Waits for an event of Qt's (a socket's or a serial port's notifier, a
// posted call) or the earliest deadline of a waiting fiber, whichever comes
// first.
void Scheduler::Impl::sleep() {
    auto until = Clock::now() + kLongestSleep;
    for (const auto& f : fibers)
        if (!f->done && !f->unbounded) until = std::min(until, f->deadline);
    const auto left = until - Clock::now();
    if (left <= Clock::duration::zero()) {
        if (QAbstractEventDispatcher::instance())
            QCoreApplication::processEvents(QEventLoop::AllEvents);
        return;
    }
    if (!QAbstractEventDispatcher::instance()) {
        // No event loop here: nothing but time can end a wait.
        std::this_thread::sleep_until(until);
        return;
    }
    // Rounded up: a fiber is never woken before its deadline.
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    QTimer wake;
    wake.setSingleShot(true);
    wake.setTimerType(Qt::PreciseTimer);
    wake.start(static_cast<int>(ms));
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

Scheduler::Scheduler(std::size_t stackBytes) : impl_(std::make_unique<Impl>()) {
    impl_->stackBytes = stackBytes;
}

Scheduler::~Scheduler() {
    for (const auto& f : impl_->fibers) {
        if (f->stack) ::munmap(f->stack, f->mapped);
#ifdef QM571_TSAN_FIBERS
        if (f->tsan) __tsan_destroy_fiber(f->tsan);
#endif
    }
}

void Scheduler::spawn(std::function<void()> body) {
    auto f = std::make_unique<Fiber>();
    f->body = std::move(body);
    const auto page = static_cast<std::size_t>(getpagesize());
    f->mapped = (impl_->stackBytes + page - 1) / page * page + page;
    f->stack = ::mmap(nullptr, f->mapped, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
    if (f->stack == MAP_FAILED) {
        f->stack = nullptr;
        throw std::bad_alloc();
    }
    // The lowest page stays unmapped to the fiber: an overflow faults there
    // rather than writing into another fiber's stack.
    ::mprotect(f->stack, page, PROT_NONE);
    ::getcontext(&f->context);
    f->context.uc_stack.ss_sp = static_cast<char*>(f->stack) + page;
    f->context.uc_stack.ss_size = f->mapped - page;
    f->context.uc_link = nullptr;
    ::makecontext(&f->context, &Impl::Start, 0);
#ifdef QM571_TSAN_FIBERS
    f->tsan = __tsan_create_fiber(0);
#endif
    impl_->fibers.push_back(std::move(f));
}

void Scheduler::run(const std::function<void()>& between) {
    Impl& s = *impl_;
    Scheduler::Impl* const outer = tScheduler;
#ifdef QM571_TSAN_FIBERS
    s.homeTsan = __tsan_get_current_fiber();
#endif
    while (true) {
        // Round after round while fibers can go on: one fiber's step may
        // end another's wait (a line closed, a unit recorded).
        bool ran = true;
        while (ran) {
            ran = false;
            const auto now = Clock::now();
            for (const auto& f : s.fibers) {
                if (f->done || !s.runnable(*f, now)) continue;
                s.resume(*f);
                ran = true;
            }
            if (ran && between) between();
        }
        if (std::all_of(s.fibers.begin(), s.fibers.end(), [](const auto& f) { return f->done; }))
            break;
        s.sleep();
    }
    tScheduler = outer;
    // The stacks go now: a scheduler may be run again with new fibers.
    for (const auto& f : s.fibers) {
        ::munmap(f->stack, f->mapped);
        f->stack = nullptr;
#ifdef QM571_TSAN_FIBERS
        __tsan_destroy_fiber(f->tsan);
        f->tsan = nullptr;
#endif
    }
    s.fibers.clear();
    if (s.failure) std::rethrow_exception(std::exchange(s.failure, nullptr));
}

}  // namespace cooperative

}  // namespace qm571
