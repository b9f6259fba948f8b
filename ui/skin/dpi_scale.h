#pragma once

namespace quillix {

// How skinned windows scale their pixel layouts on screens above 96 DPI.
struct DpiScaleFactors {
  bool scaled = false;
  double scaleX = 1.0;
  double scaleY = 1.0;
};
// Set once from the screen before the first window is built.
extern DpiScaleFactors DpiScale;

// 120 DPI has its own tuned factors; above it both axes scale by 96 / DPI; below it nothing scales.
DpiScaleFactors computeDpiScale(int horizontalDpi, int verticalDpi);

}  // namespace quillix
