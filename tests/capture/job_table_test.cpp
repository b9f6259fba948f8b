#include <gtest/gtest.h>

#include <string>

#include "tests/capture/capture_fixture.h"

namespace quillix::test {
namespace {

using DetectionTables = CaptureTest;

TEST_F(DetectionTables, DetectionsBeyondTheTablesAreDropped) {
  for (int i = 0; i < 1100; ++i) scan(getRequest("/v" + std::to_string(i) + ".flv", "x.org"));
  EXPECT_EQ(DetectionCount, DetectionCapacity);
  EXPECT_EQ(SeenKeyCount, DetectionCapacity);
  EXPECT_EQ(DetectionTable[1023].path, "/v1023.flv");
  EXPECT_EQ(SeenKeys[1023], "http://x.org/v1023.flv");
  EXPECT_EQ(scratchDetection(), nullptr);
}

TEST_F(DetectionTables, ClearingAtStartUpEmptiesTheUsableRowsAndCounters) {
  scan(getRequest("/a.flv", "x.org"));
  JobTable[1022].handOver(JobState::Done);
  StopFlag = true;
  clearTables();
  EXPECT_EQ(DetectionCount, 0);
  EXPECT_EQ(SeenKeyCount, 0);
  EXPECT_EQ(DetectionTable[0].offerPending.load(), 0);
  EXPECT_EQ(JobTable[1022].currentState(), JobState::Free);
  EXPECT_FALSE(StopFlag);
  scan(getRequest("/a.flv", "x.org"));
  EXPECT_EQ(DetectionCount, 1);
}

}  // namespace
}  // namespace quillix::test
