/*
 * Draws the two window faces and takes the ripple picture out of the options face. Each face
 * starts as an ARGB image filled with Night, is painted inside a rounded outline, and goes through
 * `cutOut`, so everything outside the outline turns into the key colour. The main face uses fixed
 * coordinates. The options face takes its water area, fields, check boxes and buttons from the
 * skin layout constants. `ripplePicture` copies the water area back out of the finished options
 * face, so it needs the image that `optionsFace` returned.
 */
#include <QLinearGradient>
#include <QPainter>
#include <QRadialGradient>
#include <cmath>

#include "resources/skin_layout.h"
#include "tools/quillix-artwork/artwork.h"

namespace quillix::artwork {
namespace {

// The product's mark: a ring holding an arrow that points down onto a bar.
void drawEmblem(QPainter& painter, QPointF centre, qreal radius, const QColor& colour) {
  // save and restore give the caller back its pen, brush and render hints after the mark is drawn.
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setBrush(Qt::NoBrush);
  // The ring's stroke is 12% of the radius: a radius of 46 gives a pen 5.52 pixels wide.
  painter.setPen(QPen(colour, radius * 0.12));
  painter.drawEllipse(centre, radius, radius);
  // The arrow and bar are laid out in tenths of the radius, so the whole mark scales with it; a
  // radius of 46 gives a unit of 4.6.
  const qreal unit = radius / 10.0;
  QPainterPath arrow;
  arrow.moveTo(centre + QPointF(-1.6 * unit, -5.5 * unit));
  arrow.lineTo(centre + QPointF(1.6 * unit, -5.5 * unit));
  arrow.lineTo(centre + QPointF(1.6 * unit, 0.2 * unit));
  arrow.lineTo(centre + QPointF(4.2 * unit, 0.2 * unit));
  arrow.lineTo(centre + QPointF(0, 4.2 * unit));
  arrow.lineTo(centre + QPointF(-4.2 * unit, 0.2 * unit));
  arrow.lineTo(centre + QPointF(-1.6 * unit, 0.2 * unit));
  arrow.closeSubpath();
  painter.setPen(Qt::NoPen);
  painter.setBrush(colour);
  painter.drawPath(arrow);
  // The bar spans 5.4 to 7.0 units below the centre, just under the arrow tip at 4.2 units.
  painter.drawRoundedRect(QRectF(centre + QPointF(-4.6 * unit, 5.4 * unit), QSizeF(9.2 * unit, 1.6 * unit)), unit * 0.6,
                          unit * 0.6);
  painter.restore();
}

// A numbered step: a small badge with the number, then the text.
void drawStep(QPainter& painter, int number, const QString& text, int x, int baseline) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  // A 16×16 badge whose top is 13 pixels above the baseline, so it ends 3 pixels below the
  // baseline of the step text.
  const QRectF badge(x, baseline - 13, 16, 16);
  painter.setPen(QPen(colours::Rim, 1.2));
  painter.setBrush(colours::Strip);
  painter.drawEllipse(badge);
  painter.setFont(sans(11, true));
  painter.setPen(colours::White);
  painter.drawText(badge.adjusted(0, 0, 0, 1), Qt::AlignCenter, QString::number(number));
  painter.restore();
  // The text starts 26 pixels right of the badge's left edge, which leaves a 10-pixel gap after
  // the 16-pixel badge.
  drawLine(painter, text, sans(13), colours::Lavender, x + 26, baseline);
}

// Calm water: a light gradient with soft wave lines, so that ripples have something to bend.
void drawWater(QPainter& painter, const QRect& area) {
  QLinearGradient depth(area.topLeft(), area.bottomLeft());
  depth.setColorAt(0, colours::Mist);
  depth.setColorAt(1, colours::Silver);
  painter.fillRect(area, depth);
  painter.save();
  painter.setClipRect(area);
  painter.setRenderHint(QPainter::Antialiasing);
  // One wave every 13 pixels. The loop runs one row past the height and the clip cuts off whatever
  // spills: a height of 100 draws rows 0 to 8, and the last row's line at 110 below the top is
  // clipped away.
  for (int row = 0; row * 13 < area.height() + 13; ++row) {
    QPainterPath wave;
    const qreal y0 = area.top() + row * 13 + 6;
    // The curve is sampled every 4 pixels and runs up to 4 pixels past the right edge, so its last
    // segment reaches the edge.
    for (int x = area.left(); x <= area.right() + 4; x += 4) {
      // Each row adds two sines of different period, shifted by row·37 and row·11, so neighbouring
      // rows do not repeat; together they move the line at most 3.4 pixels from y0.
      const qreal y = y0 + 2.2 * std::sin((x + row * 37) / 19.0) + 1.2 * std::sin((x - row * 11) / 7.0);
      if (x == area.left()) {
        wave.moveTo(x, y);
      } else {
        wave.lineTo(x, y);
      }
    }
    painter.setPen(QPen(withAlpha(colours::White, 110), 1.1));
    painter.drawPath(wave);
  }
  painter.restore();
}

void drawRightAligned(QPainter& painter, const QString& text, const QFont& font, const QColor& colour, int right,
                      int baseline) {
  painter.setFont(font);
  // The width is measured after setFont, so it belongs to the font that drawLine draws with.
  const int width = painter.fontMetrics().horizontalAdvance(text);
  drawLine(painter, text, font, colour, right - width, baseline);
}

void drawCentred(QPainter& painter, const QString& text, const QFont& font, const QColor& colour, int centre,
                 int baseline) {
  painter.setFont(font);
  const int width = painter.fontMetrics().horizontalAdvance(text);
  // Integer halving: text 101 pixels wide centred on 200 starts at x 150.
  drawLine(painter, text, font, colour, centre - width / 2, baseline);
}

}  // namespace

