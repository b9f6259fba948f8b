#include "platform/ui/window_system.h"

#include <xcb/xcb.h>

#include <QByteArray>
#include <QtGlobal>

namespace quillix::ui {

void chooseWindowSystem() {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", QByteArrayLiteral("xcb"));
}

std::optional<std::string> windowSystemProblem() {
  if (qgetenv("QT_QPA_PLATFORM") != "xcb") return std::nullopt;
  xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
  const bool connected = xcb_connection_has_error(connection) == 0;
  xcb_disconnect(connection);
  if (connected) return std::nullopt;
  const QByteArray display = qgetenv("DISPLAY");
  const std::string which = display.isEmpty() ? "no X display is set (DISPLAY is not set)"
                                              : "the X display \"" + display.toStdString() + "\" cannot be opened";
  return which +
         ". Start Quillix Dodar in a desktop session (X11, or Wayland with XWayland); on a machine without a "
         "display, \"quillix-cli run\" catches videos without windows.";
}

}  // namespace quillix::ui
