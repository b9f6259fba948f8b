#include "platform/ui/window.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QEventLoop>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QTimerEvent>
#include <algorithm>
#include <atomic>
#include <stdexcept>

#include "platform/ui/attention.h"
#include "platform/ui/painter.h"
#include "platform/ui/qt_text.h"
#include "platform/ui/resources.h"
#include "platform/ui/system_colours.h"
#include "platform/ui/text_prefix.h"
#include "platform/ui/timer_period.h"

namespace quillix::ui {
namespace {

constexpr uint32_t ButtonTypeMask = 0xF;

std::atomic<bool> quitRequested{false};

// The modal loops now running, innermost last.
std::vector<QEventLoop*>& modalLoops() {
  static std::vector<QEventLoop*> loops;
  return loops;
}

bool hasCaption(uint32_t style) { return (style & WindowStyle::Caption) == WindowStyle::Caption; }

int frameWidthOf(uint32_t style) {
  if (hasCaption(style)) return 0;
  if ((style & (WindowStyle::DialogFrame | WindowStyle::ModalFrame)) != 0) return 3;
  return (style & WindowStyle::Border) != 0 ? 1 : 0;
}

bool isPushButton(const ControlTemplate& control) {
  const uint32_t type = control.style & ButtonTypeMask;
  return control.kind == ControlKind::Button &&
         (type == ButtonStyle::PushButton || type == ButtonStyle::DefaultPushButton);
}

// Qt disables a widget's child windows with it, while the desktop disables only the owner of a
// modal window: its other owned windows, and the modal window itself, stay usable.
void disableOwnerAlone(QWidget* owner) {
  std::vector<QWidget*> ownedWindows;
  for (QWidget* child : owner->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    if (child->isWindow() && child->isEnabled()) ownedWindows.push_back(child);
  }
  owner->setEnabled(false);
  for (QWidget* window : ownedWindows) window->setEnabled(true);
}

// Qt names the owner in WM_TRANSIENT_FOR only for dialog-like windows; a plain top-level window
// would be stacked by the window manager as if it had no owner.
Qt::WindowType windowTypeFor(const QWidget* owner) { return owner != nullptr ? Qt::Dialog : Qt::Window; }

// Owned windows that stay on top come last, so that they end above their siblings.
std::vector<Window*> visibleOwnedWindows(const QWidget* owner) {
  std::vector<Window*> owned;
  for (QWidget* child : owner->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    auto* window = dynamic_cast<Window*>(child);
    if (window != nullptr && window->isWindow() && window->isVisible()) owned.push_back(window);
  }
  std::stable_partition(owned.begin(), owned.end(),
                        [](const Window* window) { return !window->windowFlags().testFlag(Qt::WindowStaysOnTopHint); });
  return owned;
}

QRect toQRect(const UnitRect& units) {
  const UnitRect pixels = unitsToPixels(units);
  return {pixels.left, pixels.top, pixels.width, pixels.height};
}

}  // namespace

Window::Window(QWidget* owner) : QWidget(owner, windowTypeFor(owner)) {
  activateWindowsOnClick();
  setMouseTracking(true);
  setAttribute(Qt::WA_QuitOnClose, false);
}

Window::~Window() {
  if (modalLoop_ != nullptr) modalLoop_->exit(-1);
}

void Window::bindControl(int id, ControlFactory factory) { factories_[id] = std::move(factory); }

void Window::create(const DialogTemplate& dialog) {
  style_ = dialog.style;
  clientSize_ = QSize(unitsToPixelsX(dialog.width), unitsToPixelsY(dialog.height));
  setFont(dialogFont(dialog.fontName, dialog.fontPoints));
  setWindowTitle(toQString(dialog.caption));
  applyFrame();
  for (const ControlTemplate& layout : dialog.controls) {
    const auto factory = factories_.find(layout.id);
    QWidget* widget = factory != factories_.end() ? factory->second(layout, this) : createStockControl(layout);
    widget->setParent(this);
    widget->setGeometry(toQRect(layout.rect).translated(clientOrigin()));
    widget->setEnabled((layout.style & WindowStyle::Disabled) == 0);
    widget->setVisible((layout.style & WindowStyle::Visible) != 0);
    controls_.push_back({layout, widget});
  }
  onInitDialog();
  applyControlColours();
  if ((style_ & WindowStyle::Visible) != 0) show();
}

int Window::runModal(const DialogTemplate& dialog) {
  create(dialog);
  if (quitRequested) {
    hide();
    return -1;
  }
  if (!isVisible()) show();
  const QPointer<Window> self(this);
  const QPointer<QWidget> owner(parentWidget());
  if (owner) disableOwnerAlone(owner);
  QEventLoop loop;
  modalLoop_ = &loop;
  modalResult_ = 0;
  modalLoops().push_back(&loop);
  loop.exec();
  modalLoops().pop_back();
  if (owner) owner->setEnabled(true);
  // The window may have been destroyed while its loop ran; then nothing of it is left to touch.
  if (!self) return -1;
  modalLoop_ = nullptr;
  hide();
  return quitRequested ? -1 : modalResult_;
}

void Window::endDialog(int result) {
  modalResult_ = result;
  hide();
  if (modalLoop_ != nullptr) modalLoop_->exit(result);
}

QWidget* Window::createStockControl(const ControlTemplate& control) {
  const QString text = toQString(resolvePrefixes(control.text).shown);
  QWidget* widget = nullptr;
  switch (control.kind) {
    case ControlKind::Static: {
      auto* label = new QLabel(text);
      label->setWordWrap(true);
      label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
      widget = label;
      break;
    }
    case ControlKind::Button: {
      const uint32_t type = control.style & ButtonTypeMask;
      if (type == ButtonStyle::AutoCheckBox) {
        widget = new QCheckBox(text);
      } else if (type == ButtonStyle::AutoRadioButton) {
        widget = new QRadioButton(text);
      } else {
        auto* button = new QPushButton(text);
        button->setFlat((control.style & ButtonStyle::Flat) != 0);
        button->setAutoDefault(false);
        widget = button;
      }
      break;
    }
    case ControlKind::Edit: {
      auto* edit = new QLineEdit(text);
      if ((control.style & EditStyle::Center) != 0) edit->setAlignment(Qt::AlignHCenter);
      if ((control.style & EditStyle::Right) != 0) edit->setAlignment(Qt::AlignRight);
      widget = edit;
      break;
    }
    case ControlKind::ComboBox: {
      auto* combo = new QComboBox;
      for (const std::string& item : control.items) combo->addItem(toQString(item));
      widget = combo;
      break;
    }
    case ControlKind::ListView:
      throw std::logic_error("list view " + std::to_string(control.id) + " needs a bound control class");
  }
  connectStockControl(control, widget);
  return widget;
}

void Window::connectStockControl(const ControlTemplate& control, QWidget* widget) {
  const int id = control.id;
  if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
    connect(button, &QAbstractButton::clicked, this, [this, id] { command(id, Notify::Clicked); });
  } else if (auto* combo = qobject_cast<QComboBox*>(widget)) {
    connect(combo, &QComboBox::activated, this, [this, id] { command(id, Notify::SelectionChanged); });
  }
}

