#pragma once

#include <QImage>
#include <QRect>
#include <QString>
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
// when it fails.
bool xdotool(const QStringList& arguments);

// The atoms of a window's _NET_WM_STATE property as xprop reports them.
QString windowState(const QWidget& window);

// How many pixels of `image` are exactly `colour`.
int countPixels(const QImage& image, QRgb colour);

// Saves a screenshot beside the other renderings (build/ui-render/<name>); under a window manager
// its name follows the file's name, as in "x11-main-window-openbox.png".
bool saveScreenshot(const QImage& image, const QString& name);

}  // namespace quillix::x11
