// Many links served on one thread, each by code that waits blocking.
//
// Every wait of a link (for input, for its output to leave, for a connection,
// a TLS handshake, a Telnet negotiation or a server's acknowledgement, a
// pause before trying again) goes through Wait below. Off a fiber, Wait is
// the device's own blocking wait: qm571ctl's single-port commands and the
// unit sheet's run wait exactly as they always did. On a fiber of a
// Scheduler, Wait gives the thread back to the scheduler instead, which runs
// Qt's event loop (the sockets' and serial ports' notifiers fill their
// buffers) until an event or the earliest deadline of its fibers, and resumes
// each fiber whose wait is over. So the fleet audit runs the very master and
// unit operations `get` runs, a connection per fiber, all on one thread: a
// silent unit's wait costs a suspended fiber, not a thread.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>

namespace qm571 {

namespace cooperative {

// Waits at most `ms` milliseconds (negative: without a bound) until `ready`
// says so. On a fiber: yields until `ready` or the deadline, and returns
// `ready()`. Elsewhere: returns `block(ms)`, the blocking wait this stands
// for (`ready` is not asked).
bool Wait(int ms, const std::function<bool()>& ready, const std::function<bool(int)>& block);

// True on a fiber of a running Scheduler.
bool OnFiber();

// Fibers on the calling thread, run to their end by run().
class Scheduler {
public:
    // Each fiber's stack: mapped, not committed; only what a fiber touches
    // takes memory.
    explicit Scheduler(std::size_t stackBytes = kDefaultStackBytes);
    ~Scheduler();
    Scheduler(const Scheduler&) = delete;
    Scheduler& operator=(const Scheduler&) = delete;

    // A fiber that runs `body` once run() starts.
    void spawn(std::function<void()> body);
    // Runs every fiber to its end. `between`, when set, is called outside
    // every fiber after each round in which fibers ran. An exception that
    // leaves a fiber's body is thrown from here once every fiber has ended.
    void run(const std::function<void()>& between = {});

    static constexpr std::size_t kDefaultStackBytes = 512 * 1024;

    struct Impl;  // the fibers and the switching, in cooperative.cpp

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace cooperative

}  // namespace qm571
