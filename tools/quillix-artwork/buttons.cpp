/*
 * Draws the button images cut from the two faces, and the application icon. Link, symbol and
 * dialog-button images each copy the rectangle of the face they sit on, paint on that copy with
 * antialiasing, then flatten it to 24 bits with `opaque`, so the button's background is the face's
 * own pixels at that spot. The icon alone starts from a transparent square and is returned with
 * its alpha.
 */
#include <QFontMetrics>
#include <QLinearGradient>
#include <QPainter>
#include <cmath>
#include <numbers>

#include "tools/quillix-artwork/artwork.h"

namespace quillix::artwork {
namespace {

// Ten points alternate between the outer and inner radius, 36 degrees apart, starting straight up
// at -π/2, so the five outer tips make a star with one tip at the top.
QPainterPath star(QPointF centre, qreal outer, qreal inner) {
  QPainterPath path;
  for (int i = 0; i < 10; ++i) {
    const qreal radius = i % 2 == 0 ? outer : inner;
    const qreal angle = -std::numbers::pi / 2 + i * std::numbers::pi / 5;
    const QPointF point = centre + QPointF(radius * std::cos(angle), radius * std::sin(angle));
    if (i == 0) {
      path.moveTo(point);
    } else {
      path.lineTo(point);
    }
  }
  path.closeSubpath();
  return path;
}

}  // namespace

QImage linkImage(const QImage& face, QRect at, const QString& text, const QColor& colour) {
  QImage image = face.copy(at).convertToFormat(QImage::Format_ARGB32_Premultiplied);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::TextAntialiasing);
  QPainterPath bullet;
  // A small triangle pointing right, from (3, 5.5) to (9, 9.5) and back to (3, 13.5), to the left
  // of the text that starts at x 14.
  bullet.moveTo(3, 5.5);
  bullet.lineTo(9, 9.5);
  bullet.lineTo(3, 13.5);
  bullet.closeSubpath();
  painter.fillPath(bullet, colour);
  // The largest size up to 13 pixels at which the whole link fits.
  QFont font = sans(13);
  // The shrinking stops at 9 pixels even if the text is still too wide. The 16 pixels kept free
  // cover the bullet and margin: a 281-pixel-wide link leaves 265 for the text.
  while (font.pixelSize() > 9 && QFontMetrics(font).horizontalAdvance(text) > image.width() - 16) {
    font.setPixelSize(font.pixelSize() - 1);
  }
  drawLine(painter, text, font, colour, 14, 14);
  const int width = QFontMetrics(font).horizontalAdvance(text);
  // The underline is one pixel high at y 16, two below the baseline, exactly as wide as the text
  // at the chosen size, in the link colour at alpha 150.
  painter.fillRect(QRect(14, 16, width, 1), withAlpha(colour, 150));
  painter.end();
  return opaque(image);
}

QImage symbolImage(const QImage& face, QRect at, Symbol symbol, const QColor& colour) {
  QImage image = face.copy(at).convertToFormat(QImage::Format_ARGB32_Premultiplied);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  const QPointF centre(image.width() / 2.0, image.height() / 2.0);
  painter.setPen(QPen(withAlpha(colour, 170), 1.3));
  painter.setBrush(withAlpha(colours::White, 26));
  // A faint ring of radius 11.5 around the image centre frames every symbol; a 30×36 image has its
  // centre at (15, 18).
  painter.drawEllipse(centre, 11.5, 11.5);
  switch (symbol) {
    case Symbol::Star:
      painter.setPen(Qt::NoPen);
      painter.setBrush(colour);
      // The star is drawn with an outer radius of 7.2 and an inner radius of 3.0, with its centre
      // moved 0.6 pixels down from the ring's centre.
      painter.drawPath(star(centre + QPointF(0, 0.6), 7.2, 3.0));
      break;
    case Symbol::Minus:
      // Round caps give the minus and the cross soft ends; both bars use the same 2.4-pixel pen.
      painter.setPen(QPen(colour, 2.4, Qt::SolidLine, Qt::RoundCap));
      painter.drawLine(centre + QPointF(-5.5, 0), centre + QPointF(5.5, 0));
      break;
    case Symbol::Cross:
      painter.setPen(QPen(colour, 2.4, Qt::SolidLine, Qt::RoundCap));
      painter.drawLine(centre + QPointF(-4.5, -4.5), centre + QPointF(4.5, 4.5));
      painter.drawLine(centre + QPointF(-4.5, 4.5), centre + QPointF(4.5, -4.5));
      break;
  }
  painter.end();
  return opaque(image);
}

QImage dialogButtonImage(const QImage& face, QRect at, const QColor& tint) {
  QImage image = face.copy(at).convertToFormat(QImage::Format_ARGB32_Premultiplied);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  // The half-pixel inset puts the 1-pixel rim on whole pixels inside the image instead of
  // splitting it over the edge.
  const QRectF body = QRectF(image.rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  // The vertical gradient runs from the tint made 8% lighter at the top to 12% darker at the
  // bottom.
  QLinearGradient fill(0, 0, 0, image.height());
  fill.setColorAt(0, tint.lighter(108));
  fill.setColorAt(1, tint.darker(112));
  painter.setPen(QPen(colours::Rim, 1));
  painter.setBrush(fill);
  painter.drawRoundedRect(body, 5, 5);
  painter.end();
  return opaque(image);
}

QImage iconImage(int size) {
  QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  // The icon is designed on a 32-pixel grid and scaled by `unit`: size 16 gives 0.5, size 256
  // gives 8.
  const qreal unit = size / 32.0;
  const QRectF tile = QRectF(0, 0, size, size).adjusted(0.5 * unit, 0.5 * unit, -0.5 * unit, -0.5 * unit);
  QLinearGradient fill(0, 0, 0, size);
  fill.setColorAt(0, colours::Strip.lighter(135));
  fill.setColorAt(1, colours::Deep);
  // The rim never gets thinner than one pixel, so at size 16, where unit is 0.5, the edge is still
  // visible.
  painter.setPen(QPen(colours::Rim, std::max(1.0, unit)));
  painter.setBrush(fill);
  painter.drawRoundedRect(tile, 7 * unit, 7 * unit);

  // A white arrow pointing down, whose tip is at (16, 23.5) on the 32 grid, just above the green
  // bar drawn after it.
  QPainterPath arrow;
  arrow.moveTo(12.5 * unit, 6 * unit);
  arrow.lineTo(19.5 * unit, 6 * unit);
  arrow.lineTo(19.5 * unit, 15 * unit);
  arrow.lineTo(24.5 * unit, 15 * unit);
  arrow.lineTo(16 * unit, 23.5 * unit);
  arrow.lineTo(7.5 * unit, 15 * unit);
  arrow.lineTo(12.5 * unit, 15 * unit);
  arrow.closeSubpath();
  painter.setPen(Qt::NoPen);
  painter.setBrush(colours::White);
  painter.drawPath(arrow);
  painter.setBrush(colours::Green);
  painter.drawRoundedRect(QRectF(7 * unit, 25 * unit, 18 * unit, 3 * unit), 1.2 * unit, 1.2 * unit);
  painter.end();
  // Returned with its transparency, unlike the images taken from a face.
  return image;
}

}  // namespace quillix::artwork
