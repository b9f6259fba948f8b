/*
 * Shared drawing helpers for the skin: a Liberation Sans font with the given pixel size and style,
 * colour copies with a new alpha, dialog-unit to pixel rectangles, the key-colour cut-out of a
 * finished face, 24-bit conversion, and text placed by its baseline.
 */
#include "tools/quillix-artwork/artwork.h"

#include <QPainter>

namespace quillix::artwork {

QFont sans(int pixelSize, bool bold, bool italic) {
  QFont font(QStringLiteral("Liberation Sans"));
  font.setPixelSize(pixelSize);
  font.setBold(bold);
  font.setItalic(italic);
  font.setHintingPreference(QFont::PreferFullHinting);
  return font;
}

QColor withAlpha(QColor colour, int alpha) {
  colour.setAlpha(alpha);
  return colour;
}

QRect pixels(const ui::UnitRect& units) {
  // The converted rectangle comes back as a UnitRect again, so its four fields are copied into a
  // QRect by hand.
  const ui::UnitRect p = ui::unitsToPixels(units);
  return {p.left, p.top, p.width, p.height};
}

QImage cutOut(const QImage& content, const QPainterPath& shape) {
  QImage coverage(content.size(), QImage::Format_ARGB32);
  coverage.fill(Qt::transparent);
  {
    QPainter painter(&coverage);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(shape, Qt::white);
  }
  // RGB32 drops the alpha channel; pixels the shape covers keep the colour painted on `content`.
  QImage result = content.convertToFormat(QImage::Format_RGB32);
  for (int y = 0; y < result.height(); ++y) {
    const auto* covered = reinterpret_cast<const QRgb*>(coverage.constScanLine(y));
    auto* line = reinterpret_cast<QRgb*>(result.scanLine(y));
    for (int x = 0; x < result.width(); ++x) {
      // Coverage below half counts as outside: an antialiased edge pixel at alpha 100 becomes the
      // key colour, one at alpha 200 keeps its drawn colour.
      if (qAlpha(covered[x]) < 128) line[x] = colours::Key.rgb();
    }
  }
  return result;
}

QImage opaque(const QImage& image) { return image.convertToFormat(QImage::Format_RGB888); }

void drawLine(QPainter& painter, const QString& text, const QFont& font, const QColor& colour, int x, int baseline) {
  painter.setFont(font);
  painter.setPen(colour);
  painter.drawText(QPoint(x, baseline), text);
}

}  // namespace quillix::artwork
