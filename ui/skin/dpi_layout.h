#pragma once

#include <QRect>

#include "ui/skin/dpi_scale.h"

namespace quillix {

// A control's rectangle after the one-time re-layout of a skinned window on a dense screen:
// position and width by the horizontal factor (the top too, as the skins expect), height by the
// vertical one, each truncated.
inline QRect scaledForDpi(const QRect& rect, const DpiScaleFactors& factors) {
  return {static_cast<int>(rect.left() * factors.scaleX), static_cast<int>(rect.top() * factors.scaleX),
          static_cast<int>(rect.width() * factors.scaleX), static_cast<int>(rect.height() * factors.scaleY)};
}

}  // namespace quillix
