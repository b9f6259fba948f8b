#pragma once

#include "engine/app_startup.h"

namespace quillix {

// Lets the core reach the windows: message boxes, the download list's refresh and show, and the
// folder chooser.
void installDesktopHooks();

// The desktop program's part of start-up: the DPI factors, set from the screen, and the splash window, which
// runs with the main window inside it until the program quits. The application object is made
// only here, after the single-instance lock was taken, so a second start never touches the
// display; it lives until the process ends.
ApplicationShell desktopShell(int& argc, char** argv);

// The whole desktop program: start-up, the windows, the exit entry. Returns the exit status.
int runDesktopProgram(int& argc, char** argv);

}  // namespace quillix
