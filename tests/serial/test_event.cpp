#include "serial/event.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

using namespace qm571;

namespace {

TEST(Event, HandlersRunInSubscriptionOrder) {
    Event<int> ev;
    std::string order;
    Subscription a(ev, [&](int v) { order += "a" + std::to_string(v); });
    Subscription b(ev, [&](int v) { order += "b" + std::to_string(v); });
    ev.raise(1);
    EXPECT_EQ(order, "a1b1");
}

TEST(Event, HandlerMayUnsubscribeALaterOneOrDestroyTheSource) {
    auto ev = std::make_unique<Event<>>();
    int first = 0, second = 0;
    Subscription later;
    Subscription early(*ev, [&] {
        ++first;
        later.reset();  // the later handler must not run for this raise
    });
    later = Subscription(*ev, [&] { ++second; });
    ev->raise();
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 0);

    // A handler that destroys the event's owner ends the raise cleanly.
    Subscription killer(*ev, [&] { ev.reset(); });
    Subscription after(*ev, [&] { ++second; });
    ev->raise();
    EXPECT_EQ(ev, nullptr);
    EXPECT_EQ(second, 0);
}

TEST(Event, SubscriptionEndsWithItsOwnerAndMayOutliveItsEvent) {
    Event<> ev;
    {
        Subscription s(ev, [] {});
        EXPECT_TRUE(ev.hasSubscribers());
    }
    EXPECT_FALSE(ev.hasSubscribers());

    // The other way round: the event goes first. Resetting the subscription
    // then touches nothing that was freed (the sanitizer build checks this).
    Subscription outliving;
    {
        Event<> shortLived;
        outliving = Subscription(shortLived, [] {});
        EXPECT_TRUE(shortLived.hasSubscribers());
    }
    outliving.reset();
}

}  // namespace
