#include "platform/ui/window_system.h"

#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <QByteArray>
#include <QtGlobal>
#include <cerrno>

#include "platform/sys/capabilities.h"

namespace quillix::ui {

void chooseWindowSystem() {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", QByteArrayLiteral("xcb"));
}

namespace {

// Whether the X display opens, asked by a child process that gives up the capture capabilities
// first: the display is the caller's choice, and its replies must not be read with them.
bool displayOpens() {
  const pid_t child = fork();
  if (child < 0) return false;
  if (child == 0) {
    if (sys::dropCaptureCapabilities()) _exit(2);
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    _exit(xcb_connection_has_error(connection) == 0 ? 0 : 1);
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

std::optional<std::string> windowSystemProblem() {
  if (qgetenv("QT_QPA_PLATFORM") != "xcb" || displayOpens()) return std::nullopt;
  const QByteArray display = qgetenv("DISPLAY");
  const std::string which = display.isEmpty() ? "no X display is set (DISPLAY is not set)"
                                              : "the X display \"" + display.toStdString() + "\" cannot be opened";
  return which +
         ". Start Quillix Dodar in a desktop session (X11, or Wayland with XWayland); on a machine without a "
         "display, \"quillix-cli run\" catches videos without windows.";
}

}  // namespace quillix::ui
