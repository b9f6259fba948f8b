#pragma once

#include <QImage>
#include <QTimer>
#include <QWidget>
#include <cstdint>
#include <string>

#include "platform/ui/dialog_template.h"
#include "platform/ui/messages.h"
#include "ui/skin/button_logic.h"

namespace quillix {

namespace ui {
class Painter;
}

// A button that paints itself from bitmaps (normal, pressed, hover, focus, disabled) and can
// cross-fade between two bitmaps while the mouse enters and leaves it. Bound to a push button,
// an automatic check box or an automatic radio button, it keeps that behaviour: it reports clicks
// to its window as a push button does and keeps its own check state.
class SkinButton : public QWidget, public ui::MessageTarget {
 public:
  // Clears the check of a radio button when another button of its group gets checked.
  static constexpr uint32_t ClearCheckMessage = 1280;
  static constexpr int FadeTimerPeriodMs = 1;

  SkinButton(const ui::ControlTemplate& control, QWidget* parent);

  // Images by bitmap resource number, 0 for none; a disabled image of 0 uses the normal image.
  // `unused` is accepted and ignored. A focus inset with bit 15 set counts as 0.
  void setBitmaps(int normal, int pressed, int hover, int disabled, int focus, int unused, int16_t drawMode,
                  int16_t edges, int16_t focusInset);
  // The two images of the cross-fade and the alpha change per tick of the fade timer.
  void setFade(int fadeFrom, int fadeTo, int32_t step);

  // Push buttons never stay checked. Checking a radio button clears the others of its group.
  void setCheck(bool checked);
  bool check() const { return checked_; }

  ButtonMode mode() const { return mode_; }
  bool isPushed() const { return pushed_; }
  int32_t alpha() const { return alpha_; }
  FadeState fadeState() const { return fadeState_; }
  bool fadeTimerActive() const { return fadeTimer_.isActive(); }

  intptr_t onMessage(uint32_t message, intptr_t wParam, intptr_t lParam) override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void keyReleaseEvent(QKeyEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  void drawFace(ui::Painter& painter, const QRect& area);
  void drawImage(ui::Painter& painter, const QImage& image, const QRect& area);
  void drawFade(ui::Painter& painter);
  void startFade(FadeState state);
  void onFadeTick();
  void setPushed(bool pushed);
  void toggleOrSetCheck();
  void reportClick();

  ButtonMode mode_ = ButtonMode::Push;
  std::string text_;
  QImage normal_;
  QImage pressed_;
  QImage hover_;
  QImage focus_;
  QImage disabled_;
  QImage fadeFrom_;
  QImage fadeTo_;
  QSize fadeToSize_;
  int32_t fadeStep_ = 0;
  int32_t alpha_ = 0;
  FadeState fadeState_ = FadeState::Idle;
  QRect fadeRect_;
  QTimer fadeTimer_;
  // True while the fade timer repaints, so that its own repaint does not restart it.
  bool paintingFadeTick_ = false;
  bool entered_ = false;
  bool tracking_ = false;
  bool captured_ = false;
  bool pushed_ = false;
  bool checked_ = false;
  int16_t drawMode_ = StretchDrawMode;
  int16_t edges_ = 0;
  int16_t focusInset_ = 0;
};

}  // namespace quillix
