#include "ui/skin/list_logic.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillix {
namespace {

using ui::rgb;

const SystemColours System{rgb(1, 0, 0), rgb(2, 0, 0), rgb(3, 0, 0), rgb(4, 0, 0), rgb(5, 0, 0), rgb(6, 0, 0)};

TEST(ListColours, TextColourChoices) {
  CellInfo plain;
  CellInfo custom;
  custom.textColour = rgb(40, 10, 40);
  custom.selTextColour = rgb(240, 200, 128);
  custom.hotTextColour = rgb(9, 9, 9);
  custom.focusCellTextColour = rgb(7, 7, 7);
  struct Case {
    const CellInfo& info;
    CellState state;
    bool ignoreSelection;
    ui::Colour expected;
  };
  const CellState normal{};
  const CellState selectedFocused{true, false, false, true, true};
  const CellState selectedUnfocused{true, false, false, false, true};
  const CellState focusedCell{true, false, true, true, true};
  const CellState hot{false, true, false, true, true};
  const std::vector<Case> cases = {
      {plain, normal, false, System.windowText},
      {custom, normal, false, rgb(40, 10, 40)},
      {plain, selectedFocused, false, System.highlightText},
      {plain, selectedUnfocused, false, System.windowText},
      {custom, selectedUnfocused, false, rgb(240, 200, 128)},
      {plain, focusedCell, false, System.highlightText},
      {custom, focusedCell, false, rgb(7, 7, 7)},
      {custom, selectedFocused, true, rgb(40, 10, 40)},
      {plain, hot, false, System.hotLight},
      {custom, hot, false, rgb(9, 9, 9)},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(cellTextColour(cases[i].info, cases[i].state, System, cases[i].ignoreSelection), cases[i].expected)
        << "case " << i;
  }
  EXPECT_EQ(cellTextColour(custom, normal, System, false, true), rgb(240, 200, 128));
}

TEST(ListColours, BackgroundColourChoices) {
  CellInfo plain;
  CellInfo list;  // the download list's choices
  list.backColour = rgb(180, 180, 180);
  list.selBackColour = rgb(30, 50, 60);
  list.selBackColourNoFocus = rgb(20, 60, 120);
  CellInfo unpainted;
  unpainted.selBackColour = NoPaint;
  struct Case {
    const CellInfo& info;
    CellState state;
    bool ignoreSelection;
    ui::Colour expected;
  };
  const std::vector<Case> cases = {
      {plain, {}, false, System.window},
      {list, {}, false, rgb(180, 180, 180)},
      {list, {true, false, false, true, true}, true, rgb(180, 180, 180)},
      {list, {true, false, false, true, true}, false, rgb(30, 50, 60)},
      {list, {true, false, false, false, true}, false, rgb(20, 60, 120)},
      {list, {true, false, true, true, true}, false, System.hotLight},
      {plain, {true, false, false, true, true}, false, System.highlight},
      {plain, {true, false, false, false, true}, false, System.buttonFace},
      {plain, {true, true, false, true, false}, false, System.hotLight},
      {plain, {true, true, false, true, true}, false, System.highlight},
      {unpainted, {true, false, false, true, true}, false, NoPaint},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(cellBackColour(cases[i].info, cases[i].state, System, cases[i].ignoreSelection), cases[i].expected)
        << "case " << i;
  }
}

TEST(ListGeometry, ColumnZeroEndsWhereColumnOneStarts) {
  const Rect row{-10, 20, 430, 36};
  EXPECT_EQ(cellBounds(0, 2, row, 140), (Rect{-10, 20, 140, 36}));
  EXPECT_EQ(cellBounds(0, 1, row, 0), row);
  EXPECT_EQ(cellBounds(1, 2, Rect{140, 20, 430, 36}, 140), (Rect{140, 20, 430, 36}));
}

TEST(ListGeometry, CheckBoxImageTextAndBarAreLaidOutInTurn) {
  CellInfo info;
  info.hasCheck = true;
  info.imageIndex = 0;
  info.progressMax = 100;
  const CellLayout layout = layoutCell({100, 20, 300, 36}, info, ImageSize{16, 16});
  EXPECT_EQ(layout.checkLayout, (Rect{100, 20, 116, 36}));
  EXPECT_EQ(layout.imageLayout, (Rect{116, 20, 132, 36}));
  EXPECT_EQ(layout.imageDraw, (Rect{116, 20, 132, 36}));
  EXPECT_EQ(layout.text, (Rect{132, 20, 300, 36}));
  EXPECT_EQ(layout.bar, (Rect{133, 21, 298, 35}));
  EXPECT_EQ(layout.barFill, (Rect{135, 23, 296, 33}));

  CellInfo centred;
  centred.hasCheck = true;
  centred.centerCheck = true;
  centred.progressMax = 10;
  centred.barEdge = 0;
  const CellLayout middle = layoutCell({0, 0, 100, 10}, centred, std::nullopt);
  EXPECT_EQ(middle.checkLayout, (Rect{0, 0, 10, 10}));
  EXPECT_EQ(middle.checkDraw, (Rect{45, 0, 55, 10}));
  EXPECT_EQ(middle.text.left, 10);
  EXPECT_EQ(middle.barFill, middle.bar);
}

TEST(ListGeometry, ImagesAreCutToSmallCells) {
  CellInfo info;
  info.imageIndex = 2;
  const CellLayout low = layoutCell({0, 0, 10, 12}, info, ImageSize{16, 16});
  EXPECT_EQ(low.imageDraw, (Rect{1, 0, 11, 12}));
  // One pixel short of the image height is still tall enough for the whole image.
  const CellLayout almost = layoutCell({0, 0, 40, 15}, info, ImageSize{16, 16});
  EXPECT_EQ(almost.imageDraw, (Rect{1, 0, 17, 16}));
  const CellLayout none = layoutCell({0, 0, 40, 15}, info, std::nullopt);
  EXPECT_TRUE(none.imageLayout.isEmpty());
  EXPECT_EQ(none.text.left, 0);
}

TEST(ListGeometry, ProgressFillWidth) {
  EXPECT_EQ(progressFillWidth(200, 0, 100), 0);
  EXPECT_EQ(progressFillWidth(200, 1, 100), 2);
  EXPECT_EQ(progressFillWidth(201, 50, 100), 100);
  EXPECT_EQ(progressFillWidth(200, 100, 100), 200);
  EXPECT_EQ(progressFillWidth(200, 2147483647, 100), 200);
  EXPECT_EQ(progressFillWidth(283, 99, 100), 280);
}

TEST(ListSearch, TypeAheadWrapsAroundFromTheStartRow) {
  const std::vector<std::string> names = {"alpha", "Bravo", "Banana", "charlie", "delta", "echo", "foxtrot", "golf"};
  const auto textOf = [&](int row) { return names[static_cast<size_t>(row)]; };
  EXPECT_EQ(findRowByPrefix(5, 8, "ban", textOf), 2);
  EXPECT_EQ(findRowByPrefix(5, 8, "B", textOf), 1);
  EXPECT_EQ(findRowByPrefix(2, 8, "b", textOf), 2);
  EXPECT_EQ(findRowByPrefix(8, 8, "ALP", textOf), 0);
  EXPECT_EQ(findRowByPrefix(3, 8, "zulu", textOf), -1);
  EXPECT_EQ(findRowByPrefix(3, 8, "golfer", textOf), -1);
  EXPECT_EQ(findRowByPrefix(0, 0, "a", textOf), -1);
}

TEST(ListFocusColumn, TheParentMayVetoOrReplaceTheNewColumn) {
  int asked = 0;
  FocusColumnChange seen;
  const auto veto = [&](FocusColumnChange& change) {
    ++asked;
    seen = change;
    change.allow = false;
  };
  EXPECT_EQ(negotiateFocusColumn(1, 0, 2, true, veto), std::nullopt);
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(seen.current, 1);
  EXPECT_EQ(seen.proposed, 0);

  EXPECT_EQ(negotiateFocusColumn(1, 2, 2, true, veto), std::nullopt);
  EXPECT_EQ(negotiateFocusColumn(0, 1, 2, false, veto), std::nullopt);
  EXPECT_EQ(asked, 1);

  const auto replace = [](FocusColumnChange& change) { change.proposed = 2; };
  EXPECT_EQ(negotiateFocusColumn(0, 1, 3, true, replace), 2);
  EXPECT_EQ(negotiateFocusColumn(0, 1, 2, true, replace), std::nullopt);
}

TEST(ListFocusColumn, AColumnOutsideTheViewScrollsByItsOffset) {
  EXPECT_EQ(columnScrollDelta(150, 290, 494), 0);
  EXPECT_EQ(columnScrollDelta(150, 400, 494), 150);
  EXPECT_EQ(columnScrollDelta(-30, 100, 494), -30);
}

TEST(ListRedraw, OnlyRowsOnScreenAreRedrawn) {
  EXPECT_EQ(visibleRowRange(0, 5, 0, 14, 6), std::make_pair(0, 5));
  EXPECT_EQ(visibleRowRange(0, 40, 10, 14, 100), std::make_pair(10, 24));
  EXPECT_EQ(visibleRowRange(0, 9, 10, 14, 100), std::nullopt);
  EXPECT_EQ(visibleRowRange(25, 30, 10, 14, 100), std::nullopt);
  EXPECT_EQ(visibleRowRange(0, 0, 0, 14, 0), std::nullopt);
}

TEST(CellInfoRecord, ResetRestoresEveryFieldButTheTip) {
  CellInfo info;
  info.text = "x";
  info.tipText = "tip of the previous cell";
  info.progressMax = 100;
  info.barEdge = 6;
  info.textFormat = 0;
  info.backColour = rgb(1, 2, 3);
  info.imageIndex = 4;
  info.plainCheckBack = false;
  info.item = 7;
  info.reset();
  EXPECT_EQ(info.tipText, "tip of the previous cell");
  EXPECT_EQ(info.text, "");
  EXPECT_EQ(info.progressMax, -1);
  EXPECT_EQ(info.barEdge, 10);
  EXPECT_EQ(info.textFormat, 0x8024u);
  EXPECT_EQ(info.backColour, DefaultColour);
  EXPECT_EQ(info.imageIndex, -1);
  EXPECT_TRUE(info.plainCheckBack);
  EXPECT_TRUE(info.plainImageBack);
  EXPECT_EQ(info.selectedImageStyle, 4);
  EXPECT_EQ(info.item, 0);
}

TEST(TipLines, ALongReasonBecomesShortLinesAndALongWordStillBreaks) {
  using Lines = std::vector<std::string>;
  const std::string url = "https://cdn.example/" + std::string(40, 'a');  // 60 characters, no space
  struct Case {
    const char* what;
    std::string text;
    Lines lines;
  };
  const Case cases[] = {
      {"short", "Failed.", {"Failed."}},
      {"own breaks kept", "Failed.\ndetail", {"Failed.", "detail"}},
      {"broken at spaces", "aaaa bbbb cccc dddd", {"aaaa bbbb", "cccc dddd"}},
      {"a word longer than a line is cut", "see " + url.substr(0, 25), {"see", url.substr(0, 10), url.substr(10, 10),
                                                                   url.substr(20, 5)}},
      {"characters, not bytes", "視頻視頻視頻視頻視頻視頻", {"視頻視頻視頻視頻視頻", "視頻"}},
      {"empty", "", {""}},
  };
  for (const Case& c : cases) EXPECT_EQ(wrapTipLines(c.text, 10), c.lines) << c.what;

  // A reason of about 1200 pixels: a libcurl line with a long URL.
  const std::string reason = "Failed to connect to cdn.example port 443 after 10001 ms: Could not connect to server " +
                             url + " " + url + " while fetching the piece";
  std::string rejoined;
  for (const std::string& line : wrapTipLines(reason, 72)) {
    EXPECT_LE(line.size(), 72u) << line;
    rejoined += line;
  }
  const auto withoutSpaces = [](std::string text) {
    std::erase(text, ' ');
    return text;
  };
  EXPECT_EQ(withoutSpaces(rejoined), withoutSpaces(reason));
}

}  // namespace
}  // namespace quillix
