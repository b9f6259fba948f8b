#include "ui/skin/dpi_scale.h"

#include <gtest/gtest.h>

#include <tuple>

namespace quillix {
namespace {

TEST(DpiScaleTest, FactorsForEachScreenDensity) {
  const std::tuple<int, int, bool, double, double> cases[] = {
      {96, 96, false, 1.0, 1.0},
      {72, 72, false, 1.0, 1.0},
      {119, 144, false, 1.0, 1.0},
      {120, 120, true, 0.8571000099182129, 0.8744000196456909},
      {120, 96, true, 0.8571000099182129, 0.8744000196456909},
      {144, 144, true, 96.0 / 144, 96.0 / 144},
      {192, 96, true, 0.5, 1.0},
  };
  for (const auto& [x, y, scaled, scaleX, scaleY] : cases) {
    const DpiScaleFactors factors = computeDpiScale(x, y);
    EXPECT_EQ(factors.scaled, scaled) << x;
    EXPECT_EQ(factors.scaleX, scaleX) << x;
    EXPECT_EQ(factors.scaleY, scaleY) << x;
  }
}

}  // namespace
}  // namespace quillix
