#include <gtest/gtest.h>

#include <string>

#include "capture/detection_table.h"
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

// The offer side answers every row; detection goes on far beyond the size of the tables.
TEST_F(DetectionTables, RowsOfAnsweredOffersTakeNewDetections) {
  for (int i = 0; i < 3000; ++i) {
    scan(getRequest("/long" + std::to_string(i) + ".flv", "x.org"));
    ASSERT_EQ(DetectionCount, i + 1);
    const Detection& committed = row(0);
    EXPECT_EQ(committed.path, "/long" + std::to_string(i) + ".flv");
    EXPECT_EQ(committed.commitNumber, i);
    EXPECT_EQ(committed.offerPending.load(), 1);
    DetectionTable[0].offerPending.store(0);
    releaseDetection(0);
  }
  // Only the most recent keys are remembered: the newest is still a duplicate, the oldest is not.
  scan(getRequest("/long2999.flv", "x.org"));
  EXPECT_EQ(DetectionCount, 3000);
  EXPECT_EQ(SeenKeyCount, DetectionCapacity);
  scan(getRequest("/long0.flv", "x.org"));
  EXPECT_EQ(DetectionCount, 3001);
}

// A row reused for an HTTP request keeps nothing of the RTMP detection it held before.
TEST_F(DetectionTables, AReusedRowStartsEmpty) {
  Detection& scratch = *scratchDetection();
  scratch.rtmpTcUrl = "rtmp://old.org/app";
  scratch.rtmpPlayPath = "old";
  commitDetection("rtmp://old.org/app");
  DetectionTable[0].offerPending.store(0);
  releaseDetection(0);
  scan(getRequest("/new.flv", "x.org"));
  ASSERT_EQ(DetectionCount, 2);
  EXPECT_EQ(row(0).path, "/new.flv");
  EXPECT_FALSE(row(0).isRtmp());
  EXPECT_EQ(row(0).rtmpPlayPath, "");
}

TEST_F(DetectionTables, ClearingAtStartUpEmptiesTheUsableRowsAndCounters) {
  scan(getRequest("/a.flv", "x.org"));
  clearDetections();
  EXPECT_EQ(DetectionCount, 0);
  EXPECT_EQ(SeenKeyCount, 0);
  EXPECT_EQ(DetectionTable[0].offerPending.load(), 0);
  scan(getRequest("/a.flv", "x.org"));
  EXPECT_EQ(DetectionCount, 1);
}

}  // namespace
}  // namespace quillix::test
