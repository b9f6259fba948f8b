#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/ui/dialog_units.h"

namespace quillix::ui {

// Window style bits that decide how a window is built.
namespace WindowStyle {
inline constexpr uint32_t Popup = 0x80000000;
inline constexpr uint32_t Child = 0x40000000;
inline constexpr uint32_t Visible = 0x10000000;
inline constexpr uint32_t Disabled = 0x08000000;
inline constexpr uint32_t ClipChildren = 0x02000000;
inline constexpr uint32_t Border = 0x00800000;
inline constexpr uint32_t DialogFrame = 0x00400000;
inline constexpr uint32_t Caption = Border | DialogFrame;
inline constexpr uint32_t Group = 0x00020000;
inline constexpr uint32_t TabStop = 0x00010000;
inline constexpr uint32_t ModalFrame = 0x00000080;
}  // namespace WindowStyle

// Button styles; the low four bits are the button's type.
namespace ButtonStyle {
inline constexpr uint32_t PushButton = 0x0;
inline constexpr uint32_t DefaultPushButton = 0x1;
inline constexpr uint32_t AutoCheckBox = 0x3;
inline constexpr uint32_t AutoRadioButton = 0x9;
inline constexpr uint32_t OwnerDraw = 0xB;
inline constexpr uint32_t Flat = 0x8000;
}  // namespace ButtonStyle

// Edit styles.
namespace EditStyle {
inline constexpr uint32_t Center = 0x1;
inline constexpr uint32_t Right = 0x2;
inline constexpr uint32_t AutoHScroll = 0x80;
}  // namespace EditStyle

// List-view styles.
namespace ListStyle {
inline constexpr uint32_t Report = 0x1;
inline constexpr uint32_t SingleSelection = 0x4;
inline constexpr uint32_t ShowSelectionAlways = 0x8;
inline constexpr uint32_t OwnerData = 0x1000;
inline constexpr uint32_t NoSortHeader = 0x8000;
}  // namespace ListStyle

enum class ControlKind { Static, Button, Edit, ComboBox, ListView };

// Well-known command ids: the default button and the cancel button.
inline constexpr int IdOk = 1;
inline constexpr int IdCancel = 2;

// Notification codes that stock controls send with their command.
namespace Notify {
inline constexpr int Clicked = 0;
inline constexpr int SelectionChanged = 1;
}  // namespace Notify

struct ControlTemplate {
  ControlTemplate() = default;
  ControlTemplate(int controlId, ControlKind controlKind, UnitRect controlRect, std::string controlText,
                  uint32_t controlStyle, std::vector<std::string> listItems = {})
      : id(controlId),
        kind(controlKind),
        rect(controlRect),
        text(std::move(controlText)),
        style(controlStyle),
        items(std::move(listItems)) {}

  int id = 0;
  ControlKind kind = ControlKind::Static;
  UnitRect rect;
  std::string text;
  uint32_t style = WindowStyle::Visible;
  // Initial entries of a drop-down list.
  std::vector<std::string> items;
};

// A window described in dialog units, as dialog resources describe them. The size is that of the
// client area; the frame (a thin border, or a dialog frame without caption) lies around it.
struct DialogTemplate {
  int id = 0;
  int width = 0;
  int height = 0;
  uint32_t style = WindowStyle::Popup;
  std::string caption;
  std::string fontName = "Arial";
  int fontPoints = 8;
  std::vector<ControlTemplate> controls;
};

}  // namespace quillix::ui
