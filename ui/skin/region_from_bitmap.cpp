#include "ui/skin/region_from_bitmap.h"

#include <vector>

#include "ui/skin/region_runs.h"

namespace quillix {

std::optional<QRegion> regionFromBitmap(const QImage& bitmap, ui::Colour key, ui::Colour tolerance) {
  if (bitmap.isNull()) return std::nullopt;
  const QImage copy = bitmap.convertToFormat(QImage::Format_RGB32);
  const PixelRows rows{
      std::span(reinterpret_cast<const uint32_t*>(copy.constBits()), static_cast<size_t>(copy.sizeInBytes()) / 4),
      copy.width(), copy.height(), static_cast<int>(copy.bytesPerLine() / 4)};
  std::optional<QRegion> shape;
  std::vector<QRect> rects;
  const bool walked = collectOpaqueRuns(rows, key, tolerance, [&](const RegionData& batch) {
    rects.clear();
    for (const Rect& run : batch.rects()) rects.emplace_back(run.left, run.top, run.width(), run.height());
    QRegion part;
    part.setRects(rects.data(), static_cast<int>(rects.size()));
    shape = shape ? shape->united(part) : part;
  });
  if (!walked) return std::nullopt;
  return shape;
}

}  // namespace quillix
