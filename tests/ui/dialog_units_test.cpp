#include "platform/ui/dialog_units.h"

#include <gtest/gtest.h>

#include "platform/ui/text_prefix.h"

namespace quillix::ui {
namespace {

TEST(DialogUnits, ControlsLandWhereTheirBitmapsWereDrawn) {
  // The main window's link buttons and the options dialog's buttons match their 281 × 19 and
  // 105 × 21 images, the check boxes are 14 pixels wide wherever they sit, and the main window is
  // large enough for its 511 × 398 face.
  EXPECT_EQ(unitsToPixels({37, 89, 187, 11}), (UnitRect{56, 156, 281, 19}));
  EXPECT_EQ(unitsToPixels({37, 106, 156, 11}), (UnitRect{56, 186, 234, 19}));
  EXPECT_EQ(unitsToPixels({95, 189, 70, 12}), (UnitRect{143, 331, 105, 21}));
  EXPECT_EQ(unitsToPixels({170, 189, 70, 12}), (UnitRect{255, 331, 105, 21}));
  EXPECT_EQ(unitsToPixels({268, 9, 20, 20}), (UnitRect{402, 16, 30, 35}));
  for (const UnitRect& checkBox : {UnitRect{17, 112, 9, 8}, UnitRect{107, 112, 9, 8}, UnitRect{189, 112, 9, 8}}) {
    EXPECT_EQ(unitsToPixels(checkBox).width, 14) << checkBox.left;
    EXPECT_EQ(unitsToPixels(checkBox).height, 14) << checkBox.left;
  }
  EXPECT_EQ(unitsToPixels({0, 0, 342, 229}), (UnitRect{0, 0, 513, 401}));
  EXPECT_EQ(unitsToPixels({0, 0, 266, 217}), (UnitRect{0, 0, 399, 380}));
}

TEST(DialogUnits, RoundingIsHalfAwayFromZero) {
  EXPECT_EQ(mulDivRound(37, 6, 4), 56);
  EXPECT_EQ(mulDivRound(36, 6, 4), 54);
  EXPECT_EQ(mulDivRound(-37, 6, 4), -56);
  EXPECT_EQ(mulDivRound(9, 14, 8), 16);
  EXPECT_EQ(mulDivRound(8, 96, 72), 11);
}

TEST(TextPrefix, AmpersandsUnderlineOrDoubleUp) {
  struct Case {
    const char* text;
    const char* shown;
    int underline;
  };
  for (const Case& c : {Case{"A&B", "AB", 1}, Case{"A&&B", "A&B", -1}, Case{"&&&x", "&x", 1}, Case{"end&", "end", -1},
                        Case{"plain", "plain", -1}}) {
    const PrefixedText result = resolvePrefixes(c.text);
    EXPECT_EQ(result.shown, c.shown) << c.text;
    EXPECT_EQ(result.underline, c.underline) << c.text;
  }
  EXPECT_EQ(escapePrefixes("Rock & Roll && more"), "Rock && Roll &&&& more");
  EXPECT_EQ(resolvePrefixes(escapePrefixes("a&b&&c&")).shown, "a&b&&c&");
}

}  // namespace
}  // namespace quillix::ui
