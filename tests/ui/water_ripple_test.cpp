#include "ui/skin/water_ripple.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace quillix {
namespace {

struct Touched {
  int minX = 1 << 30, minY = 1 << 30, maxX = -1, maxY = -1;
};

Touched touchedCells(std::span<const int32_t> map, int width) {
  Touched touched;
  for (size_t i = 0; i < map.size(); ++i) {
    if (map[i] == 0) continue;
    const int x = static_cast<int>(i) % width;
    const int y = static_cast<int>(i) / width;
    touched.minX = std::min(touched.minX, x);
    touched.minY = std::min(touched.minY, y);
    touched.maxX = std::max(touched.maxX, x);
    touched.maxY = std::max(touched.maxY, y);
  }
  return touched;
}

TEST(WaterRipple, DropsNearCornersTouchOnlyInteriorCellsOfTheirPage) {
  const int width = 20;
  const int height = 16;
  for (const auto& [x, y] :
       {std::pair{0, 0}, std::pair{1, 1}, std::pair{19, 15}, std::pair{18, 0}, std::pair{25, 30}}) {
    WaterRipple ripple;
    ripple.create(width, height);
    ripple.drop(x, y, 6, 100, 1);
    EXPECT_TRUE(std::all_of(ripple.mapA().begin(), ripple.mapA().end(), [](int32_t v) { return v == 0; }));
    const Touched touched = touchedCells(ripple.mapB(), width);
    if (touched.maxX < 0) continue;  // a drop entirely outside the surface changes nothing
    EXPECT_GE(touched.minX, 1) << x << "," << y;
    EXPECT_GE(touched.minY, 1) << x << "," << y;
    EXPECT_LE(touched.maxX, width - 2) << x << "," << y;
    EXPECT_LE(touched.maxY, height - 2) << x << "," << y;
  }
}

TEST(WaterRipple, ADropAddsItsHeightOverADiscOfItsRadius) {
  WaterRipple ripple;
  ripple.create(12, 12);
  ripple.drop(6, 6, 2, 50, 0);
  ripple.drop(6, 6, 2, 50, 0);
  // dx, dy from -2 to 1 with dx² + dy² < 4: the centre cross and the four inner diagonals.
  std::vector<int32_t> expected(144, 0);
  for (int dy = -2; dy < 2; ++dy) {
    for (int dx = -2; dx < 2; ++dx) {
      if (dx * dx + dy * dy < 4) expected[(6 + dy) * 12 + 6 + dx] = 100;
    }
  }
  EXPECT_EQ(std::vector<int32_t>(ripple.mapA().begin(), ripple.mapA().end()), expected);
}

TEST(WaterRipple, NegativeCoordinatesLandAtARandomInteriorPosition) {
  const int width = 40;
  const int height = 30;
  const int radius = 5;
  for (int value : {0, 1, 7, 28, 29, 12345, 2147483647}) {
    WaterRipple ripple;
    ripple.setRandomSource([value] { return value; });
    ripple.create(width, height);
    ripple.drop(-1, -3, radius, 10, 0);
    const Touched touched = touchedCells(ripple.mapA(), width);
    // The widest row of the disc runs from centre - (r - 1) to centre + (r - 1).
    const int centreX = touched.minX + radius - 1;
    const int centreY = touched.minY + radius - 1;
    EXPECT_EQ(centreX, value % (width - 2 * radius - 1) + radius + 1);
    EXPECT_EQ(centreY, value % (height - 2 * radius - 1) + radius + 1);
    EXPECT_GE(centreX, radius + 1);
    EXPECT_GE(centreY, radius + 1);
    EXPECT_LE(touched.maxX, width - 2);
    EXPECT_LE(touched.maxY, height - 2);
  }
}

TEST(WaterRipple, ARandomDropOnASurfaceTooSmallForItIsIgnored) {
  WaterRipple ripple;
  ripple.create(10, 40);
  ripple.drop(-1, 20, 5, 10, 0);
  ripple.drop(5, 20, 5, 10, 0);
  const Touched touched = touchedCells(ripple.mapA(), 10);
  EXPECT_EQ(touched.minX, 1);  // only the second, placed drop
}

TEST(WaterRipple, AFlatSurfaceCopiesTheSourceIntoTheTargetsInterior) {
  const int width = 9;
  const int height = 7;
  WaterRipple ripple;
  ripple.create(width, height);
  std::vector<uint32_t> source(width * height);
  for (size_t i = 0; i < source.size(); ++i) source[i] = static_cast<uint32_t>(i * 0x010305) & 0x00FFFFFF;
  std::vector<uint32_t> target(width * height, 0xDEADBEEF);
  ripple.step(source, target);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const bool border = x == 0 || y == 0 || x == width - 1 || y == height - 1;
      EXPECT_EQ(target[y * width + x], border ? 0xDEADBEEF : source[y * width + x]) << x << "," << y;
    }
  }
  EXPECT_EQ(ripple.page(), 1);
}

TEST(WaterRipple, OneUpdateStepMatchesTheHandComputedWave) {
  const int width = 5;
  WaterRipple ripple;
  ripple.create(width, 5);
  // Page 0 writes map A from the neighbours in map B.
  ripple.mapB()[2 * width + 2] = 64;
  ripple.mapA()[1 * width + 1] = 10;
  ripple.mapA()[3 * width + 3] = 100;
  ripple.mapA()[0] = 7;  // border cells are never updated
  std::vector<uint32_t> pixels(25, 0);
  ripple.step(pixels, pixels);
  // Cells next to the centre see 64 >> 2 = 16 and subtract their old value: (1,1): 6 - (6 >> 5) = 6;
  // (3,3): n = 16 - 100 = -84, -84 - (-84 >> 5) = -84 + 3 = -81; the centre sees no neighbour.
  const std::vector<int32_t> expected = {
      7, 0,  0,  0,   0,  //
      0, 6,  16, 16,  0,  //
      0, 16, 0,  16,  0,  //
      0, 16, 16, -81, 0,  //
      0, 0,  0,  0,   0,
  };
  EXPECT_EQ(std::vector<int32_t>(ripple.mapA().begin(), ripple.mapA().end()), expected);
  EXPECT_EQ(ripple.mapB()[2 * width + 2], 64);
  EXPECT_EQ(ripple.page(), 1);
}

TEST(WaterRipple, RenderingBendsAndShadesBySlopesOfMapA) {
  const int width = 8;
  WaterRipple ripple;
  ripple.create(width, 8);
  // At (2,2): slope d = 16 - 0 = 16 and v = (16 - 0) >> 3 = 2, so it shows the source pixel two
  // rows and two columns further on, 16 darker in every channel.
  ripple.mapA()[2 * width + 2] = 16;
  std::vector<uint32_t> source(64, 0x00804020);
  source[4 * width + 4] = 0x00FF0A30;
  std::vector<uint32_t> target(64, 0);
  ripple.step(source, target);
  EXPECT_EQ(target[2 * width + 2], 0x00EF0020u);
  // (1,2) sees the negative slope of its right neighbour: d = -16 brightens, v = 0, two pixels back.
  EXPECT_EQ(target[2 * width + 1], 0x00905030u);
}

}  // namespace
}  // namespace quillix
