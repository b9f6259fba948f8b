#pragma once

#include <QFont>
#include <QImage>
#include <QPainter>
#include <QRect>
#include <cstdint>
#include <string_view>

#include "platform/ui/colour.h"
#include "platform/ui/draw_flags.h"

namespace quillix::ui {

// The drawing operations the windows and controls use, with the state they expect: a text
// colour, a background colour and mode for text, and text-drawing flags (draw_flags.h).
// Rectangles are QRects built from left, top, width and height.
class Painter {
 public:
  // Paints on `device` with `font` (for widgets, pass the widget's font).
  Painter(QPaintDevice* device, const QFont& font);

  QPainter& qt() { return painter_; }

  void setTextColour(Colour colour) { textColour_ = colour; }
  void setBackColour(Colour colour) { backColour_ = colour; }
  // With a transparent background text is drawn over what is there; otherwise its box is first
  // filled with the background colour.
  void setTransparentBackground(bool transparent) { transparentBackground_ = transparent; }
  void setFont(const QFont& font);
  const QFont& font() const { return font_; }

  // Copies width × height pixels from (sourceX, sourceY) of `image` to (x, y), unscaled.
  void blit(const QImage& image, int x, int y, int width, int height, int sourceX = 0, int sourceY = 0);
  // Scales the `source` part of `image` onto `target`.
  void stretch(const QImage& image, const QRect& target, const QRect& source);
  void stretch(const QImage& image, const QRect& target) { stretch(image, target, image.rect()); }
  // Repeats `image` across `target` row by row from its top-left corner, cutting the last ones.
  void tile(const QImage& image, const QRect& target);
  void fill(const QRect& rect, Colour colour);
  // Draws `source` part of `image` onto `target` at a constant opacity of alpha / 255.
  void alphaBlend(const QRect& target, const QImage& image, const QRect& source, int alpha);

  // Draws 8-bit text with TextFormat flags. Without NoPrefix, "&&" shows "&" and "&x" underlines x.
  void drawText(std::string_view text, const QRect& rect, uint32_t format);
  // A 3-D edge (Edge flags) on all four sides, inside `rect`.
  void drawEdge(const QRect& rect, int32_t edge);
  // A dotted rectangle that inverts what it covers, so that drawing it twice removes it.
  void drawFocusRect(const QRect& rect);
  // A check box with CheckFrame state flags, as large as fits into `rect`.
  void drawCheckFrame(const QRect& rect, uint32_t state);

  // Further drawing is limited to `rect` (intersected with the current clip).
  void clipTo(const QRect& rect);
  void save() { painter_.save(); }
  void restore() { painter_.restore(); }

 private:
  void drawEdgeLine(QRect& rect, Colour topLeft, Colour bottomRight);

  QPainter painter_;
  QFont font_;
  Colour textColour_ = rgb(0, 0, 0);
  Colour backColour_ = rgb(255, 255, 255);
  bool transparentBackground_ = false;
};

}  // namespace quillix::ui