QImage mainFace() {
  const QRect bounds(0, 0, 511, 398);
  QImage image(bounds.size(), QImage::Format_ARGB32_Premultiplied);
  // Night stays only outside the rounded outline and where the antialiased edge blends with it;
  // cutOut then turns every pixel less than half covered into the key colour.
  image.fill(colours::Night);
  QPainterPath shape;
  shape.addRoundedRect(QRectF(bounds), 22, 22);

  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::TextAntialiasing);
  QLinearGradient body(0, 0, 0, bounds.height());
  body.setColorAt(0, colours::Panel);
  body.setColorAt(0.55, colours::Deep);
  body.setColorAt(1, colours::Night);
  painter.fillPath(shape, body);

  painter.save();
  // The clip keeps the title strip and the glow inside the rounded outline, so the corners stay
  // Night until the cut-out.
  painter.setClipPath(shape);
  QLinearGradient strip(0, 0, 0, 62);
  strip.setColorAt(0, colours::Strip.lighter(118));
  strip.setColorAt(1, colours::Panel);
  painter.fillRect(QRect(0, 0, bounds.width(), 62), strip);
  // A light line at y 62 and a dark line at y 63 below it mark the lower edge of the title strip.
  painter.fillRect(QRect(0, 62, bounds.width(), 1), withAlpha(colours::Rim, 150));
  painter.fillRect(QRect(0, 63, bounds.width(), 1), withAlpha(colours::Night, 160));
  // The glow has the same centre, (430, 150), as the emblem drawn later and fades to alpha 0 at
  // radius 110.
  QRadialGradient glow(QPointF(430, 150), 110);
  glow.setColorAt(0, withAlpha(colours::Strip, 120));
  glow.setColorAt(1, withAlpha(colours::Strip, 0));
  painter.fillRect(QRect(300, 64, 211, 190), glow);
  painter.restore();

  // The 32-pixel icon comes from the same drawing code as the icon files, placed at the left of
  // the title strip.
  painter.drawImage(QPoint(18, 15), iconImage(32));
  drawLine(painter, QStringLiteral("Quillix Dodar"), sans(22, true), colours::White, 60, 40);

  drawLine(painter, QStringLiteral("Welcome to Quillix Dodar!"), sans(17, true), colours::White, 58, 96);
  drawStep(painter, 1, QStringLiteral("Open a video page in your web browser."), 58, 122);
  drawStep(painter, 2, QStringLiteral("Press F5 to refresh the page."), 58, 145);
  // The emblem is drawn after the glow, so it sits on top of it.
  drawEmblem(painter, QPointF(430, 150), 46, withAlpha(colours::Lavender, 210));

  painter.fillRect(QRect(58, 219, 395, 1), withAlpha(colours::Rim, 110));
  const QFont note = sans(13, false, true);
  drawLine(painter, QStringLiteral("Videos are downloaded automatically as soon as they play."), note,
           colours::Lavender, 58, 243);
  drawLine(painter, QStringLiteral("If nothing happens, please restart your web browser."), note, colours::Lavender, 58,
           263);

  painter.fillRect(QRect(390, 358, 98, 1), withAlpha(colours::Rim, 110));
  drawRightAligned(painter, QStringLiteral("Quillix"), sans(16, true), colours::Lavender, 488, 380);

  painter.setBrush(Qt::NoBrush);
  painter.setPen(QPen(colours::Rim, 2));
  // Inset by one pixel with radius 21 so the 2-pixel rim lies just inside the 22-radius outline
  // that cutOut keeps.
  painter.drawRoundedRect(QRectF(bounds).adjusted(1, 1, -1, -1), 21, 21);
  painter.end();
  return cutOut(image, shape);
}

