#include "platform/ui/system_colours.h"

#include <QGuiApplication>
#include <QPalette>

namespace quillix::ui {
namespace {

QPalette::ColorRole paletteRole(SystemColour role) {
  switch (role) {
    case SystemColour::Window:
      return QPalette::Base;
    case SystemColour::WindowText:
      return QPalette::Text;
    case SystemColour::Highlight:
      return QPalette::Highlight;
    case SystemColour::HighlightText:
      return QPalette::HighlightedText;
    case SystemColour::HotLight:
      return QPalette::Link;
    case SystemColour::ButtonFace:
      return QPalette::Button;
    case SystemColour::ButtonText:
      return QPalette::ButtonText;
    case SystemColour::ButtonHighlight:
      return QPalette::Light;
    case SystemColour::ButtonLight:
      return QPalette::Midlight;
    case SystemColour::ButtonShadow:
      return QPalette::Dark;
    case SystemColour::DarkShadow:
      return QPalette::Shadow;
  }
  return QPalette::Base;
}

}  // namespace

Colour systemColour(SystemColour role) {
  return fromQColor(QGuiApplication::palette().color(QPalette::Active, paletteRole(role)));
}

}  // namespace quillix::ui