void Window::applyFrame() {
  const bool wasVisible = isVisible();
  Qt::WindowFlags flags = windowTypeFor(parentWidget());
  if (!hasCaption(style_)) flags |= Qt::FramelessWindowHint;
  if (windowFlags().testFlag(Qt::WindowStaysOnTopHint)) flags |= Qt::WindowStaysOnTopHint;
  setWindowFlags(flags);
  const QPoint oldOrigin = clientOrigin();
  frameWidth_ = frameWidthOf(style_);
  const QPoint shift = clientOrigin() - oldOrigin;
  for (const ControlEntry& entry : controls_) entry.widget->move(entry.widget->pos() + shift);
  setFixedSize(clientSize_ + QSize(2 * frameWidth_, 2 * frameWidth_));
  if (wasVisible) show();
}

void Window::applyControlColours() {
  for (const ControlEntry& entry : controls_) {
    if (factories_.count(entry.layout.id) != 0 || isPushButton(entry.layout)) continue;
    const std::optional<Colour> colour = onControlColour(entry.layout.id);
    if (!colour) continue;
    QPalette palette = entry.widget->palette();
    for (const QPalette::ColorRole role : {QPalette::Window, QPalette::Base, QPalette::Button}) {
      palette.setColor(role, toQColor(*colour));
    }
    entry.widget->setPalette(palette);
    entry.widget->setAutoFillBackground(true);
  }
}

