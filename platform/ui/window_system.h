#pragma once

namespace quillix::ui {

// Chooses X11 (xcb) for the windows unless QT_QPA_PLATFORM names a platform: window shapes,
// moves, docking and topmost windows need X11, which XWayland provides on Wayland sessions too.
// Call before the application object is made.
void chooseWindowSystem();

}  // namespace quillix::ui
