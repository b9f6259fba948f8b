#include "platform/ui/painter.h"

#include <QFontMetrics>
#include <QPainterPath>
#include <algorithm>

#include "platform/ui/qt_text.h"
#include "platform/ui/system_colours.h"
#include "platform/ui/text_prefix.h"

namespace quillix::ui {
namespace {

int qtAlignment(uint32_t format) {
  int flags = Qt::AlignLeft;
  if ((format & TextFormat::Center) != 0) {
    flags = Qt::AlignHCenter;
  } else if ((format & TextFormat::Right) != 0) {
    flags = Qt::AlignRight;
  }
  if ((format & TextFormat::SingleLine) == 0) {
    if ((format & TextFormat::WordBreak) != 0) flags |= Qt::TextWordWrap;
    return flags | Qt::AlignTop;
  }
  if ((format & TextFormat::VCenter) != 0) return flags | Qt::AlignVCenter;
  if ((format & TextFormat::Bottom) != 0) return flags | Qt::AlignBottom;
  return flags | Qt::AlignTop;
}

// A line break in single-line text is shown as a blank.
QString singleLine(QString text) {
  text.replace(QLatin1Char('\r'), QLatin1Char(' '));
  text.replace(QLatin1Char('\n'), QLatin1Char(' '));
  return text;
}

}  // namespace

Painter::Painter(QPaintDevice* device, const QFont& font) : painter_(device), font_(font) { painter_.setFont(font_); }

void Painter::setFont(const QFont& font) {
  font_ = font;
  painter_.setFont(font_);
}

void Painter::blit(const QImage& image, int x, int y, int width, int height, int sourceX, int sourceY) {
  const QRect source = QRect(sourceX, sourceY, width, height).intersected(image.rect());
  if (source.isEmpty()) return;
  painter_.drawImage(QPoint(x + source.x() - sourceX, y + source.y() - sourceY), image, source);
}

void Painter::stretch(const QImage& image, const QRect& target, const QRect& source) {
  if (image.isNull() || target.isEmpty() || source.isEmpty()) return;
  painter_.drawImage(target, image, source);
}

void Painter::tile(const QImage& image, const QRect& target) {
  if (image.isNull() || target.isEmpty()) return;
  painter_.save();
  painter_.setClipRect(target, Qt::IntersectClip);
  for (int y = target.top(); y < target.top() + target.height(); y += image.height()) {
    for (int x = target.left(); x < target.left() + target.width(); x += image.width()) {
      painter_.drawImage(QPoint(x, y), image);
    }
  }
  painter_.restore();
}

void Painter::fill(const QRect& rect, Colour colour) {
  if (colour == NoColour || rect.isEmpty()) return;
  painter_.fillRect(rect, toQColor(colour));
}

void Painter::alphaBlend(const QRect& target, const QImage& image, const QRect& source, int alpha) {
  if (image.isNull() || target.isEmpty()) return;
  painter_.save();
  painter_.setOpacity(std::clamp(alpha, 0, 255) / 255.0);
  painter_.drawImage(target, image, source);
  painter_.restore();
}

void Painter::drawText(std::string_view text, const QRect& rect, uint32_t format) {
  PrefixedText prefixed;
  if ((format & TextFormat::NoPrefix) != 0) {
    prefixed.shown = std::string(text);
  } else {
    prefixed = resolvePrefixes(text);
  }
  const bool oneLine = (format & TextFormat::SingleLine) != 0;
  QString shown = toQString(prefixed.shown);
  if (oneLine) shown = singleLine(shown);
  const QFontMetrics metrics(font_);
  const QString full = shown;
  if (oneLine && (format & TextFormat::EndEllipsis) != 0) {
    shown = metrics.elidedText(shown, Qt::ElideRight, rect.width());
  }
  int flags = qtAlignment(format);
  if ((format & TextFormat::NoClip) != 0) flags |= Qt::TextDontClip;

  painter_.save();
  if ((format & TextFormat::NoClip) == 0) painter_.setClipRect(rect, Qt::IntersectClip);
  const QRect bounds = painter_.boundingRect(rect, flags, shown);
  if (!transparentBackground_) painter_.fillRect(bounds, toQColor(backColour_));
  painter_.setPen(toQColor(textColour_));
  painter_.drawText(rect, flags, shown);
  if (oneLine && prefixed.underline >= 0 && shown == full) {
    const QString before =
        toQString(std::string_view(prefixed.shown).substr(0, static_cast<size_t>(prefixed.underline)));
    const QString underlined = full.mid(before.size(), 1);
    const int x = bounds.left() + metrics.horizontalAdvance(before);
    const int y = bounds.top() + metrics.ascent() + metrics.underlinePos();
    painter_.drawLine(x, y, x + metrics.horizontalAdvance(underlined) - 1, y);
  }
  painter_.restore();
}

void Painter::drawEdgeLine(QRect& rect, Colour topLeft, Colour bottomRight) {
  if (rect.width() <= 0 || rect.height() <= 0) return;
  const int left = rect.left();
  const int top = rect.top();
  const int right = rect.left() + rect.width() - 1;
  const int bottom = rect.top() + rect.height() - 1;
  painter_.fillRect(QRect(left, top, rect.width() - 1, 1), toQColor(topLeft));
  painter_.fillRect(QRect(left, top, 1, rect.height() - 1), toQColor(topLeft));
  painter_.fillRect(QRect(left, bottom, rect.width(), 1), toQColor(bottomRight));
  painter_.fillRect(QRect(right, top, 1, rect.height()), toQColor(bottomRight));
  rect.adjust(1, 1, -1, -1);
}

void Painter::drawEdge(const QRect& rect, int32_t edge) {
  QRect inner = rect;
  const Colour highlight = systemColour(SystemColour::ButtonHighlight);
  const Colour light = systemColour(SystemColour::ButtonLight);
  const Colour shadow = systemColour(SystemColour::ButtonShadow);
  const Colour darkShadow = systemColour(SystemColour::DarkShadow);
  if ((edge & Edge::RaisedOuter) != 0) {
    drawEdgeLine(inner, light, darkShadow);
  } else if ((edge & Edge::SunkenOuter) != 0) {
    drawEdgeLine(inner, shadow, highlight);
  }
  if ((edge & Edge::RaisedInner) != 0) {
    drawEdgeLine(inner, highlight, shadow);
  } else if ((edge & Edge::SunkenInner) != 0) {
    drawEdgeLine(inner, darkShadow, light);
  }
}

void Painter::drawFocusRect(const QRect& rect) {
  if (rect.width() <= 0 || rect.height() <= 0) return;
  painter_.save();
  painter_.setCompositionMode(QPainter::RasterOp_SourceXorDestination);
  const QColor white(255, 255, 255);
  const int right = rect.left() + rect.width() - 1;
  const int bottom = rect.top() + rect.height() - 1;
  for (int x = rect.left(); x <= right; x += 2) {
    painter_.fillRect(QRect(x, rect.top(), 1, 1), white);
    if (bottom != rect.top()) painter_.fillRect(QRect(x, bottom, 1, 1), white);
  }
  for (int y = rect.top() + 2; y < bottom; y += 2) {
    painter_.fillRect(QRect(rect.left(), y, 1, 1), white);
    if (right != rect.left()) painter_.fillRect(QRect(right, y, 1, 1), white);
  }
  painter_.restore();
}

void Painter::drawCheckFrame(const QRect& rect, uint32_t state) {
  const int side = std::min(rect.width(), rect.height()) - 2;
  if (side < 6) return;
  const QRect box(rect.left() + (rect.width() - side) / 2, rect.top() + (rect.height() - side) / 2, side, side);
  const bool inactive = (state & CheckFrame::Inactive) != 0;
  const bool pushed = (state & CheckFrame::Pushed) != 0;
  QRect inside = box;
  if ((state & CheckFrame::Flat) != 0) {
    const Colour frame = systemColour(SystemColour::ButtonShadow);
    drawEdgeLine(inside, frame, frame);
  } else {
    drawEdge(box, Edge::Sunken);
    inside = box.adjusted(2, 2, -2, -2);
  }
  fill(inside, systemColour(inactive || pushed ? SystemColour::ButtonFace : SystemColour::Window));
  if ((state & CheckFrame::Checked) == 0) return;
  const Colour mark = systemColour(inactive ? SystemColour::ButtonShadow : SystemColour::WindowText);
  const qreal w = inside.width();
  const qreal h = inside.height();
  QPainterPath tick;
  tick.moveTo(inside.left() + w * 0.18, inside.top() + h * 0.52);
  tick.lineTo(inside.left() + w * 0.42, inside.top() + h * 0.76);
  tick.lineTo(inside.left() + w * 0.84, inside.top() + h * 0.26);
  painter_.save();
  painter_.setRenderHint(QPainter::Antialiasing);
  painter_.setPen(QPen(toQColor(mark), std::max(1.5, w / 6.0), Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
  painter_.drawPath(tick);
  painter_.restore();
}

void Painter::clipTo(const QRect& rect) { painter_.setClipRect(rect, Qt::IntersectClip); }

}  // namespace quillix::ui