QWidget* Window::control(int id) const {
  for (const ControlEntry& entry : controls_) {
    if (entry.layout.id == id) return entry.widget;
  }
  return nullptr;
}

int Window::controlId(const QWidget* control) const {
  for (const ControlEntry& entry : controls_) {
    if (entry.widget == control) return entry.layout.id;
  }
  return 0;
}

std::vector<QWidget*> Window::groupOf(const QWidget* control) const {
  size_t index = 0;
  while (index < controls_.size() && controls_[index].widget != control) ++index;
  if (index == controls_.size()) return {};
  size_t first = index;
  while (first > 0 && (controls_[first].layout.style & WindowStyle::Group) == 0) --first;
  std::vector<QWidget*> group{controls_[first].widget};
  for (size_t i = first + 1; i < controls_.size() && (controls_[i].layout.style & WindowStyle::Group) == 0; ++i) {
    group.push_back(controls_[i].widget);
  }
  return group;
}

QRect Window::controlRect(int id) const {
  const QWidget* widget = control(id);
  return widget == nullptr ? QRect() : widget->geometry().translated(-clientOrigin());
}

void Window::moveControl(int id, const QRect& clientRect, bool show) {
  QWidget* widget = control(id);
  if (widget == nullptr) return;
  widget->setGeometry(clientRect.translated(clientOrigin()));
  if (show) widget->show();
}

void Window::setControlText(int id, const std::string& text) {
  QWidget* widget = control(id);
  if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
    edit->setText(toQString(text));
  } else if (auto* label = qobject_cast<QLabel*>(widget)) {
    label->setText(toQString(resolvePrefixes(text).shown));
  } else if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
    button->setText(toQString(resolvePrefixes(text).shown));
  } else {
    sendMessage(widget, ControlMessage::SetText, 0, reinterpret_cast<intptr_t>(&text));
  }
}

std::string Window::controlText(int id) const {
  QWidget* widget = control(id);
  if (const auto* edit = qobject_cast<const QLineEdit*>(widget)) return edit->text().toStdString();
  if (const auto* label = qobject_cast<const QLabel*>(widget)) return label->text().toStdString();
  if (const auto* button = qobject_cast<const QAbstractButton*>(widget)) return button->text().toStdString();
  std::string text;
  sendMessage(widget, ControlMessage::GetText, 0, reinterpret_cast<intptr_t>(&text));
  return text;
}

bool Window::isButtonChecked(int id) const {
  QWidget* widget = control(id);
  if (const auto* button = qobject_cast<const QAbstractButton*>(widget)) return button->isChecked();
  return sendMessage(widget, ControlMessage::GetCheck) != 0;
}

void Window::checkButton(int id, bool checked) {
  QWidget* widget = control(id);
  if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
    button->setChecked(checked);
  } else {
    sendMessage(widget, ControlMessage::SetCheck, checked ? 1 : 0);
  }
}

void Window::focusControl(int id) {
  if (QWidget* widget = control(id)) giveFocus(widget);
}

