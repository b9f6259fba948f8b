/*
 * Drives a ConnectionBudget tick by tick against simulated servers and checks where its transfer
 * limit goes. On each 50 ms tick, drive feeds the bytes the server would deliver at the current
 * limit and reports every allowed transfer as running. The parameterized cases pair a server shape
 * with the limits expected at the start and after ten seconds; the single tests cover running
 * below the limit, a faster pace and push backs.
 */
#include "platform/http/connection_budget.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

namespace quillix::http {
namespace {

constexpr int64_t TickMs = 50;

// Runs a budget for `ms` against a server that delivers `bytesPerMs(allowed)` while every allowed
// transfer runs, and gives the highest limit it reached meanwhile.
size_t drive(ConnectionBudget& budget, const std::function<double(size_t)>& bytesPerMs, int64_t ms, int64_t from = 0) {
  // Starts from the initial limit, so a budget that never grows still reports that limit.
  size_t highest = budget.limit();
  // From 0 to 10000 ms inclusive this makes 201 ticks.
  for (int64_t now = from; now <= from + ms; now += TickMs) {
    // At a limit of 4 and 400 bytes per ms per connection, one tick delivers 400 * 4 * 50 = 80000
    // bytes.
    budget.received(static_cast<uint64_t>(bytesPerMs(budget.limit()) * TickMs));
    // Reporting the limit itself as running is what lets the budget measure;
    // MeasuresOnlyWhileEveryAllowedTransferRuns checks the opposite case.
    budget.tick(now, budget.limit());
    highest = std::max(highest, budget.limit());
  }
  return highest;
}

// What a server limiting each connection to 400 bytes a millisecond serves over `connections`.
double rateOf(size_t connections) { return 400.0 * static_cast<double>(connections); }

struct ServerCase {
  const char* server;
  std::function<double(size_t)> bytesPerMs;
  // most goes to the constructor; startsAt and settlesAt are the limits expected before and after
  // ten seconds of drive.
  size_t most;
  size_t startsAt;
  size_t settlesAt;
};

class ConnectionBudgetTest : public testing::TestWithParam<ServerCase> {};

TEST_P(ConnectionBudgetTest, GrowsOnlyWhileAddedTransfersAddThroughputAndNeverBeyondItsMost) {
  const ServerCase& c = GetParam();
  ConnectionBudget budget(c.most);
  EXPECT_EQ(budget.limit(), c.startsAt) << c.server;
  EXPECT_LE(drive(budget, c.bytesPerMs, 10000), c.most) << c.server;
  EXPECT_EQ(budget.limit(), c.settlesAt) << c.server;
}

constexpr size_t Start = ConnectionBudget::Start;
constexpr size_t Most = ConnectionBudget::Most;

// The cases expect growth only while throughput rises with more transfers. A shared link of 5000
// bytes per ms keeps Start, and a link that fills at ten settles at 12. A most below Start also
// starts there, and 40 is cut to Most.
INSTANTIATE_TEST_SUITE_P(
    Servers, ConnectionBudgetTest,
    testing::Values(
        ServerCase{"a rate limit per connection", [](size_t n) { return rateOf(n); }, Most, Start, Most},
        ServerCase{"one shared link", [](size_t) { return 5000.0; }, Most, Start, Start},
        ServerCase{"a link that fills at ten", [](size_t n) { return rateOf(std::min<size_t>(n, 10)); }, Most, Start,
                   12},
        ServerCase{"a link that fills at eight", [](size_t n) { return rateOf(std::min<size_t>(n, 8)); }, Most, Start,
                   Start},
        ServerCase{"a rate limit per connection, at most 4", [](size_t n) { return rateOf(n); }, 4, 4, 4},
        ServerCase{"a rate limit per connection, at most 10", [](size_t n) { return rateOf(n); }, 10, Start, 10},
        ServerCase{"a rate limit per connection, at most 1", [](size_t n) { return rateOf(n); }, 1, 1, 1},
        ServerCase{"a rate limit per connection, asked for 40", [](size_t n) { return rateOf(n); }, 40, Start, Most}),
    [](const testing::TestParamInfo<ServerCase>& test) { return "Case" + std::to_string(test.index); });

TEST(ConnectionBudget, MeasuresOnlyWhileEveryAllowedTransferRuns) {
  ConnectionBudget budget;
  for (int64_t now = 0; now < 10000; now += TickMs) {
    budget.received(20000);
    // With one fewer transfer running than allowed, even 20000 bytes a tick must leave the limit
    // where it began.
    budget.tick(now, budget.limit() - 1);
  }
  EXPECT_EQ(budget.limit(), ConnectionBudget::Start) << "a stream's last pieces say nothing of more connections";
}

TEST(ConnectionBudget, AFasterPaceReachesTheMostSooner) {
  ConnectionBudget usual;
  ConnectionBudget faster(ConnectionBudget::Most, 100, 100);
  // 700 ms is 15 ticks, from 0 to 700.
  drive(usual, rateOf, 700);
  drive(faster, rateOf, 700);
  EXPECT_EQ(usual.limit(), 2 * ConnectionBudget::Start);
  EXPECT_EQ(faster.limit(), ConnectionBudget::Most);
}

TEST(ConnectionBudget, APushBackLeavesWhatTheServerStillServesAndEndsGrowth) {
  ConnectionBudget budget;
  drive(budget, rateOf, 700);
  ASSERT_EQ(budget.limit(), 2 * ConnectionBudget::Start);
  // A push back with 7 still served sets the limit to 7. A push back with 9 at a limit of 7 still
  // drops one, to 6, and 0 leaves the floor of one.
  budget.pushedBack(7);
  EXPECT_EQ(budget.limit(), 7u);
  budget.pushedBack(9);
  EXPECT_EQ(budget.limit(), 6u) << "each push back takes one at least";
  budget.pushedBack(0);
  EXPECT_EQ(budget.limit(), 1u) << "one transfer always runs";
  // Starting at 1000 ms, ten more seconds of throughput that would otherwise reward growth leave
  // the limit at one.
  drive(budget, rateOf, 10000, 1000);
  EXPECT_EQ(budget.limit(), 1u);
}

}  // namespace
}  // namespace quillix::http
