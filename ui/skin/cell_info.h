#pragma once

#include <cstdint>
#include <string>

#include "platform/ui/colour.h"
#include "platform/ui/draw_flags.h"

namespace quillix {

namespace ui {
class ImageList;
}

// Stands for the system colour of a field's role.
inline constexpr ui::Colour DefaultColour = 0xFF000000;
// Means: paint nothing.
inline constexpr ui::Colour NoPaint = ui::NoColour;

// Messages the skinned list sends to its parent: wParam is the list, lParam the record.
namespace ListMessage {
inline constexpr uint32_t CellInfoRequest = 3003;
inline constexpr uint32_t FocusColumnChanging = 3004;
inline constexpr uint32_t CellClicked = 3005;
inline constexpr uint32_t HeaderRightClick = 3006;
// Sent by the in-place editor when it loses the focus without committing.
inline constexpr uint32_t EditFocusLost = 3007;
}  // namespace ListMessage

inline constexpr uint32_t DefaultCellTextFormat =
    ui::TextFormat::EndEllipsis | ui::TextFormat::SingleLine | ui::TextFormat::VCenter;
inline constexpr int32_t SelectedImageBlend50 = 4;

// Everything the list needs to draw, search or explain one cell. The list owns one record and
// reuses it for every request; the parent fills it in while answering CellInfoRequest.
struct CellInfo {
  std::string text;
  // Not reset between requests: a cell whose parent leaves it alone shows the previous tip.
  std::string tipText;
  bool noSelectionLook = false;
  bool editable = false;
  bool bold = false;
  bool italic = false;
  uint32_t textFormat = DefaultCellTextFormat;
  int32_t imageIndex = -1;
  ui::ImageList* imageList = nullptr;
  bool plainImageBack = true;
  bool centerImage = false;
  int32_t selectedImageStyle = SelectedImageBlend50;
  uint32_t checkState = 0;
  bool hasCheck = false;
  bool centerCheck = false;
  bool plainCheckBack = true;
  int32_t progressMax = -1;
  int32_t progressPos = 0;
  ui::Colour barColour = DefaultColour;
  ui::Colour barTextColour = DefaultColour;
  int32_t barEdge = ui::Edge::Sunken;
  ui::Colour textColour = DefaultColour;
  ui::Colour backColour = DefaultColour;
  ui::Colour hotTextColour = DefaultColour;
  ui::Colour selTextColour = DefaultColour;
  ui::Colour selBackColour = DefaultColour;
  ui::Colour selBackColourNoFocus = DefaultColour;
  ui::Colour focusCellTextColour = DefaultColour;
  ui::Colour focusCellBackColour = DefaultColour;
  int32_t item = 0;
  int32_t subItem = 0;
  bool selected = false;
  bool hot = false;

  // Back to the values every request starts from, except tipText.
  void reset() {
    CellInfo fresh;
    fresh.tipText = std::move(tipText);
    *this = std::move(fresh);
  }
};

// FocusColumnChanging: clearing `allow` vetoes the change; a changed `proposed` is used instead.
struct FocusColumnChange {
  int32_t current = 0;
  int32_t proposed = 0;
  bool allow = true;
};

struct CellClick {
  int32_t row = 0;
  int32_t column = 0;
  bool onImage = false;
  bool onCheck = false;
};

// The column under the cursor (-1 for none) and the cursor in screen coordinates.
struct HeaderRightClickInfo {
  int32_t column = -1;
  int32_t x = 0;
  int32_t y = 0;
};

}  // namespace quillix
