#pragma once

#include <string>

namespace quillix::ui {

// The title of every message box.
inline constexpr const char* MessageBoxTitle = "Quillix Dodar";

// Shows `text` in a box with an OK button and returns when the user has closed it. On the UI
// thread the box is modal. Called from another thread, the UI thread shows a modeless box and only
// the caller waits for it: the windows and the boxes of other threads stay usable meanwhile.
// Without an application object the text goes to stderr.
void showMessageBox(const std::string& text);

// Asks `question` in a box with Yes and No buttons and returns true for Yes. On the UI thread the
// box is modal; from another thread the UI thread shows it and the caller waits for the answer.
// Without an application object the answer is No.
bool askYesNo(const std::string& question);

// Lets the core's message-box hooks show their messages and questions this way.
void installMessageBoxHook();

}  // namespace quillix::ui
