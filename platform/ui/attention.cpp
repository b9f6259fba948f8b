#include "platform/ui/attention.h"

#include <xcb/xcb.h>

#include <QApplication>
#include <QEvent>
#include <QPointer>
#include <QWidget>
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace quillix::ui {
namespace {

// WM_HINTS is nine 32-bit fields, the first one saying which of the others are set.
constexpr uint32_t WmHintsFields = 9;
constexpr uint32_t UrgencyHint = 1u << 8;

xcb_connection_t* x11Connection() {
  auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
  auto* x11 = app != nullptr ? app->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  return x11 != nullptr ? x11->connection() : nullptr;
}

void setUrgencyHint(xcb_connection_t* connection, xcb_window_t window, bool urgent) {
  std::array<uint32_t, WmHintsFields> hints{};
  const xcb_get_property_cookie_t asked =
      xcb_get_property(connection, 0, window, XCB_ATOM_WM_HINTS, XCB_ATOM_WM_HINTS, 0, WmHintsFields);
  if (xcb_get_property_reply_t* reply = xcb_get_property_reply(connection, asked, nullptr)) {
    if (reply->format == 32) {
      const auto bytes = std::min<size_t>(static_cast<size_t>(xcb_get_property_value_length(reply)), sizeof hints);
      std::memcpy(hints.data(), xcb_get_property_value(reply), bytes);
    }
    std::free(reply);
  }
  hints[0] = urgent ? hints[0] | UrgencyHint : hints[0] & ~UrgencyHint;
  xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_HINTS, XCB_ATOM_WM_HINTS, 32,
                      WmHintsFields, hints.data());
  xcb_flush(connection);
}

class ClickActivator : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::MouseButtonPress && watched->isWidgetType()) {
      QWidget* window = static_cast<QWidget*>(watched)->window();
      if (!window->isActiveWindow()) window->activateWindow();
    }
    return false;
  }
};

}  // namespace

void askForAttention(QWidget& window, bool asking) {
  if (!window.isWindow() || !window.isVisible()) return;
  if (xcb_connection_t* connection = x11Connection()) {
    setUrgencyHint(connection, static_cast<xcb_window_t>(window.winId()), asking);
  }
  // The window manager's state is cleared by Qt itself once the window is activated.
  if (asking) QApplication::alert(&window);
}

void activateWindowsOnClick() {
  static QPointer<ClickActivator> activator;  // goes with the application object that owns it
  if (activator != nullptr) return;
  activator = new ClickActivator(QCoreApplication::instance());
  QCoreApplication::instance()->installEventFilter(activator);
}

}  // namespace quillix::ui
