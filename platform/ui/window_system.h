#pragma once

#include <optional>
#include <string>

namespace quillix::ui {

// Chooses X11 (xcb) for the windows unless QT_QPA_PLATFORM names a platform: window shapes,
// moves, docking and topmost windows need X11, which XWayland provides on Wayland sessions too.
// Call before the application object is made.
void chooseWindowSystem();

// Why the windows cannot be shown, or nothing when they can. Qt aborts the process when its
// platform cannot connect, so the program asks first; only X11 is looked at, any other platform
// named by the user answers for itself. The display is tried by a child process without the
// capture capabilities.
std::optional<std::string> windowSystemProblem();

}  // namespace quillix::ui
