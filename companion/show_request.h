#pragma once

#include <functional>

namespace quillix::companion {

// A second start of the desktop program cannot show anything itself, so it asks the running
// program to show its main window: it connects to the show socket in the private runtime folder.
// The connection carries no bytes; being made by this user is the whole request.

// True when a running program of this user took the request.
bool askRunningProgramToShow();

// Takes the requests for the rest of the process on a thread of its own, calling `show` on that
// thread for each one. False when it cannot listen (no runtime folder): a second start then
// shows nothing, as before.
bool startShowRequestListener(std::function<void()> show);

}  // namespace quillix::companion
