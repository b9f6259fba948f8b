#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "platform/ui/colour.h"
#include "ui/skin/rect.h"

namespace quillix {

// The block a window shape is assembled in: a 32-byte header (type 1, rectangles) followed by the
// rectangles, grown 100 rectangles at a time, with a bounding rectangle widened by every addition.
class RegionData {
 public:
  static constexpr uint32_t HeaderBytes = 32;
  static constexpr uint32_t RectBytes = 16;
  static constexpr int GrowthRects = 100;
  // A batch this large is turned into a region and merged, so that no single block gets huge.
  static constexpr int BatchRects = 2000;

  RegionData();

  void add(const Rect& rect);
  // Empties the batch (the buffer keeps its size) and restores the initial bounding rectangle.
  void startBatch();

  int count() const { return count_; }
  std::span<const Rect> rects() const { return std::span(buffer_).first(static_cast<size_t>(count_)); }
  const Rect& bound() const { return bound_; }
  size_t bufferBytes() const { return HeaderBytes + RectBytes * buffer_.size(); }

 private:
  std::vector<Rect> buffer_;
  int count_ = 0;
  Rect bound_;
};

// A 32-bit image, top row first; each pixel is 0x??RRGGBB (the top byte is ignored).
struct PixelRows {
  std::span<const uint32_t> pixels;
  int width = 0;
  int height = 0;
  int stride = 0;  // pixels from one row to the next
};

// Walks the image from its top row and collects, row by row, the runs of pixels outside the
// transparent range [key, key + tolerance] (per channel, capped at 255) as one-pixel-high
// rectangles. `mergeBatch` receives every full batch of 2000 and, at the end, the rest (possibly
// none). Returns false without calling it when the rows do not fit the pixel span.
bool collectOpaqueRuns(const PixelRows& image, ui::Colour key, ui::Colour tolerance,
                       const std::function<void(const RegionData&)>& mergeBatch);

}  // namespace quillix
