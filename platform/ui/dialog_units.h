#pragma once

namespace quillix::ui {

// Dialog layouts are written in dialog units of the dialog font, Arial 8 at 96 DPI, whose base
// units are 6 x 14 pixels: 4 horizontal units are 6 pixels and 8 vertical units are 14 pixels.
inline constexpr int BaseUnitX = 6;
inline constexpr int BaseUnitY = 14;
inline constexpr int LayoutDpi = 96;
inline constexpr int PointsPerInch = 72;

// A rectangle given by its left, top, width and height.
struct UnitRect {
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;

  bool operator==(const UnitRect&) const = default;
};

// value × numerator / denominator rounded half away from zero, as layout arithmetic rounds.
int mulDivRound(int value, int numerator, int denominator);

int unitsToPixelsX(int units);
int unitsToPixelsY(int units);

// Converts x, y, width and height each on its own, as the desktop's dialog manager does, so that
// a control's pixel size follows from its size in units alone, wherever it sits.
UnitRect unitsToPixels(const UnitRect& units);

}  // namespace quillix::ui
