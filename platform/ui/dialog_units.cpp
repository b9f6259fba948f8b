#include "platform/ui/dialog_units.h"

#include <cstdint>

namespace quillix::ui {

int mulDivRound(int value, int numerator, int denominator) {
  const int64_t product = static_cast<int64_t>(value) * numerator;
  const int64_t half = denominator / 2;
  const int64_t rounded = product >= 0 ? (product + half) / denominator : (product - half) / denominator;
  return static_cast<int>(rounded);
}

int unitsToPixelsX(int units) { return mulDivRound(units, BaseUnitX, 4); }

int unitsToPixelsY(int units) { return mulDivRound(units, BaseUnitY, 8); }

UnitRect unitsToPixels(const UnitRect& units) {
  return {unitsToPixelsX(units.left), unitsToPixelsY(units.top), unitsToPixelsX(units.width),
          unitsToPixelsY(units.height)};
}

}  // namespace quillix::ui
