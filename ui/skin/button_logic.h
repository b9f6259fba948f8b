#pragma once

#include <cstdint>

namespace quillix {

// How a skinned button behaves, read from its style when it is bound.
enum class ButtonMode : int32_t { Push = 0, CheckBox = 2, Radio = 4 };

// 3 in the low bits is an automatic check box, 9 an automatic radio button; anything else pushes.
ButtonMode buttonModeFromStyle(uint32_t style);

// How a button draws its images.
enum class DrawMode : int16_t { Copy = 0, Tile = 2, Fade = 100 };
inline constexpr int16_t StretchDrawMode = 1;

enum class FadeState : int32_t { Idle = 0, FadingIn = 1, FadingOut = 2 };

struct FadeProgress {
  int32_t alpha = 0;
  FadeState state = FadeState::Idle;
  // True on the tick that completes a fade: the fade timer stops there.
  bool finished = false;
};

// One tick of the cross-fade: fading in adds `step` and ends at 255 once the alpha exceeds
// 255 - step; fading out subtracts it and ends at 0 once the alpha drops below step; idle keeps it.
FadeProgress fadeTick(int32_t alpha, FadeState state, int32_t step);

// A focus inset with bit 15 set counts as none.
int16_t effectiveFocusInset(int16_t inset);

}  // namespace quillix
