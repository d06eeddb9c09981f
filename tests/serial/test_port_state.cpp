// The one record of who has a port: every move the table allows, every one
// it refuses, and that a refused move changes nothing.
#include "serial/port_state.h"

#include <gtest/gtest.h>

#include <set>
#include <utility>

using namespace qm571;

namespace {

using S = PortState;
constexpr S kAll[] = {S::Closed,         S::Connecting, S::Open, S::Lent,
                      S::WaitingForUnit, S::Searching,  S::Lost};

// Walks a holder from Closed to `s` along allowed moves.
PortStateHolder At(S s) {
    PortStateHolder h;
    const auto go = [&h](std::initializer_list<S> path) {
        for (S next : path) EXPECT_TRUE(h.moveTo(next)) << PortStateName(next);
    };
    switch (s) {
        case S::Closed:
            break;
        case S::Connecting:
            go({S::Connecting});
            break;
        case S::Open:
            go({S::Open});
            break;
        case S::Lent:
            go({S::Open, S::Lent});
            break;
        case S::WaitingForUnit:
            go({S::Open, S::WaitingForUnit});
            break;
        case S::Searching:
            go({S::Searching});
            break;
        case S::Lost:
            go({S::Open, S::Lost});
            break;
    }
    return h;
}

}  // namespace

TEST(PortState, OnlyTheTablesMovesAreTaken) {
    // Every allowed move; every other pair (staying put included) is refused.
    const std::set<std::pair<S, S>> allowed{
        {S::Closed, S::Connecting},   {S::Closed, S::Open},         {S::Closed, S::Searching},
        {S::Connecting, S::Open},     {S::Connecting, S::Closed},   {S::Open, S::Closed},
        {S::Open, S::Lost},           {S::Open, S::Lent},           {S::Open, S::WaitingForUnit},
        {S::Lent, S::Open},           {S::WaitingForUnit, S::Open}, {S::WaitingForUnit, S::Closed},
        {S::WaitingForUnit, S::Lost}, {S::Searching, S::Closed},    {S::Lost, S::Closed},
    };
    for (S from : kAll) {
        for (S to : kAll) {
            SCOPED_TRACE(std::string(PortStateName(from)) + " -> " +
                         std::string(PortStateName(to)));
            const bool expected = allowed.count({from, to}) > 0;
            EXPECT_EQ(PortStateHolder::Allowed(from, to), expected);
            PortStateHolder h = At(from);
            ASSERT_EQ(h.state(), from);
            EXPECT_EQ(h.moveTo(to), expected);
            EXPECT_EQ(h.state(), expected ? to : from) << "a refused move changes nothing";
        }
    }
}

// A lent port is never closed or used by its owner: it must come back first.
TEST(PortState, ALentPortOnlyComesBack) {
    PortStateHolder h = At(S::Lent);
    EXPECT_FALSE(h.moveTo(S::Closed));
    EXPECT_FALSE(h.moveTo(S::WaitingForUnit));
    EXPECT_FALSE(h.moveTo(S::Lost)) << "a loss while lent is told once it is back";
    EXPECT_TRUE(h.moveTo(S::Open));
    EXPECT_TRUE(h.moveTo(S::Closed));
}

TEST(PortState, OpenMeansSomeoneHasTheLine) {
    for (S s : kAll) {
        SCOPED_TRACE(PortStateName(s));
        EXPECT_EQ(At(s).open(), s != S::Closed && s != S::Connecting);
    }
}
