#include "ui/skin/water_ripple.h"

#include <algorithm>
#include <cstdlib>

namespace quillix {
namespace {

// One colour byte darkened (or brightened) by the slope, kept inside 0 to 255.
uint32_t shadedByte(uint32_t pixel, int shift, int slope) {
  const int value = static_cast<int>((pixel >> shift) & 0xFF) - slope;
  return static_cast<uint32_t>(std::clamp(value, 0, 255)) << shift;
}

}  // namespace

WaterRipple::WaterRipple() : random_([] { return std::rand(); }) {}

void WaterRipple::create(int width, int height) {
  width_ = std::max(width, 0);
  height_ = std::max(height, 0);
  const size_t cells = static_cast<size_t>(width_) * static_cast<size_t>(height_);
  mapA_.assign(cells, 0);
  mapB_.assign(cells, 0);
  page_ = 0;
}

int WaterRipple::randomCentre(int extent, int radius) const {
  const int span = extent - 2 * radius - 1;
  return random_() % span + radius + 1;
}

void WaterRipple::drop(int x, int y, int radius, int height, int page) {
  if (radius <= 0) return;
  // A surface too small for a disc of this radius has no random interior position to offer.
  if ((x < 0 && width_ - 2 * radius - 1 <= 0) || (y < 0 && height_ - 2 * radius - 1 <= 0)) return;
  if (x < 0) x = randomCentre(width_, radius);
  if (y < 0) y = randomCentre(height_, radius);

  int left = -radius;
  int top = -radius;
  int right = radius;
  int bottom = radius;
  if (x - radius < 1) left = 1 - x;
  if (y - radius < 1) top = 1 - y;
  if (x + radius > width_ - 1) right = width_ - x - 1;
  if (y + radius > height_ - 1) bottom = height_ - y - 1;

  std::vector<int32_t>& map = page == 0 ? mapA_ : mapB_;
  const int radiusSquared = radius * radius;
  for (int dy = top; dy < bottom; ++dy) {
    for (int dx = left; dx < right; ++dx) {
      if (dx * dx + dy * dy >= radiusSquared) continue;
      map[static_cast<size_t>(width_) * static_cast<size_t>(y + dy) + static_cast<size_t>(x + dx)] += height;
    }
  }
}

void WaterRipple::step(std::span<const uint32_t> source, std::span<uint32_t> target) {
  render(source, target);
  update(page_, damping_);
  page_ ^= 1;
}

void WaterRipple::update(int page, int damping) {
  std::vector<int32_t>& next = page == 0 ? mapA_ : mapB_;
  const std::vector<int32_t>& last = page == 0 ? mapB_ : mapA_;
  const int w = width_;
  for (int y = 1; y < height_ - 1; ++y) {
    for (int x = 1; x < w - 1; ++x) {
      const size_t i = static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x);
      const size_t up = i - static_cast<size_t>(w);
      const size_t down = i + static_cast<size_t>(w);
      const int32_t neighbours = last[up - 1] + last[up] + last[up + 1] + last[i - 1] + last[i + 1] + last[down - 1] +
                                 last[down] + last[down + 1];
      const int32_t wave = (neighbours >> 2) - next[i];
      next[i] = wave - (wave >> damping);
    }
  }
}

void WaterRipple::render(std::span<const uint32_t> source, std::span<uint32_t> target) const {
  const int64_t cells = static_cast<int64_t>(width_) * height_;
  if (static_cast<int64_t>(source.size()) < cells || static_cast<int64_t>(target.size()) < cells) return;
  const int w = width_;
  for (int y = 1; y < height_ - 1; ++y) {
    for (int x = 1; x < w - 1; ++x) {
      const size_t i = static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x);
      const int32_t slope = mapA_[i] - mapA_[i + 1];
      const int32_t vertical = (mapA_[i] - mapA_[i + static_cast<size_t>(w)]) >> 3;
      const int64_t j = static_cast<int64_t>(i) + static_cast<int64_t>(vertical) * w + (slope >> 3);
      if (j <= 0 || j >= cells) continue;
      const uint32_t pixel = source[static_cast<size_t>(j)];
      target[i] = shadedByte(pixel, 0, slope) | shadedByte(pixel, 8, slope) | shadedByte(pixel, 16, slope);
    }
  }
}

}  // namespace quillix
