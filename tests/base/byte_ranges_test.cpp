// The whole parts of a file filled out of order: how added spans merge, the holes left between
// them, and the stored text that a restart reads back, refused unless exactly as written.
#include "base/byte_ranges.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillix {
namespace {

using Intervals = std::vector<ByteRanges::Interval>;

// Adds each [first, end) span in the listed order, so cases can give the same spans in different
// orders and expect one result.
ByteRanges rangesOf(const Intervals& added) {
  ByteRanges ranges;
  for (const auto& [first, end] : added) ranges.add(first, end);
  return ranges;
}

TEST(ByteRanges, AddedSpansMergeWhereTheyTouchOrOverlapAndLeaveTheRestAsHoles) {
  constexpr uint64_t Total = 100;
  const struct {
    const char* name;
    Intervals added;
    // text() writes each merged span by its inclusive first and last byte, joined by commas, so
    // [10, 20) is written 10-19; spans whose end is not past their first add nothing.
    std::string text;
    Intervals holes;
    // The bytes covered, e.g. 0-4, 40-49 and 80-89 give 5 + 10 + 10 = 25.
    uint64_t wholeBytes;
  } cases[] = {
      {"nothing", {}, "", {{0, 100}}, 0},
      {"an empty span", {{10, 10}, {30, 20}}, "", {{0, 100}}, 0},
      {"one span inside", {{10, 20}}, "10-19", {{0, 10}, {20, 100}}, 10},
      {"touching spans, in order", {{0, 10}, {10, 20}}, "0-19", {{20, 100}}, 20},
      {"touching spans, the later first", {{10, 20}, {0, 10}}, "0-19", {{20, 100}}, 20},
      {"a span that overlaps two and fills the gap", {{10, 20}, {30, 40}, {15, 35}}, "10-39", {{0, 10}, {40, 100}}, 30},
      {"a span inside another", {{10, 40}, {20, 30}}, "10-39", {{0, 10}, {40, 100}}, 30},
      {"a span around several", {{50, 55}, {60, 65}, {10, 20}, {5, 70}}, "5-69", {{0, 5}, {70, 100}}, 65},
      {"spans out of order, apart", {{80, 90}, {0, 5}, {40, 50}}, "0-4,40-49,80-89",
       {{5, 40}, {50, 80}, {90, 100}}, 25},
      {"a gap of one byte stays", {{0, 10}, {11, 20}}, "0-9,11-19", {{10, 11}, {20, 100}}, 19},
      {"the one byte filled", {{0, 10}, {11, 20}, {10, 11}}, "0-19", {{20, 100}}, 20},
      {"the whole file out of order", {{50, 100}, {0, 25}, {25, 50}}, "0-99", {}, 100},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ByteRanges ranges = rangesOf(c.added);
    EXPECT_EQ(ranges.text(), c.text);
    // Holes are the half-open gaps below Total, e.g. one span [10, 20) leaves [0, 10) and [20,
    // 100).
    EXPECT_EQ(ranges.holes(Total), c.holes);
    EXPECT_EQ(ranges.wholeBytes(), c.wholeBytes);
    EXPECT_EQ(ranges.covers(Total), c.holes.empty());
    EXPECT_EQ(ByteRanges::parse(c.text, Total), ranges) << "what text() writes reads back the same";
  }
}

TEST(ByteRanges, CoversOnlyEveryByteUpToTheTotal) {
  const ByteRanges firstHundred = rangesOf({{0, 100}});
  EXPECT_TRUE(firstHundred.covers(100));
  EXPECT_TRUE(firstHundred.covers(50));
  EXPECT_FALSE(firstHundred.covers(101));
  EXPECT_EQ(firstHundred.holes(101), Intervals({{100, 101}}));
  EXPECT_FALSE(rangesOf({{1, 100}}).covers(100)) << "the first byte is missing";
  // With a total of 0 there is no byte to miss, so even no spans cover it.
  EXPECT_TRUE(ByteRanges().covers(0));
}

TEST(ByteRanges, ParseTakesOnlyTheFormTextWrites) {
  constexpr uint64_t Total = 1000;
  const struct {
    const char* name;
    std::string text;
  } refused[] = {
      {"no dash", "0"},
      {"no last byte", "0-"},
      {"no first byte", "-9"},
      {"two dashes", "0-4-9"},
      {"last before first", "9-0"},
      {"a sign", "+0-9"},
      {"a negative byte", "0--9"},
      {"spaces", "0-9, 20-29"},
      {"a leading zero", "00-9"},
      {"a letter", "0-9a"},
      {"beyond 64 bits", "0-18446744073709551616"},
      {"a trailing comma", "0-9,"},
      {"a leading comma", ",0-9"},
      {"an empty interval between", "0-9,,20-29"},
      {"a byte at the total", "0-1000"},
      {"a later interval beyond the total", "0-9,990-1000"},
      {"out of order", "20-29,0-9"},
      {"overlapping", "0-9,5-19"},
      {"the same twice", "0-9,0-9"},
      {"touching", "0-9,10-19"},
      {"another separator", "0-9;20-29"},
  };
  // parse takes only the form text() writes: ascending intervals with a gap between them, decimal
  // numbers without a sign or leading zero, single commas, and every last byte below the total;
  // touching intervals are refused because text() would have merged them.
  for (const auto& c : refused) EXPECT_FALSE(ByteRanges::parse(c.text, Total)) << c.name << ": " << c.text;

  EXPECT_EQ(ByteRanges::parse("", Total), ByteRanges());
  EXPECT_EQ(ByteRanges::parse("0-0,999-999", Total), rangesOf({{0, 1}, {999, 1000}}));
  // The largest last byte, UINT64_MAX - 1, reads back as the span [0, UINT64_MAX) when the total
  // is UINT64_MAX.
  EXPECT_EQ(ByteRanges::parse("0-18446744073709551614", UINT64_MAX), rangesOf({{0, UINT64_MAX}}));
  EXPECT_FALSE(ByteRanges::parse("0-0", 0)) << "a file of no bytes has none to be whole";
}

// A stored text of more intervals than any download leaves is refused, and the download starts over.
TEST(ByteRanges, ParseRefusesMoreIntervalsThanTheMost) {
  ByteRanges most;
  // Spans [2i, 2i + 1) leave one byte between each, so none merge and `most` holds exactly
  // MostIntervals intervals.
  for (uint64_t i = 0; i < ByteRanges::MostIntervals; ++i) most.add(2 * i, 2 * i + 1);
  // The last span ends at 2 * MostIntervals - 1, so the span added at [total - 1, total) stays
  // apart from it and only the count is over.
  const uint64_t total = 2 * ByteRanges::MostIntervals + 2;
  EXPECT_EQ(ByteRanges::parse(most.text(), total), most);
  ByteRanges oneMore = most;
  oneMore.add(total - 1, total);
  EXPECT_FALSE(ByteRanges::parse(oneMore.text(), total));
}

}  // namespace
}  // namespace quillix
