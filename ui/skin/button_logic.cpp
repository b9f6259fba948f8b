#include "ui/skin/button_logic.h"

namespace quillix {

ButtonMode buttonModeFromStyle(uint32_t style) {
  if ((style & 3u) == 3u) return ButtonMode::CheckBox;
  if ((style & 9u) == 9u) return ButtonMode::Radio;
  return ButtonMode::Push;
}

FadeProgress fadeTick(int32_t alpha, FadeState state, int32_t step) {
  switch (state) {
    case FadeState::FadingIn:
      alpha += step;
      if (alpha > 255 - step) return {255, FadeState::Idle, true};
      return {alpha, state, false};
    case FadeState::FadingOut:
      alpha -= step;
      if (alpha < step) return {0, FadeState::Idle, true};
      return {alpha, state, false};
    case FadeState::Idle:
      break;
  }
  return {alpha, FadeState::Idle, false};
}

int16_t effectiveFocusInset(int16_t inset) {
  return (static_cast<uint16_t>(inset) & 0x8000u) != 0 ? int16_t{0} : inset;
}

}  // namespace quillix
