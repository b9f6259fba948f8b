#include "ui/skin/dpi_scale.h"

namespace quillix {

DpiScaleFactors DpiScale;

namespace {

constexpr int TunedDpi = 120;
constexpr double BaseDpi = 96.0;
// The tuned factors are single-precision values.
constexpr float TunedScaleX = 0.8571F;
constexpr float TunedScaleY = 0.8744F;

}  // namespace

DpiScaleFactors computeDpiScale(int horizontalDpi, int verticalDpi) {
  if (horizontalDpi == TunedDpi) return {true, TunedScaleX, TunedScaleY};
  if (horizontalDpi > TunedDpi) return {true, BaseDpi / horizontalDpi, BaseDpi / verticalDpi};
  return {};
}

}  // namespace quillix
