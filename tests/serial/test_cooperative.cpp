// The fibers every wait of a link may run on: off a fiber a wait is the
// blocking call it stands for; on one, it yields until its condition holds,
// and the others run meanwhile.
#include "serial/cooperative.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

using namespace qm571;

TEST(Cooperative, OffAFiberAWaitIsTheBlockingCall) {
    EXPECT_FALSE(cooperative::OnFiber());
    int asked = 0, blockedFor = -2;
    const bool got = cooperative::Wait(
        250, [&] { return ++asked > 0; },
        [&](int ms) {
            blockedFor = ms;
            return false;
        });
    EXPECT_FALSE(got);
    EXPECT_EQ(blockedFor, 250);
    EXPECT_EQ(asked, 0);
}

// Two fibers hand a turn to each other through their waits: each step
// can only happen when the other fiber has run in between. A wait that
// blocked (or a scheduler that ran one fiber to its end) would record
// the blocking call or never finish the turns.
TEST(Cooperative, FibersTakeTurnsAtTheirWaits) {
    int turn = 0;
    std::string steps;
    bool blocked = false;
    const auto player = [&](char name, int mine) {
        return [&, name, mine] {
            EXPECT_TRUE(cooperative::OnFiber());
            for (int round = 0; round < 3; ++round) {
                const std::function<bool()> myTurn = [&] { return turn % 2 == mine; };
                cooperative::Wait(-1, myTurn, [&](int) {
                    blocked = true;
                    return false;
                });
                steps += name;
                ++turn;
            }
        };
    };
    cooperative::Scheduler scheduler(64 * 1024);
    scheduler.spawn(player('b', 1));
    scheduler.spawn(player('a', 0));
    int rounds = 0;
    scheduler.run([&] { ++rounds; });
    EXPECT_FALSE(blocked);
    EXPECT_EQ(steps, "ababab");
    EXPECT_GT(rounds, 0);
    EXPECT_FALSE(cooperative::OnFiber());
}

// A fiber's exception ends nobody else's work and comes out of run().
TEST(Cooperative, AFibersExceptionComesOutOfRunAfterTheOthersEnd) {
    cooperative::Scheduler scheduler;
    bool otherDone = false, ready = false;
    scheduler.spawn([&] {
        ready = true;
        throw std::runtime_error("unit gone");
    });
    scheduler.spawn([&] {
        const std::function<bool()> afterIt = [&] { return ready; };
        cooperative::Wait(-1, afterIt, [](int) { return false; });
        otherDone = true;
    });
    try {
        scheduler.run();
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "unit gone");
    }
    EXPECT_TRUE(otherDone);
}