QImage optionsFace() {
  const QRect bounds(0, 0, 398, 377);
  // The water area comes from the skin layout, the same rectangle that ripplePicture copies out
  // again.
  const QRect water(skin::PictureLeft, skin::PictureTop, skin::PictureWidth, skin::PictureHeight);
  QImage image(bounds.size(), QImage::Format_ARGB32_Premultiplied);
  image.fill(colours::Night);
  QPainterPath shape;
  shape.addRoundedRect(QRectF(bounds), 12, 12);

  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::TextAntialiasing);
  QLinearGradient frame(0, 0, 0, bounds.height());
  frame.setColorAt(0, colours::Strip.lighter(118));
  frame.setColorAt(0.07, colours::Panel);
  frame.setColorAt(1, colours::Night);
  painter.fillPath(shape, frame);

  painter.drawImage(QPoint(8, 4), iconImage(16));
  drawLine(painter, QStringLiteral("Video Detected"), sans(13, true), colours::White, 30, 17);

  drawWater(painter, water);
  // A dark 1-pixel line along the top edge of the water.
  painter.fillRect(QRect(water.left(), water.top(), water.width(), 1), withAlpha(colours::Night, 200));

  // Both lines of the question are centred on the water area's middle, not on the face's.
  const int centre = water.left() + water.width() / 2;
  drawCentred(painter, QStringLiteral("Quillix Dodar has detected a video or music file."), sans(13, true),
              colours::Ink, centre, 52);
  drawCentred(painter, QStringLiteral("Would you like to download it?"), sans(13), colours::Ink, centre, 72);

  // Half-pixel coordinates put the card's 1-pixel outline on whole pixels.
  const QRectF card(12.5, 99.5, 373, 124);
  painter.setPen(QPen(withAlpha(colours::Rim, 190), 1));
  painter.setBrush(withAlpha(colours::White, 150));
  painter.drawRoundedRect(card, 8, 8);

  const std::array<QString, 3> labels = {QStringLiteral("Specify video or music name :"),
                                         QStringLiteral("Save this video or music as :"),
                                         QStringLiteral("Save this video or music to :")};
  for (size_t i = 0; i < labels.size(); ++i) {
    // The field rectangles are in dialog units and pixels() converts them; label i goes with field
    // i.
    const QRect field = pixels(skin::OptionsFields[i]);
    painter.setPen(QPen(withAlpha(colours::Panel, 150), 1));
    painter.setBrush(QColor(190, 190, 190));
    // The grey box reaches 1.5 pixels left and up and 0.5 right and down from the field, so with
    // the 1-pixel pen its outline falls on the pixels just outside the field.
    painter.drawRect(QRectF(field).adjusted(-1.5, -1.5, 0.5, 0.5));
    // Each label ends 8 pixels left of its field, with its baseline 15 pixels below the field's
    // top.
    drawRightAligned(painter, labels[i], sans(12), colours::Ink, field.left() - 8, field.top() + 15);
  }

  const std::array<QString, 3> checkLabels = {QStringLiteral("Delete FLV files"), QStringLiteral("Water Effect"),
                                              QStringLiteral("No conversion")};
  for (size_t i = 0; i < checkLabels.size(); ++i) {
    const QRect box = pixels(skin::OptionsCheckBoxes[i]);
    painter.setPen(QPen(withAlpha(colours::Panel, 150), 1));
    painter.setBrush(QColor(190, 190, 190));
    painter.drawRect(QRectF(box).adjusted(-1.5, -1.5, 0.5, 0.5));
    // The check-box label starts 5 pixels right of the box, with its baseline 11 pixels below the
    // box's top.
    drawLine(painter, checkLabels[i], sans(12), colours::Ink, box.left() + box.width() + 5, box.top() + 11);
  }

  // A faint copy of the emblem, Panel at alpha 46, under the middle of the water area.
  drawEmblem(painter, QPointF(centre, 276), 34, withAlpha(colours::Panel, 46));

  for (const skin::ButtonLayout& button : skin::OptionsButtons) {
    // A rounded frame 2.5 pixels outside each button rectangle from the layout.
    const QRectF rim = QRectF(pixels(button.rect)).adjusted(-2.5, -2.5, 2.5, 2.5);
    painter.setPen(QPen(withAlpha(colours::Panel, 220), 1.2));
    painter.setBrush(withAlpha(colours::Panel, 70));
    painter.drawRoundedRect(rim, 6, 6);
  }

  painter.setBrush(Qt::NoBrush);
  painter.setPen(QPen(colours::Rim, 2));
  // The same rim as the main face: inset one pixel, radius 11 inside the outline of radius 12.
  painter.drawRoundedRect(QRectF(bounds).adjusted(1, 1, -1, -1), 11, 11);
  painter.end();
  return cutOut(image, shape);
}

QImage ripplePicture(const QImage& optionsFace) {
  // mirrored(false, true) flips only vertically, so the water area's top row becomes the last row
  // of the picture.
  return optionsFace.copy(skin::PictureLeft, skin::PictureTop, skin::PictureWidth, skin::PictureHeight)
      .mirrored(false, true);
}

}  // namespace quillix::artwork
