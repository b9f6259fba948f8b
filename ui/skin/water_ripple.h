#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace quillix {

// A water surface over a picture: two height maps of a damped wave, rendered as refraction with
// shading. Pixels are 32-bit (blue, green, red, 0 in memory), rows in the images' own order.
// Everything is integer arithmetic with shifts, cheap enough for every 30 ms and every mouse move.
class WaterRipple {
 public:
  // Supplies the random positions of drops placed at negative coordinates.
  using RandomSource = std::function<int()>;

  WaterRipple();

  // Discards the old maps and starts with a flat surface of width × height cells, page 0.
  void create(int width, int height);

  // Adds `height` to every cell of a disc of radius r around (x, y) in map A (page 0) or map B
  // (page 1), touching only interior cells. A negative x or y is replaced by a random position
  // at least r + 1 cells from that edge.
  void drop(int x, int y, int radius, int height, int page);

  // Renders the picture `source` into `target` through map A, moves the wave one step and flips
  // the page. Both spans hold width × height pixels; border pixels of the target are not written.
  void step(std::span<const uint32_t> source, std::span<uint32_t> target);

  int page() const { return page_; }
  std::span<const int32_t> mapA() const { return mapA_; }
  std::span<const int32_t> mapB() const { return mapB_; }
  std::span<int32_t> mapA() { return mapA_; }
  std::span<int32_t> mapB() { return mapB_; }

  void setRandomSource(RandomSource source) { random_ = std::move(source); }

 private:
  void update(int page, int damping);
  void render(std::span<const uint32_t> source, std::span<uint32_t> target) const;
  int randomCentre(int extent, int radius) const;

  int32_t width_ = 0;
  int32_t height_ = 0;
  int32_t page_ = 0;
  int32_t damping_ = 5;
  std::vector<int32_t> mapA_;
  std::vector<int32_t> mapB_;
  RandomSource random_;
};

}  // namespace quillix
