#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ui/skin/cell_info.h"
#include "ui/skin/rect.h"

namespace quillix {

// The system colours a cell falls back on when its record leaves a colour at DefaultColour.
struct SystemColours {
  ui::Colour window = 0;
  ui::Colour windowText = 0;
  ui::Colour highlight = 0;
  ui::Colour highlightText = 0;
  ui::Colour hotLight = 0;
  ui::Colour buttonFace = 0;
};

// Where a cell stands when it is drawn.
struct CellState {
  bool selected = false;
  bool hot = false;
  // Cell focus is on and the cell lies in the focused column.
  bool focusedCell = false;
  // The list is the window with the keyboard focus.
  bool listHasFocus = false;
  bool cellFocus = true;
};

ui::Colour cellTextColour(const CellInfo& info, const CellState& state, const SystemColours& system,
                          bool ignoreSelection, bool forceSelected = false);
ui::Colour cellBackColour(const CellInfo& info, const CellState& state, const SystemColours& system,
                          bool ignoreSelection);

struct ImageSize {
  int32_t width = 0;
  int32_t height = 0;
};

// The parts of one cell. Empty rectangles stand for parts the cell does not have.
struct CellLayout {
  Rect cell;
  Rect checkLayout;
  Rect checkDraw;
  Rect imageLayout;
  Rect imageDraw;
  Rect text;
  bool hasBar = false;
  Rect bar;
  Rect barFill;
};

// Column 0 reports the bounds of the whole row; with a second column its cell ends where column
// 1 starts.
Rect cellBounds(int column, int columnCount, const Rect& subItemBounds, int32_t column1Left);

// Lays out a cell. `image` is the image list's image size when the cell shows an image.
CellLayout layoutCell(const Rect& cell, const CellInfo& info, std::optional<ImageSize> image);

// Width of the filled part of a bar `width` wide: nothing at 0 or below, everything at the maximum
// or beyond.
int32_t progressFillWidth(int32_t width, int32_t position, int32_t maximum);

// The first row from `start`, wrapping after the last row, whose text begins with `prefix`
// (case-insensitive, over the prefix's bytes); -1 when none does. A start at or past the row
// count starts at 0.
int findRowByPrefix(int start, int rowCount, std::string_view prefix, const std::function<std::string(int)>& textOf);

// Asks the parent (through `ask`) whether the focus may move from `current` to `requested`.
// Returns the column to move to, or nothing when the move is not allowed or not possible.
std::optional<int> negotiateFocusColumn(int current, int requested, int columnCount, bool cellFocus,
                                        const std::function<void(FocusColumnChange&)>& ask);

// How far to scroll so that a column whose left edge lies at `offset` in the view becomes
// visible: 0 when it already fits between 0 and `clientRight`, otherwise the offset itself.
int32_t columnScrollDelta(int32_t offset, int32_t width, int32_t clientRight);

// The part of the rows first..last that is on screen (top to top + perPage, at most the last
// row), or nothing.
std::optional<std::pair<int, int>> visibleRowRange(int first, int last, int top, int perPage, int rowCount);

// A tip's text in lines of at most `lineLength` characters, so that a long reason reads as a short
// paragraph: its own line breaks are kept, lines break at spaces, and a word longer than a line (a
// URL, a path) is cut where the line is full. Characters are counted, not bytes, and a cut never
// splits one.
std::vector<std::string> wrapTipLines(std::string_view text, size_t lineLength);

}  // namespace quillix
