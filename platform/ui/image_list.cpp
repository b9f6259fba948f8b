#include "platform/ui/image_list.h"

#include <QPainter>

#include "platform/ui/painter.h"
#include "platform/ui/system_colours.h"

namespace quillix::ui {

int ImageList::add(const QImage& image) {
  QImage stored = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  if (stored.size() != size_) stored = stored.scaled(size_, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  images_.push_back(stored);
  return count() - 1;
}

Colour ImageList::setBackColour(Colour colour) {
  const Colour previous = backColour_;
  backColour_ = colour;
  return previous;
}

void ImageList::draw(Painter& painter, int index, const QRect& target, int style, Colour blendColour) const {
  if (index < 0 || index >= count() || target.isEmpty()) return;
  const QRect source(0, 0, std::min(target.width(), size_.width()), std::min(target.height(), size_.height()));
  QImage image = images_[static_cast<size_t>(index)].copy(source);
  if ((style & Blend50) != 0 && blendColour != NoColour) {
    QPainter tint(&image);
    tint.setCompositionMode(QPainter::CompositionMode_SourceAtop);
    tint.setOpacity(0.5);
    tint.fillRect(image.rect(), toQColor(blendColour));
  }
  painter.fill(QRect(target.topLeft(), source.size()), backColour_);
  painter.qt().drawImage(target.topLeft(), image);
}

}  // namespace quillix::ui
