#include "ui/skin/skin_dialog.h"

#include "platform/ui/painter.h"
#include "platform/ui/resources.h"
#include "ui/skin/region_from_bitmap.h"

namespace quillix {

void SkinDialog::applySkin(int faceBitmapId) {
  modifyStyle(ui::WindowStyle::Caption, 0);
  face_ = ui::loadBitmap(faceBitmapId);
  const std::optional<QRegion> shape = regionFromBitmap(face_, ui::FaceKeyColour, 0);
  if (shape) setShape(shape);
  modifyStyle(0, ui::WindowStyle::ClipChildren);
}

void SkinDialog::onPaint(ui::Painter& painter) {
  if (!face_.isNull()) painter.blit(face_, 0, 0, face_.width(), face_.height());
}

ui::HitTest SkinDialog::hitTest(QPoint client) const {
  if (clientArea_ && clientArea_->contains(client)) return ui::HitTest::Client;
  return ui::HitTest::Caption;
}

}  // namespace quillix
