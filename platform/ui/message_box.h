#pragma once

#include <string>

namespace quillix::ui {

// The title of every message box.
inline constexpr const char* MessageBoxTitle = "Quillix Dodar";

// Shows `text` in a modal box with an OK button and returns when the user has closed it. Called
// from another thread, the box is shown by the UI thread and the caller waits for it. Without an
// application object the text goes to stderr.
void showMessageBox(const std::string& text);

// Lets the core's message-box hook show its messages this way.
void installMessageBoxHook();

}  // namespace quillix::ui
