/*
 * Checks TimedText, which gathers the cues of pieces each added with a millisecond offset, keeps
 * them sorted and without duplicates, and stops taking more at MaxCues cues or MaxLanguageBytes of
 * text. add reports false once a bound refuses a cue, and cut then reports it.
 */
#include "subtitles/timed_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/subtitles/cue_printing.h"

namespace quillix::subtitles {
namespace {

// Pieces come in any order; their cues come out by start, then end, simultaneous cues in the order
// they came, and a cue that two pieces both carry once.
TEST(TimedText, OrdersPiecesAndKeepsRepeatedCuesOnce) {
  TimedText text;
  // Offset 4000 moves these to 4000-6000 and 5000-7000; the second equals a cue added at offset 0
  // in the next call and is kept once.
  EXPECT_TRUE(text.add({{0, 2000, "second piece"}, {1000, 3000, "spans the border"}}, 4000));
  EXPECT_TRUE(text.add({{0, 1000, "first"}, {0, 1000, "first, beside"}, {5000, 7000, "spans the border"}}, 0));
  // The -1000 start is clamped to 0, making 0-1000, which sorts after the two cues of the same
  // times that came before it.
  EXPECT_TRUE(text.add({{0, 1000, "first"}, {-1000, 1000, "spans the border"}, {0, 500, "first"}}, 0));
  EXPECT_TRUE(text.add({{3000, 5000, "spans the border"}}, 2000));  // the same as above, once moved
  EXPECT_EQ(text.cues(), (std::vector<Cue>{{0, 500, "first"},
                                           {0, 1000, "first"},
                                           {0, 1000, "first, beside"},
                                           {0, 1000, "spans the border"},
                                           {4000, 6000, "second piece"},
                                           {5000, 7000, "spans the border"}}));
  EXPECT_FALSE(text.cut());
}

TEST(TimedText, DropsWhatEndsBeforeZeroAndClampsWhatStartsBefore) {
  TimedText text;
  // With offset -1000 the first cue becomes -500 to 0 and is dropped, the second becomes -500 to
  // 500 and is clamped to 0-500, and the backwards cue is dropped.
  text.add({{500, 1000, "ends at zero"}, {500, 1500, "starts before"}, {2000, 1000, "backwards"}}, -1000);
  // The largest offset saturates both times at the int64 maximum rather than overflowing; the
  // smallest offset below pushes its cue wholly under zero, so it is dropped.
  text.add({{0, 1, "far"}}, std::numeric_limits<int64_t>::max());
  text.add({{0, 1, "far back"}}, std::numeric_limits<int64_t>::min());
  EXPECT_EQ(text.cues(),
            (std::vector<Cue>{{0, 500, "starts before"},
                              {std::numeric_limits<int64_t>::max(), std::numeric_limits<int64_t>::max(), "far"}}));
}

TEST(TimedText, StopsAtItsBoundsCountingOnlyWhatItKeeps) {
  std::vector<Cue> many;
  for (int64_t i = 0; i < static_cast<int64_t>(MaxCues); ++i) many.push_back({i, i + 1, "x"});
  TimedText counted;
  EXPECT_TRUE(counted.add(many, 0));
  EXPECT_TRUE(counted.add(many, 0));  // all of them kept already: nothing more is counted
  EXPECT_FALSE(counted.cut());
  // The first new cue goes past the bound, so add fails, cut turns true and the count stays at
  // MaxCues.
  EXPECT_FALSE(counted.add({{0, 1, "one too many"}, {0, 2, "and after it"}}, 0));
  EXPECT_TRUE(counted.cut());
  EXPECT_EQ(counted.cues().size(), MaxCues);

  TimedText sized;
  const std::string megabyte(size_t{1} << 20, 'y');
  // One megabyte of text per cue fills MaxLanguageBytes exactly, so the next cue, however small,
  // is refused.
  for (int64_t i = 0; i < static_cast<int64_t>(MaxLanguageBytes >> 20); ++i) {
    EXPECT_TRUE(sized.add({{i, i + 1, megabyte}}, 0));
  }
  EXPECT_FALSE(sized.add({{100, 101, "z"}}, 0));
  EXPECT_TRUE(sized.cut());
  EXPECT_EQ(sized.cues().size(), MaxLanguageBytes >> 20);
}

}  // namespace
}  // namespace quillix::subtitles
