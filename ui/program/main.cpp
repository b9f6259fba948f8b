// The desktop program: the user-interface library behind a thin main.
#include "platform/sys/threads.h"
#include "platform/ui/window_system.h"
#include "ui/desktop_program.h"

int main(int argc, char** argv) {
  quillix::ui::chooseWindowSystem();
  // Capture, download and conversion threads still run at the end: the process ends under them,
  // with the application object and every shared table left in place.
  quillix::sys::endProcess(quillix::runDesktopProgram(argc, argv));
}
