#pragma once

#include <QImage>
#include <QRect>
#include <QString>
#include <optional>
#include <string>

class QWidget;

// Helpers of the tests that need a real X server: the program's environment starts a private
// Xvfb on a display number the server picks itself and runs the whole test program on Qt's xcb
// platform against it. When QUILLIX_TEST_WINDOW_MANAGER names a window manager (openbox), it
// manages that display from the start.
namespace quillix::x11 {

// False when no X server could be started; the tests then skip.
bool available();
// The display the tests run on, such as ":5".
std::string display();
// The window manager that manages it, or empty.
std::string windowManager();

// What the screen shows inside `area` (screen coordinates), windows, shapes and stacking as the
// X server composes them.
QImage grabScreen(const QRect& area);

// Runs xdotool with `arguments` against the test display (real pointer and key events); false
// when it fails. The second form answers what it printed, or nothing when it failed.
bool xdotool(const QStringList& arguments);
std::optional<QString> xdotoolOutput(const QStringList& arguments);

// A window's property (such as "_NET_WM_STATE" or "WM_HINTS") as xprop reports it.
QString windowProperty(const QWidget& window, const QString& property);

// How many pixels of `image` are exactly `colour`.
int countPixels(const QImage& image, QRgb colour);

// Saves a screenshot beside the other renderings (build/ui-render/<name>); under a window manager
// its name follows the file's name, as in "x11-main-window-openbox.png".
bool saveScreenshot(const QImage& image, const QString& name);

}  // namespace quillix::x11
