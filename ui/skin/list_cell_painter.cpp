#include "ui/skin/list_cell_painter.h"

#include "platform/ui/image_list.h"
#include "platform/ui/system_colours.h"
#include "platform/ui/text_prefix.h"

namespace quillix {
namespace {

using ui::Colour;

// Everything one cell's drawing needs to choose its colours.
class CellColours {
 public:
  CellColours(const CellInfo& info, const CellState& state, const SystemColours& system)
      : info_(info), state_(state), system_(system) {}

  Colour back(bool ignoreSelection) const { return cellBackColour(info_, state_, system_, ignoreSelection); }
  Colour text(bool ignoreSelection) const { return cellTextColour(info_, state_, system_, ignoreSelection); }
  Colour bar() const { return info_.barColour == DefaultColour ? system_.highlight : info_.barColour; }
  Colour barText() const { return info_.barTextColour == DefaultColour ? system_.highlightText : info_.barTextColour; }

 private:
  const CellInfo& info_;
  const CellState& state_;
  const SystemColours& system_;
};

void paintCheck(ui::Painter& painter, const CellInfo& info, const CellLayout& layout, const CellColours& colours) {
  painter.fill(toQRect(layout.checkLayout), colours.back(info.plainCheckBack || info.noSelectionLook));
  painter.drawCheckFrame(toQRect(layout.checkDraw), info.checkState);
}

void paintImage(ui::Painter& painter, const CellInfo& info, const CellLayout& layout, const CellState& state,
                const CellColours& colours) {
  ui::ImageList* images = info.imageList;
  if (images == nullptr || layout.imageDraw.isEmpty()) return;
  const Colour back = colours.back(info.plainImageBack || info.noSelectionLook);
  const Colour previous = images->setBackColour(back);
  painter.fill(toQRect(layout.imageLayout), back);
  const Colour selectedBack = colours.back(false);
  const bool blended =
      state.selected && !info.noSelectionLook && info.selectedImageStyle != 0 && selectedBack != NoPaint;
  images->draw(painter, info.imageIndex, toQRect(layout.imageDraw), blended ? info.selectedImageStyle : 0,
               blended ? selectedBack : NoPaint);
  images->setBackColour(previous);
}

// Fills the part of `outer` that lies outside `inner`.
void fillAround(ui::Painter& painter, const Rect& outer, const Rect& inner, Colour colour) {
  painter.fill(toQRect({outer.left, outer.top, outer.right, inner.top}), colour);
  painter.fill(toQRect({outer.left, inner.bottom, outer.right, outer.bottom}), colour);
  painter.fill(toQRect({outer.left, inner.top, inner.left, inner.bottom}), colour);
  painter.fill(toQRect({inner.right, inner.top, outer.right, inner.bottom}), colour);
}

// The bar's frame and fill; returns the filled part of the fill rectangle.
Rect paintBar(ui::Painter& painter, const CellInfo& info, const CellLayout& layout, const CellColours& colours,
              bool fullRowSelect) {
  fillAround(painter, layout.text, layout.bar, colours.back(!fullRowSelect || info.noSelectionLook));
  if (info.barEdge != 0) painter.drawEdge(toQRect(layout.bar), info.barEdge);
  painter.fill(toQRect(layout.barFill), colours.back(true));
  Rect filled = layout.barFill;
  filled.right = filled.left + progressFillWidth(layout.barFill.width(), info.progressPos, info.progressMax);
  if (filled.width() > 0) painter.fill(toQRect(filled), colours.bar());
  return filled;
}

void paintBarText(ui::Painter& painter, const std::string& text, const CellInfo& info, const CellLayout& layout,
                  const Rect& filled, const CellColours& colours) {
  const QRect area = toQRect(layout.barFill);
  painter.setTransparentBackground(true);
  if (filled.width() > 0) {
    painter.save();
    painter.clipTo(toQRect(filled));
    painter.setTextColour(colours.barText());
    painter.drawText(text, area, info.textFormat);
    painter.restore();
  }
  const Rect rest{filled.right, layout.barFill.top, layout.barFill.right, layout.barFill.bottom};
  if (rest.isEmpty()) return;
  painter.save();
  painter.clipTo(toQRect(rest));
  painter.setTextColour(colours.text(true));
  painter.drawText(text, area, info.textFormat);
  painter.restore();
}

void paintPlainText(ui::Painter& painter, const std::string& text, const CellInfo& info, const CellLayout& layout,
                    const CellColours& colours, bool fullRowSelect) {
  painter.fill(toQRect(layout.text), colours.back(!fullRowSelect || info.noSelectionLook));
  if (text.empty()) return;
  Rect area = layout.text;
  area.left += 2;
  const Colour textBack = colours.back(info.noSelectionLook);
  painter.setTextColour(colours.text(info.noSelectionLook));
  painter.setTransparentBackground(textBack == NoPaint);
  painter.setBackColour(textBack);
  painter.drawText(text, toQRect(area), info.textFormat);
}

}  // namespace

void paintCell(ui::Painter& painter, const CellInfo& info, const CellLayout& layout, const CellState& state,
               const SystemColours& system, bool fullRowSelect, bool drawFocus) {
  const CellColours colours(info, state, system);
  if (info.hasCheck) paintCheck(painter, info, layout, colours);
  if (info.imageIndex != -1) paintImage(painter, info, layout, state, colours);

  const QFont plainFont = painter.font();
  if (info.bold || info.italic) {
    QFont styled = plainFont;
    if (info.bold) styled.setWeight(QFont::Bold);
    if (info.italic) styled.setItalic(true);
    painter.setFont(styled);
  }
  // Doubled ampersands show as themselves instead of underlining the next letter.
  const std::string text = ui::escapePrefixes(info.text);
  if (layout.hasBar) {
    const Rect filled = paintBar(painter, info, layout, colours, fullRowSelect);
    paintBarText(painter, text, info, layout, filled, colours);
  } else {
    paintPlainText(painter, text, info, layout, colours, fullRowSelect);
  }
  painter.setFont(plainFont);

  if (drawFocus) painter.drawFocusRect(toQRect(layout.hasBar ? layout.barFill : layout.text));
}

SystemColours currentSystemColours() {
  using ui::SystemColour;
  return {ui::systemColour(SystemColour::Window),    ui::systemColour(SystemColour::WindowText),
          ui::systemColour(SystemColour::Highlight), ui::systemColour(SystemColour::HighlightText),
          ui::systemColour(SystemColour::HotLight),  ui::systemColour(SystemColour::ButtonFace)};
}

}  // namespace quillix
