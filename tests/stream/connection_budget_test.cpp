#include "stream/connection_budget.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

namespace quillix::stream {
namespace {

constexpr int64_t TickMs = 50;

// Runs a budget for `ms` against a server that delivers `bytesPerMs(allowed)` while every allowed
// transfer runs.
void drive(ConnectionBudget& budget, const std::function<double(size_t)>& bytesPerMs, int64_t ms, int64_t from = 0) {
  for (int64_t now = from; now <= from + ms; now += TickMs) {
    budget.received(static_cast<uint64_t>(bytesPerMs(budget.limit()) * TickMs));
    budget.tick(now, budget.limit());
  }
}

// What a server limiting each connection to 400 bytes a millisecond serves over `connections`.
double rateOf(size_t connections) { return 400.0 * static_cast<double>(connections); }

struct ServerCase {
  const char* server;
  std::function<double(size_t)> bytesPerMs;
  size_t settlesAt;
};

class ConnectionBudgetTest : public testing::TestWithParam<ServerCase> {};

TEST_P(ConnectionBudgetTest, GrowsOnlyWhileAddedTransfersAddThroughput) {
  ConnectionBudget budget;
  EXPECT_EQ(budget.limit(), ConnectionBudget::Start);
  drive(budget, GetParam().bytesPerMs, 10000);
  EXPECT_EQ(budget.limit(), GetParam().settlesAt) << GetParam().server;
}

INSTANTIATE_TEST_SUITE_P(
    Servers, ConnectionBudgetTest,
    testing::Values(
        ServerCase{"a rate limit per connection", [](size_t n) { return rateOf(n); }, ConnectionBudget::Most},
        ServerCase{"one shared link", [](size_t) { return 5000.0; }, ConnectionBudget::Start},
        ServerCase{"a link that fills at ten", [](size_t n) { return rateOf(std::min<size_t>(n, 10)); }, 12},
        ServerCase{"a link that fills at eight", [](size_t n) { return rateOf(std::min<size_t>(n, 8)); },
                   ConnectionBudget::Start}),
    [](const testing::TestParamInfo<ServerCase>& test) { return "Case" + std::to_string(test.index); });

TEST(ConnectionBudget, MeasuresOnlyWhileEveryAllowedTransferRuns) {
  ConnectionBudget budget;
  for (int64_t now = 0; now < 10000; now += TickMs) {
    budget.received(20000);
    budget.tick(now, budget.limit() - 1);
  }
  EXPECT_EQ(budget.limit(), ConnectionBudget::Start) << "a stream's last pieces say nothing of more connections";
}

TEST(ConnectionBudget, APushBackLeavesWhatTheServerStillServesAndEndsGrowth) {
  ConnectionBudget budget;
  drive(
      budget, [](size_t n) { return rateOf(n); }, 700);
  ASSERT_EQ(budget.limit(), 2 * ConnectionBudget::Start);
  budget.pushedBack(7);
  EXPECT_EQ(budget.limit(), 7u);
  budget.pushedBack(9);
  EXPECT_EQ(budget.limit(), 6u) << "each push back takes one at least";
  budget.pushedBack(0);
  EXPECT_EQ(budget.limit(), 1u) << "one transfer always runs";
  drive(
      budget, [](size_t n) { return rateOf(n); }, 10000, 1000);
  EXPECT_EQ(budget.limit(), 1u);
}

}  // namespace
}  // namespace quillix::stream
