#pragma once

#include <QImage>
#include <QRegion>
#include <optional>

#include "platform/ui/colour.h"

namespace quillix {

// The shape of a bitmap: every pixel outside the transparent range [key, key + tolerance] (per
// channel), in bitmap coordinates. Nothing for a missing bitmap.
std::optional<QRegion> regionFromBitmap(const QImage& bitmap, ui::Colour key, ui::Colour tolerance);

}  // namespace quillix
