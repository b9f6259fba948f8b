#include "ui/windows/offer_picture.h"

#include <QFont>
#include <QFontMetrics>
#include <QPainter>

#include "resources/skin_layout.h"

namespace quillix {
namespace {

// The colours and type of the face's own texts.
const QColor Ink(44, 24, 70);
const QColor StillBackground(24, 14, 40);
constexpr int LinePixels = 11;
constexpr int LabelPixels = 12;

QFont faceFont(int pixels) {
  QFont font(QStringLiteral("Liberation Sans"));
  font.setPixelSize(pixels);
  return font;
}

// A client rectangle of the dialog in the picture's own coordinates.
QRect inPicture(const QRect& client) { return client.translated(-skin::PictureLeft, -skin::PictureTop); }

QImage imageOf(const MediaStill& still) {
  const QImage view(still.rgb.data(), still.width, still.height, still.width * 3, QImage::Format_RGB888);
  return view.copy();
}

// The still fills its area as far as its shape allows, centred on a dark ground.
void drawStill(QPainter& painter, const MediaStill& still) {
  const QRect area = inPicture(StillArea);
  painter.fillRect(area, StillBackground);
  const QImage scaled = imageOf(still).scaled(area.size(), Qt::KeepAspectRatio, Qt::SmoothTransformation);
  painter.drawImage(area.center() - QPoint(scaled.width() / 2 - 1, scaled.height() / 2 - 1), scaled);
}

}  // namespace

QImage offerPicture(const QImage& storedPicture, const QString& line, const std::optional<MediaStill>& still,
                    ChoiceLabels labels) {
  QImage picture = storedPicture.convertToFormat(QImage::Format_RGB32).mirrored(false, true);
  QPainter painter(&picture);
  painter.setRenderHint(QPainter::TextAntialiasing);
  painter.setPen(Ink);
  painter.setFont(faceFont(LinePixels));
  const QRect lineArea = inPicture(OfferLineArea);
  painter.drawText(lineArea, Qt::AlignCenter,
                   QFontMetrics(painter.font()).elidedText(line, Qt::ElideMiddle, lineArea.width()));
  if (still) drawStill(painter, *still);
  painter.setFont(faceFont(LabelPixels));
  if (labels.quality) {
    painter.drawText(inPicture(QualityLabelArea), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Quality :"));
  }
  if (labels.subtitles) {
    painter.drawText(inPicture(SubtitlesLabelArea), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Subtitles :"));
  }
  painter.end();
  return picture.mirrored(false, true);
}

}  // namespace quillix
