#pragma once

#include <QColor>
#include <QFont>
#include <QImage>
#include <QPainterPath>
#include <QRect>
#include <QString>

#include "platform/ui/dialog_units.h"

// The drawing of the skin: one palette, one typeface and the shared helpers of the faces and the
// button images.
namespace quillix::artwork {

namespace colours {
inline const QColor Night(24, 12, 40);
inline const QColor Deep(40, 22, 64);
inline const QColor Panel(58, 34, 90);
inline const QColor Strip(92, 56, 140);
inline const QColor Rim(150, 118, 204);
inline const QColor Lavender(214, 202, 240);
inline const QColor Mist(236, 232, 246);
inline const QColor Silver(198, 190, 220);
inline const QColor Ink(44, 24, 70);
inline const QColor White(255, 255, 255);
inline const QColor Green(150, 242, 150);
inline const QColor Key(255, 0, 255);
}  // namespace colours

QFont sans(int pixelSize, bool bold = false, bool italic = false);
QColor withAlpha(QColor colour, int alpha);

// A rectangle in pixels from a rectangle in dialog units.
QRect pixels(const ui::UnitRect& units);

// Keeps every pixel that `shape` covers at least half and paints the rest in the transparent key
// colour, so that the window shape cut from the bitmap is exactly the drawn outline.
QImage cutOut(const QImage& content, const QPainterPath& shape);

// A 24-bit copy, the form the bitmaps are stored in.
QImage opaque(const QImage& image);

// Text drawn with its left end at `x` and its baseline at `baseline`.
void drawLine(QPainter& painter, const QString& text, const QFont& font, const QColor& colour, int x, int baseline);

QImage mainFace();
QImage optionsFace();
// The options face's water area, turned upside down as the ripple picture is stored.
QImage ripplePicture(const QImage& optionsFace);

// A one-line link of the main face, drawn on the face's own background.
QImage linkImage(const QImage& face, QRect at, const QString& text, const QColor& colour);
enum class Symbol { Star, Minus, Cross };
QImage symbolImage(const QImage& face, QRect at, Symbol symbol, const QColor& colour);
// A light button body without a caption: the button draws its own text on it in the default
// (black) text colour.
QImage dialogButtonImage(const QImage& face, QRect at, const QColor& tint);
QImage iconImage(int size);

}  // namespace quillix::artwork