void Window::setTimer(int id, int periodMs) {
  stopTimer(id);
  timers_[id] = startTimer(effectiveTimerPeriod(periodMs), Qt::PreciseTimer);
}

void Window::stopTimer(int id) {
  const auto running = timers_.find(id);
  if (running == timers_.end()) return;
  killTimer(running->second);
  timers_.erase(running);
}

bool Window::timerRunning(int id) const { return timers_.count(id) != 0; }

void Window::timerEvent(QTimerEvent* event) {
  for (const auto& [id, qtId] : timers_) {
    if (qtId == event->timerId()) {
      onTimer(id);
      return;
    }
  }
  QWidget::timerEvent(event);
}

void Window::showWindow(ShowCommand command) {
  runOnUiThread(this, [this, command] {
    switch (command) {
      case ShowCommand::Hide:
        hide();
        break;
      case ShowCommand::ShowNormal:
        showNormal();
        raiseWithOwnedWindows();
        activateWindow();
        break;
      case ShowCommand::ShowMinimized:
      case ShowCommand::Minimize:
        showMinimized();
        break;
      case ShowCommand::Show:
        show();
        break;
    }
  });
}

bool Window::showWithoutStealingFocus() {
  const bool programHasKeyboard = QApplication::activeWindow() != nullptr;
  setAttribute(Qt::WA_ShowWithoutActivating, !programHasKeyboard);
  show();
  raiseWithOwnedWindows();
  if (programHasKeyboard) {
    activateWindow();
  } else {
    askForAttention(*this, true);
  }
  return programHasKeyboard;
}

void Window::changeEvent(QEvent* event) {
  if (event->type() == QEvent::ActivationChange && isActiveWindow()) askForAttention(*this, false);
  QWidget::changeEvent(event);
}

// The desktop keeps owned windows above their owner. A window manager does so by itself; without
// one, raising the owner alone would bury them for good.
void Window::raiseWithOwnedWindows() {
  raise();
  for (Window* owned : visibleOwnedWindows(this)) owned->raiseWithOwnedWindows();
}

void Window::setTopmost(bool topmost) {
  runOnUiThread(this, [this, topmost] {
    if (windowFlags().testFlag(Qt::WindowStaysOnTopHint) == topmost) return;
    const bool wasVisible = isVisible();
    setWindowFlag(Qt::WindowStaysOnTopHint, topmost);
    if (wasVisible) show();
  });
}

void Window::centerOnDesktop() {
  runOnUiThread(this, [this] {
    const QScreen* desktop = screen() != nullptr ? screen() : QGuiApplication::primaryScreen();
    if (desktop == nullptr) return;
    const QRect area = desktop->geometry();
    move(area.left() + (area.width() - width()) / 2, area.top() + (area.height() - height()) / 2);
  });
}

void Window::moveWindow(const QRect& outer) {
  runOnUiThread(this, [this, outer] {
    setFixedSize(outer.size());
    clientSize_ = outer.size() - QSize(2 * frameWidth_, 2 * frameWidth_);
    move(outer.topLeft());
    update();
  });
}

QRect Window::windowRect() const { return {pos(), size()}; }

QRect Window::clientRect() const { return {QPoint(0, 0), clientSize_}; }

void Window::setWindowText(const std::string& text) { setWindowTitle(toQString(text)); }

std::string Window::windowText() const { return windowTitle().toStdString(); }

void Window::modifyStyle(uint32_t remove, uint32_t add) {
  const uint32_t next = (style_ & ~remove) | add;
  if (next == style_) return;
  style_ = next;
  applyFrame();
}

void Window::setShape(const std::optional<QRegion>& region) {
  if (!region) {
    clearMask();
    return;
  }
  setMask(region->translated(clientOrigin()));
}

void Window::command(int id, int code) { onCommand(id, code); }

intptr_t Window::notify(int id, int code, void* record) { return onNotify(id, code, record); }

intptr_t Window::onMessage(uint32_t, intptr_t, intptr_t) { return 0; }

