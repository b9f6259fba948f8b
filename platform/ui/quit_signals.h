#pragma once

namespace quillix::ui {

// From now on SIGTERM and SIGINT quit the program as its close button does, so that it ends
// through its exit entry rather than where the signal found it. Needs the application object.
// Should the pipe that carries a signal to the UI thread be unavailable, they end the process as
// before.
void quitOnTerminationSignals();

}  // namespace quillix::ui
