#pragma once

#include "platform/ui/painter.h"
#include "ui/skin/cell_info.h"
#include "ui/skin/list_logic.h"

namespace quillix {

// Draws one cell of the skinned list from its record: check box, image, progress bar with
// two-coloured text, text, and the focus rectangle when `drawFocus` is set.
void paintCell(ui::Painter& painter, const CellInfo& info, const CellLayout& layout, const CellState& state,
               const SystemColours& system, bool fullRowSelect, bool drawFocus);

// The system colours cells fall back on, from the desktop's palette.
SystemColours currentSystemColours();

inline QRect toQRect(const Rect& rect) { return {rect.left, rect.top, rect.width(), rect.height()}; }
inline Rect toRect(const QRect& rect) {
  return {rect.left(), rect.top(), rect.left() + rect.width(), rect.top() + rect.height()};
}

}  // namespace quillix
