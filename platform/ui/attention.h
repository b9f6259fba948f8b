#pragma once

class QWidget;

namespace quillix::ui {

// Sets or clears a shown top-level window's request for the user's attention: the urgency hint
// of its WM_HINTS, which taskbars and window managers show, and the window manager's
// demands-attention state.
void askForAttention(QWidget& window, bool asking);

// From the first call on, a press of a mouse button in a window of the program that is not active
// activates it, as a window manager does on a click; without one nothing else would.
void activateWindowsOnClick();

}  // namespace quillix::ui
