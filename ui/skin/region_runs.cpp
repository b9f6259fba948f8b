#include "ui/skin/region_runs.h"

#include <algorithm>
#include <limits>

namespace quillix {
namespace {

constexpr Rect InitialBound{std::numeric_limits<int32_t>::max(), std::numeric_limits<int32_t>::max(), 0, 0};

// The per-channel transparent range of a key colour and its tolerance.
class TransparentRange {
 public:
  TransparentRange(ui::Colour key, ui::Colour tolerance)
      : lowRed_(ui::redOf(key)),
        lowGreen_(ui::greenOf(key)),
        lowBlue_(ui::blueOf(key)),
        highRed_(capped(lowRed_, ui::redOf(tolerance))),
        highGreen_(capped(lowGreen_, ui::greenOf(tolerance))),
        highBlue_(capped(lowBlue_, ui::blueOf(tolerance))) {}

  bool contains(uint32_t pixel) const {
    const int red = static_cast<int>((pixel >> 16) & 0xFF);
    const int green = static_cast<int>((pixel >> 8) & 0xFF);
    const int blue = static_cast<int>(pixel & 0xFF);
    return red >= lowRed_ && red <= highRed_ && green >= lowGreen_ && green <= highGreen_ && blue >= lowBlue_ &&
           blue <= highBlue_;
  }

 private:
  static int capped(int low, int tolerance) { return std::min(low + tolerance, 255); }

  int lowRed_, lowGreen_, lowBlue_;
  int highRed_, highGreen_, highBlue_;
};

bool rowsFit(const PixelRows& image) {
  if (image.width <= 0 || image.height <= 0) return image.width >= 0 && image.height >= 0;
  if (image.stride < image.width) return false;
  const uint64_t needed = static_cast<uint64_t>(image.height - 1) * static_cast<uint64_t>(image.stride) +
                          static_cast<uint64_t>(image.width);
  return needed <= image.pixels.size();
}

}  // namespace

RegionData::RegionData() : buffer_(GrowthRects), bound_(InitialBound) {}

void RegionData::add(const Rect& rect) {
  if (static_cast<size_t>(count_) == buffer_.size()) buffer_.resize(buffer_.size() + GrowthRects);
  buffer_[static_cast<size_t>(count_)] = rect;
  ++count_;
  bound_.left = std::min(bound_.left, rect.left);
  bound_.top = std::min(bound_.top, rect.top);
  bound_.right = std::max(bound_.right, rect.right);
  bound_.bottom = std::max(bound_.bottom, rect.bottom);
}

void RegionData::startBatch() {
  count_ = 0;
  bound_ = InitialBound;
}

bool collectOpaqueRuns(const PixelRows& image, ui::Colour key, ui::Colour tolerance,
                       const std::function<void(const RegionData&)>& mergeBatch) {
  if (!rowsFit(image)) return false;
  const TransparentRange transparent(key, tolerance);
  RegionData data;
  for (int y = 0; y < image.height; ++y) {
    const auto row = image.pixels.subspan(static_cast<size_t>(y) * static_cast<size_t>(image.stride),
                                          static_cast<size_t>(image.width));
    for (int x = 0; x < image.width; ++x) {
      const int runStart = x;
      while (x < image.width && !transparent.contains(row[static_cast<size_t>(x)])) ++x;
      if (x == runStart) continue;
      data.add({runStart, y, x, y + 1});
      if (data.count() == RegionData::BatchRects) {
        mergeBatch(data);
        data.startBatch();
      }
    }
  }
  mergeBatch(data);
  return true;
}

}  // namespace quillix
