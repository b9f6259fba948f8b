#pragma once

#include <array>

#include "platform/ui/dialog_units.h"

// Where the controls of the skinned windows sit, in dialog units, and which bitmaps they wear.
// The artwork is drawn to these positions, so the windows must use the same ones.
namespace quillix::skin {

struct ButtonLayout {
  int id = 0;
  ui::UnitRect rect;
  int normalBitmap = 0;
  int highlightBitmap = 0;
};

inline constexpr int IconId = 128;
inline constexpr int MainFaceId = 137;
inline constexpr int OptionsFaceId = 139;
inline constexpr int RipplePictureId = 130;

// The main window: 342 × 229 units, face 511 × 398 pixels.
inline constexpr ui::UnitRect MainWindowSize{0, 0, 342, 229};
inline constexpr std::array<ButtonLayout, 5> MainButtons = {{
    {1009, {37, 89, 187, 11}, 142, 141},
    {1010, {37, 106, 156, 11}, 144, 143},
    {1011, {268, 9, 20, 20}, 146, 145},
    {1012, {288, 9, 20, 20}, 148, 147},
    {2, {309, 9, 20, 20}, 150, 149},
}};

// The download options dialog: 266 × 217 units, face 398 × 377 pixels, the water picture
// 384 × 348 pixels at (7, 23).
inline constexpr ui::UnitRect OptionsDialogSize{0, 0, 266, 217};
inline constexpr std::array<ButtonLayout, 2> OptionsButtons = {{
    {1, {95, 189, 70, 12}, 160, 161},
    {2, {170, 189, 70, 12}, 162, 159},
}};
inline constexpr std::array<ui::UnitRect, 3> OptionsCheckBoxes = {{
    {17, 112, 9, 8},
    {107, 112, 9, 8},
    {189, 112, 9, 8},
}};
// The name edit and the format and folder lists.
inline constexpr std::array<ui::UnitRect, 3> OptionsFields = {{
    {127, 64, 118, 12},
    {127, 78, 118, 12},
    {127, 93, 118, 12},
}};
inline constexpr int PictureLeft = 7;
inline constexpr int PictureTop = 23;
inline constexpr int PictureWidth = 384;
inline constexpr int PictureHeight = 348;

}  // namespace quillix::skin