void Window::onCommand(int id, int code) {
  if (code != Notify::Clicked) return;
  if (id == IdOk) onOk();
  if (id == IdCancel) onCancel();
}

intptr_t Window::onNotify(int, int, void*) { return 0; }

void Window::onTimer(int) {}

void Window::onPaint(Painter&) {}

HitTest Window::hitTest(QPoint) const { return HitTest::Client; }

void Window::onMouseMove(QPoint) {}

void Window::onLeftButtonDown(QPoint) {}

std::optional<Colour> Window::onControlColour(int) { return std::nullopt; }

void Window::paintEvent(QPaintEvent*) {
  Painter painter(this, font());
  paintFrame(painter);
  painter.qt().translate(clientOrigin());
  painter.clipTo(clientRect());
  onPaint(painter);
}

void Window::paintFrame(Painter& painter) {
  if (frameWidth_ == 0) return;
  const QRect outer = rect();
  if (frameWidth_ == 1) {
    painter.qt().setPen(Qt::black);
    painter.qt().drawRect(outer.adjusted(0, 0, -1, -1));
    return;
  }
  painter.drawEdge(outer, Edge::Raised);
  painter.qt().setPen(toQColor(systemColour(SystemColour::ButtonFace)));
  painter.qt().drawRect(outer.adjusted(2, 2, -3, -3));
}

void Window::mousePressEvent(QMouseEvent* event) {
  const QPoint client = event->position().toPoint() - clientOrigin();
  if (event->button() != Qt::LeftButton) return;
  if (hitTest(client) == HitTest::Caption) {
    // The window follows the pointer itself rather than handing the drag to the window manager:
    // a manager that takes over after the button is already up (openbox does, for a click) keeps
    // moving the window with the released pointer until the next click.
    dragging_ = true;
    dragOffset_ = event->globalPosition().toPoint() - pos();
    return;
  }
  onLeftButtonDown(client);
}

void Window::mouseMoveEvent(QMouseEvent* event) {
  if (dragging_) {
    move(event->globalPosition().toPoint() - dragOffset_);
    return;
  }
  onMouseMove(event->position().toPoint() - clientOrigin());
}

void Window::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) dragging_ = false;
}

void Window::moveEvent(QMoveEvent*) { onMove(); }

// Enter presses the focused push button, else the default button (IdOk). A button of a class of
// its own draws itself, as an owner-drawn button does, and Enter never presses it.
int Window::defaultButtonId() const {
  const QWidget* focused = focusWidget();
  for (const ControlEntry& entry : controls_) {
    const bool stock = factories_.count(entry.layout.id) == 0;
    if (entry.widget == focused && stock && isPushButton(entry.layout)) return entry.layout.id;
  }
  return IdOk;
}

void Window::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
      command(defaultButtonId(), Notify::Clicked);
      return;
    case Qt::Key_Escape:
      command(IdCancel, Notify::Clicked);
      return;
    default:
      QWidget::keyPressEvent(event);
  }
}

void Window::closeEvent(QCloseEvent* event) {
  event->ignore();
  command(IdCancel, Notify::Clicked);
}

void giveFocus(QWidget* control) {
  // Qt selects an edit's text only when the focus arrives by the Tab key; the dialog manager does
  // it whatever brings the focus.
  if (auto* edit = qobject_cast<QLineEdit*>(control)) edit->selectAll();
  control->setFocus(Qt::OtherFocusReason);
}

void postQuitMessage(int exitCode) {
  QCoreApplication* app = QCoreApplication::instance();
  if (app == nullptr) return;
  QMetaObject::invokeMethod(
      app,
      [exitCode] {
        quitRequested = true;
        for (QEventLoop* loop : modalLoops()) loop->exit(-1);
        QCoreApplication::exit(exitCode);
      },
      Qt::QueuedConnection);
}

bool quitPosted() { return quitRequested; }

}  // namespace quillix::ui
