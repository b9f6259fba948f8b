#pragma once

#include <QImage>
#include <QRect>
#include <optional>

#include "platform/ui/window.h"

namespace quillix {

// A dialog without a system frame whose face is a bitmap: the face's outline (everything but
// the magenta surround) is the window's shape, the face is painted unscaled at the client
// origin, and pressing the mouse on the face drags the window.
class SkinDialog : public ui::Window {
 public:
  explicit SkinDialog(QWidget* owner = nullptr) : ui::Window(owner) {}

 protected:
  // Called from onInitDialog: removes the caption, shapes the window from the face bitmap (it
  // stays rectangular when the bitmap is missing), keeps the face for painting and clips children.
  void applySkin(int faceBitmapId);
  // Points inside `rect` (client coordinates) stay client area instead of dragging the window.
  void keepClientArea(const QRect& rect) { clientArea_ = rect; }

  void onPaint(ui::Painter& painter) override;
  ui::HitTest hitTest(QPoint client) const override;

 private:
  QImage face_;
  std::optional<QRect> clientArea_;
};

}  // namespace quillix
