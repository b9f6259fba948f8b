#include "ui/skin/region_runs.h"

#include <gtest/gtest.h>

#include <vector>

namespace quillix {
namespace {

constexpr uint32_t Magenta = 0x00FF00FF;
constexpr uint32_t Violet = 0x003A2256;

struct Collected {
  std::vector<int> batchSizes;
  std::vector<Rect> rects;
  std::vector<Rect> bounds;
};

Collected collect(const std::vector<uint32_t>& pixels, int width, int height, ui::Colour key = ui::FaceKeyColour,
                  ui::Colour tolerance = 0) {
  Collected out;
  const bool walked = collectOpaqueRuns({pixels, width, height, width}, key, tolerance, [&](const RegionData& batch) {
    out.batchSizes.push_back(batch.count());
    out.rects.insert(out.rects.end(), batch.rects().begin(), batch.rects().end());
    out.bounds.push_back(batch.bound());
  });
  EXPECT_TRUE(walked);
  return out;
}

// The pixels the rectangles cover, as a mask of the image.
std::vector<bool> rasterise(const std::vector<Rect>& rects, int width, int height) {
  std::vector<bool> mask(static_cast<size_t>(width * height), false);
  for (const Rect& rect : rects) {
    EXPECT_EQ(rect.height(), 1);
    for (int y = rect.top; y < rect.bottom; ++y) {
      for (int x = rect.left; x < rect.right; ++x) {
        EXPECT_FALSE(mask[static_cast<size_t>(y * width + x)]) << "overlap at " << x << "," << y;
        mask[static_cast<size_t>(y * width + x)] = true;
      }
    }
  }
  return mask;
}

std::vector<bool> opaquePixels(const std::vector<uint32_t>& pixels) {
  std::vector<bool> mask;
  for (uint32_t pixel : pixels) mask.push_back((pixel & 0x00FFFFFF) != Magenta);
  return mask;
}

TEST(RegionRuns, FaceOnMagentaYieldsExactlyItsOpaquePixelsAndKeepsAHole) {
  const int width = 12;
  const int height = 9;
  std::vector<uint32_t> pixels(width * height, Magenta);
  for (int y = 1; y < 8; ++y) {
    for (int x = 2; x < 11; ++x) pixels[y * width + x] = Violet;
  }
  pixels[0 * width + 11] = Violet;     // a single pixel touching the right edge
  pixels[4 * width + 6] = 0xFFFF00FF;  // a hole; the top byte does not count
  const Collected out = collect(pixels, width, height);
  EXPECT_EQ(rasterise(out.rects, width, height), opaquePixels(pixels));
  EXPECT_FALSE(rasterise(out.rects, width, height)[4 * width + 6]);
  // Row 4 is two runs around the hole; every other face row is one.
  EXPECT_EQ(out.rects.size(), 1u + 6u + 2u);
  ASSERT_EQ(out.batchSizes, std::vector<int>({9}));
  EXPECT_EQ(out.bounds[0], (Rect{2, 0, 12, 8}));
}

TEST(RegionRuns, ToleranceWidensTheTransparentRangePerChannelUpTo255) {
  const std::vector<uint32_t> pixels = {
      0x00FA00FA,  // the key itself
      0x00FF04FF,  // inside key + tolerance on every channel
      0x00FF05FF,  // green just past its tolerance
      0x00F900FF,  // red below the key
  };
  const Collected out = collect(pixels, 4, 1, ui::rgb(250, 0, 250), ui::rgb(10, 4, 10));
  EXPECT_EQ(rasterise(out.rects, 4, 1), std::vector<bool>({false, false, true, true}));
}

TEST(RegionRuns, MoreThanOneBatchOfRunsStillGivesTheWholeShape) {
  // Every other pixel opaque: 60 runs per row, 2520 runs in all.
  const int width = 120;
  const int height = 42;
  std::vector<uint32_t> pixels(width * height, Magenta);
  for (int y = 0; y < height; ++y) {
    for (int x = y % 2; x < width; x += 2) pixels[y * width + x] = Violet;
  }
  const Collected out = collect(pixels, width, height);
  EXPECT_EQ(out.batchSizes, std::vector<int>({2000, 520}));
  EXPECT_EQ(rasterise(out.rects, width, height), opaquePixels(pixels));
  // The second batch starts with a fresh bounding rectangle.
  EXPECT_EQ(out.bounds[1].top, 2000 / 60);
}

TEST(RegionRuns, BufferGrowsOneHundredRectanglesAtATime) {
  RegionData data;
  EXPECT_EQ(data.bufferBytes(), 1632u);
  for (int i = 0; i < 100; ++i) data.add({i, 0, i + 1, 1});
  EXPECT_EQ(data.bufferBytes(), 1632u);
  data.add({0, 1, 1, 2});
  EXPECT_EQ(data.bufferBytes(), 1632u + 1600u);
  data.startBatch();
  EXPECT_EQ(data.count(), 0);
  EXPECT_EQ(data.bufferBytes(), 1632u + 1600u);
}

TEST(RegionRuns, RowsThatDoNotFitThePixelsAreRefused) {
  const std::vector<uint32_t> pixels(10, Violet);
  bool called = false;
  const auto merge = [&](const RegionData&) { called = true; };
  EXPECT_FALSE(collectOpaqueRuns({pixels, 4, 3, 4}, ui::FaceKeyColour, 0, merge));
  EXPECT_FALSE(collectOpaqueRuns({pixels, 4, 2, 3}, ui::FaceKeyColour, 0, merge));
  EXPECT_FALSE(called);
}

}  // namespace
}  // namespace quillix
