#include "ui/skin/skin_button.h"

#include <QKeyEvent>
#include <QMouseEvent>

#include "platform/ui/painter.h"
#include "platform/ui/resources.h"
#include "platform/ui/system_colours.h"
#include "platform/ui/timer_period.h"
#include "platform/ui/window.h"

namespace quillix {
namespace {

QImage bitmapOrNone(int id) { return id == 0 ? QImage() : ui::loadBitmap(id); }

constexpr uint32_t CenteredLine = ui::TextFormat::Center | ui::TextFormat::VCenter | ui::TextFormat::SingleLine;

}  // namespace

SkinButton::SkinButton(const ui::ControlTemplate& control, QWidget* parent)
    : QWidget(parent), mode_(buttonModeFromStyle(control.style)), text_(control.text) {
  setFocusPolicy(Qt::StrongFocus);
  setMouseTracking(true);
  fadeTimer_.setTimerType(Qt::PreciseTimer);
  fadeTimer_.setInterval(ui::effectiveTimerPeriod(FadeTimerPeriodMs));
  connect(&fadeTimer_, &QTimer::timeout, this, [this] { onFadeTick(); });
}

void SkinButton::setBitmaps(int normal, int pressed, int hover, int disabled, int focus, int, int16_t drawMode,
                            int16_t edges, int16_t focusInset) {
  normal_ = bitmapOrNone(normal);
  pressed_ = bitmapOrNone(pressed);
  hover_ = bitmapOrNone(hover);
  focus_ = bitmapOrNone(focus);
  disabled_ = disabled == 0 ? normal_ : bitmapOrNone(disabled);
  drawMode_ = drawMode;
  edges_ = edges;
  focusInset_ = effectiveFocusInset(focusInset);
  update();
}

void SkinButton::setFade(int fadeFrom, int fadeTo, int32_t step) {
  fadeFrom_ = bitmapOrNone(fadeFrom);
  fadeTo_ = bitmapOrNone(fadeTo);
  fadeToSize_ = fadeTo_.size();
  fadeStep_ = step;
  alpha_ = 0;
}

void SkinButton::setCheck(bool checked) {
  checked_ = checked && mode_ != ButtonMode::Push;
  if (checked_ && mode_ == ButtonMode::Radio) {
    if (auto* window = dynamic_cast<ui::Window*>(parentWidget())) {
      for (QWidget* member : window->groupOf(this)) {
        if (member != this) ui::postMessage(member, ClearCheckMessage);
      }
    }
  }
  update();
}

intptr_t SkinButton::onMessage(uint32_t message, intptr_t wParam, intptr_t lParam) {
  switch (message) {
    case ClearCheckMessage:
      if (checked_) {
        checked_ = false;
        update();
      }
      return 0;
    case ui::ControlMessage::GetCheck:
      return checked_ ? 1 : 0;
    case ui::ControlMessage::SetCheck:
      setCheck(wParam != 0);
      return 0;
    case ui::ControlMessage::GetText:
      *reinterpret_cast<std::string*>(lParam) = text_;
      return 0;
    case ui::ControlMessage::SetText:
      text_ = *reinterpret_cast<const std::string*>(lParam);
      update();
      return 0;
    default:
      return 0;
  }
}

void SkinButton::paintEvent(QPaintEvent*) {
  ui::Painter painter(this, font());
  drawFace(painter, rect());
}

void SkinButton::drawFace(ui::Painter& painter, const QRect& area) {
  QRect textRect = area.adjusted(focusInset_ + 2, 0, -(focusInset_ + 2), 0);
  painter.setTransparentBackground(true);
  const ui::Colour buttonFace = ui::systemColour(ui::SystemColour::ButtonFace);

  if (!isEnabled()) {
    if (disabled_.isNull()) {
      painter.fill(area, buttonFace);
    } else {
      drawImage(painter, disabled_, area);
    }
    if (edges_ != 0) painter.drawEdge(area, ui::Edge::Raised);
    painter.drawText(text_, textRect, CenteredLine);
    textRect.translate(-1, -1);
  } else {
    if (pushed_ || checked_) {
      if (pressed_.isNull()) {
        painter.fill(area, buttonFace);
      } else {
        drawImage(painter, pressed_, area);
      }
      textRect.translate(1, 1);
      if (edges_ != 0) painter.drawEdge(area, ui::Edge::Sunken);
    } else {
      if (normal_.isNull()) {
        painter.fill(area, buttonFace);
      } else if (tracking_ && !hover_.isNull()) {
        drawImage(painter, hover_, area);
      } else if (hasFocus() && !focus_.isNull()) {
        drawImage(painter, focus_, area);
      } else {
        drawImage(painter, normal_, area);
      }
      if (edges_ != 0) painter.drawEdge(area, ui::Edge::Raised);
    }
    if (hasFocus() && focusInset_ > 0) {
      painter.drawFocusRect(area.adjusted(focusInset_, focusInset_, -focusInset_, -focusInset_));
    }
  }
  painter.drawText(text_, textRect, CenteredLine);
}

void SkinButton::drawImage(ui::Painter& painter, const QImage& image, const QRect& area) {
  switch (drawMode_) {
    case static_cast<int16_t>(DrawMode::Copy):
      painter.blit(image, area.x(), area.y(), area.width(), area.height());
      break;
    case static_cast<int16_t>(DrawMode::Tile):
      painter.tile(image, area);
      break;
    case static_cast<int16_t>(DrawMode::Fade):
      // While a fade is under way the fade timer keeps the cross-fade current; every repaint but
      // its own restarts it. A button at rest has nothing to fade, so its timer stays stopped.
      fadeRect_ = area;
      if (!paintingFadeTick_ && fadeState_ != FadeState::Idle) fadeTimer_.start();
      drawFade(painter);
      break;
    default:
      painter.stretch(image, area);
      break;
  }
}

void SkinButton::drawFade(ui::Painter& painter) {
  if (fadeFrom_.isNull() || fadeTo_.isNull() || fadeRect_.isEmpty()) return;
  QImage blend = fadeFrom_.copy(QRect(QPoint(0, 0), fadeToSize_));
  {
    ui::Painter blender(&blend, font());
    blender.alphaBlend(QRect(QPoint(0, 0), fadeToSize_), fadeTo_, fadeTo_.rect(), alpha_);
  }
  painter.stretch(blend, fadeRect_);
}

void SkinButton::onFadeTick() {
  const FadeProgress next = fadeTick(alpha_, fadeState_, fadeStep_);
  const bool changed = next.alpha != alpha_;
  alpha_ = next.alpha;
  fadeState_ = next.state;
  if (fadeState_ == FadeState::Idle) fadeTimer_.stop();
  if (!changed || fadeRect_.isEmpty()) return;
  paintingFadeTick_ = true;
  repaint(fadeRect_);
  paintingFadeTick_ = false;
}

// A fade starts ticking at once when the button has been drawn fading; otherwise its first
// repaint starts the timer.
void SkinButton::startFade(FadeState state) {
  fadeState_ = state;
  if (!fadeRect_.isEmpty() && !fadeTimer_.isActive()) fadeTimer_.start();
}

void SkinButton::setPushed(bool pushed) {
  if (pushed_ == pushed) return;
  pushed_ = pushed;
  update();
}

void SkinButton::toggleOrSetCheck() {
  if (mode_ == ButtonMode::CheckBox) setCheck(!checked_);
  if (mode_ == ButtonMode::Radio) setCheck(true);
}

void SkinButton::reportClick() {
  if (auto* window = dynamic_cast<ui::Window*>(parentWidget())) {
    window->command(window->controlId(this), ui::Notify::Clicked);
  }
}

void SkinButton::mouseMoveEvent(QMouseEvent* event) {
  if (!entered_) {
    entered_ = true;
    startFade(FadeState::FadingIn);
  }
  if (captured_) {
    setPushed(rect().contains(event->position().toPoint()));
    return;
  }
  if (!tracking_) {
    tracking_ = true;
    update();
  }
}

void SkinButton::leaveEvent(QEvent*) {
  entered_ = false;
  tracking_ = false;
  startFade(FadeState::FadingOut);
  update();
}

void SkinButton::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  if (entered_) startFade(FadeState::FadingOut);
  tracking_ = false;
  setFocus(Qt::MouseFocusReason);
  setPushed(true);
  captured_ = true;
}

void SkinButton::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  if (entered_) startFade(FadeState::FadingIn);
  const bool over = rect().contains(event->position().toPoint());
  if (over) toggleOrSetCheck();
  captured_ = false;
  if (!pushed_) return;
  setPushed(false);
  if (over) reportClick();
}

void SkinButton::mouseDoubleClickEvent(QMouseEvent* event) { mousePressEvent(event); }

void SkinButton::keyPressEvent(QKeyEvent* event) {
  if (event->key() != Qt::Key_Space) {
    event->ignore();
    return;
  }
  if (!event->isAutoRepeat()) {
    toggleOrSetCheck();
    setPushed(true);
  }
}

void SkinButton::keyReleaseEvent(QKeyEvent* event) {
  if (event->key() != Qt::Key_Space || event->isAutoRepeat()) {
    event->ignore();
    return;
  }
  if (!pushed_) return;
  setPushed(false);
  reportClick();
}

void SkinButton::focusOutEvent(QFocusEvent* event) {
  captured_ = false;
  setPushed(false);
  QWidget::focusOutEvent(event);
  update();
}

}  // namespace quillix
