#pragma once

#include <QColor>

#include "platform/ui/colour.h"

namespace quillix::ui {

// Colours of the desktop's roles, taken from the application palette.
enum class SystemColour {
  Window,
  WindowText,
  Highlight,
  HighlightText,
  HotLight,
  ButtonFace,
  ButtonText,
  ButtonHighlight,
  ButtonLight,
  ButtonShadow,
  DarkShadow,
};

Colour systemColour(SystemColour role);

inline QColor toQColor(Colour colour) { return QColor(redOf(colour), greenOf(colour), blueOf(colour)); }
inline Colour fromQColor(const QColor& colour) {
  return rgb(static_cast<uint8_t>(colour.red()), static_cast<uint8_t>(colour.green()),
             static_cast<uint8_t>(colour.blue()));
}

}  // namespace quillix::ui
