#include "ui/skin/list_logic.h"

#include <algorithm>
#include <cctype>

namespace quillix {
namespace {

ui::Colour orDefault(ui::Colour colour, ui::Colour fallback) { return colour == DefaultColour ? fallback : colour; }

bool startsWithIgnoringCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) != std::tolower(static_cast<unsigned char>(prefix[i]))) {
      return false;
    }
  }
  return true;
}

}  // namespace

ui::Colour cellTextColour(const CellInfo& info, const CellState& state, const SystemColours& system,
                          bool ignoreSelection, bool forceSelected) {
  if ((state.selected && !ignoreSelection) || forceSelected) {
    if (state.focusedCell && state.listHasFocus) return orDefault(info.focusCellTextColour, system.highlightText);
    return orDefault(info.selTextColour, state.listHasFocus ? system.highlightText : system.windowText);
  }
  if (state.hot) return orDefault(info.hotTextColour, system.hotLight);
  return orDefault(info.textColour, system.windowText);
}

ui::Colour cellBackColour(const CellInfo& info, const CellState& state, const SystemColours& system,
                          bool ignoreSelection) {
  if (ignoreSelection || !state.selected) return orDefault(info.backColour, system.window);
  if (state.focusedCell && state.listHasFocus) return orDefault(info.focusCellBackColour, system.hotLight);
  const ui::Colour selected = state.listHasFocus ? info.selBackColour : info.selBackColourNoFocus;
  if (selected != DefaultColour) return selected;
  if (!state.cellFocus && state.hot) return system.hotLight;
  return state.listHasFocus ? system.highlight : system.buttonFace;
}

Rect cellBounds(int column, int columnCount, const Rect& subItemBounds, int32_t column1Left) {
  Rect cell = subItemBounds;
  if (column == 0 && columnCount >= 2) cell.right = column1Left;
  return cell;
}

CellLayout layoutCell(const Rect& cell, const CellInfo& info, std::optional<ImageSize> image) {
  CellLayout layout;
  layout.cell = cell;
  const int32_t cellHeight = cell.height();
  int32_t textLeft = cell.left;

  if (info.hasCheck) {
    layout.checkLayout = {cell.left, cell.top, cell.left + cellHeight, cell.bottom};
    layout.checkDraw = layout.checkLayout;
    if (info.centerCheck) {
      const int32_t left = cell.left + (cell.width() - cellHeight) / 2;
      layout.checkDraw = {left, cell.top, left + cellHeight, cell.bottom};
    }
    textLeft = layout.checkLayout.right;
  }

  if (info.imageIndex >= 0 && image && cell.width() > 0) {
    const int32_t width = std::min(image->width, cell.width());
    const int32_t height = cellHeight >= image->height - 1 ? image->height : std::min(image->height, cellHeight);
    int32_t left = info.hasCheck ? layout.checkLayout.right : cell.left + 1;
    if (info.centerImage) left = cell.left + (cell.width() - width) / 2;
    const int32_t top = std::max(cell.top, cell.top + (cellHeight - image->height) / 2);
    layout.imageLayout = {left, cell.top, left + width, cell.bottom};
    layout.imageDraw = {left, top, left + width, top + height};
    textLeft = layout.imageLayout.right;
  }

  layout.text = {textLeft, cell.top, cell.right, cell.bottom};
  if (info.progressMax > 0) {
    layout.hasBar = true;
    layout.bar = {layout.text.left + 1, layout.text.top + 1, layout.text.right - 2, layout.text.bottom - 1};
    layout.barFill = layout.bar;
    if (info.barEdge != 0) {
      layout.barFill = {layout.bar.left + 2, layout.bar.top + 2, layout.bar.right - 2, layout.bar.bottom - 2};
    }
  }
  return layout;
}

int32_t progressFillWidth(int32_t width, int32_t position, int32_t maximum) {
  if (position <= 0 || width <= 0 || maximum <= 0) return 0;
  if (position >= maximum) return width;
  return static_cast<int32_t>(static_cast<int64_t>(width) * position / maximum);
}

int findRowByPrefix(int start, int rowCount, std::string_view prefix, const std::function<std::string(int)>& textOf) {
  if (rowCount <= 0) return -1;
  if (start < 0 || start >= rowCount) start = 0;
  int row = start;
  do {
    if (startsWithIgnoringCase(textOf(row), prefix)) return row;
    row = row + 1 == rowCount ? 0 : row + 1;
  } while (row != start);
  return -1;
}

std::optional<int> negotiateFocusColumn(int current, int requested, int columnCount, bool cellFocus,
                                        const std::function<void(FocusColumnChange&)>& ask) {
  if (!cellFocus || requested < 0 || requested >= columnCount) return std::nullopt;
  FocusColumnChange change{current, requested, true};
  ask(change);
  if (!change.allow || change.proposed < 0 || change.proposed >= columnCount) return std::nullopt;
  return change.proposed;
}

int32_t columnScrollDelta(int32_t offset, int32_t width, int32_t clientRight) {
  return offset < 0 || offset + width > clientRight ? offset : 0;
}

std::optional<std::pair<int, int>> visibleRowRange(int first, int last, int top, int perPage, int rowCount) {
  if (rowCount <= 0) return std::nullopt;
  const int lastVisible = std::min(top + perPage, rowCount - 1);
  if (last < top || first > lastVisible) return std::nullopt;
  const int from = std::max(first, top);
  const int to = std::min(last, lastVisible);
  if (from > to) return std::nullopt;
  return std::make_pair(from, to);
}

namespace {

bool continuesCharacter(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

size_t characterCount(std::string_view text) {
  return static_cast<size_t>(std::count_if(text.begin(), text.end(), [](char byte) { return !continuesCharacter(byte); }));
}

// The bytes of the first `count` characters of `text`.
size_t bytesOfCharacters(std::string_view text, size_t count) {
  size_t at = 0;
  for (size_t seen = 0; at < text.size(); ++at) {
    if (!continuesCharacter(text[at]) && seen++ == count) break;
  }
  return at;
}

void wrapParagraph(std::string_view paragraph, size_t lineLength, std::vector<std::string>& lines) {
  std::string line;
  size_t lineCharacters = 0;
  const auto endLine = [&] {
    lines.push_back(std::move(line));
    line.clear();
    lineCharacters = 0;
  };
  while (!paragraph.empty()) {
    const size_t space = paragraph.find(' ');
    std::string_view word = paragraph.substr(0, space);
    paragraph = space == std::string_view::npos ? std::string_view() : paragraph.substr(space + 1);
    size_t wordCharacters = characterCount(word);
    if (lineCharacters > 0 && lineCharacters + 1 + wordCharacters > lineLength) endLine();
    // A word longer than a line starts on a line of its own, which the first check ended.
    while (wordCharacters > lineLength) {
      const size_t cut = bytesOfCharacters(word, lineLength);
      lines.emplace_back(word.substr(0, cut));
      word.remove_prefix(cut);
      wordCharacters -= lineLength;
    }
    if (lineCharacters > 0) {
      line += ' ';
      ++lineCharacters;
    }
    line += word;
    lineCharacters += wordCharacters;
  }
  lines.push_back(std::move(line));
}

}  // namespace

std::vector<std::string> wrapTipLines(std::string_view text, size_t lineLength) {
  std::vector<std::string> lines;
  if (lineLength == 0) return {std::string(text)};
  for (size_t start = 0;;) {
    const size_t end = text.find('\n', start);
    wrapParagraph(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start), lineLength,
                  lines);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return lines;
}

}  // namespace quillix
