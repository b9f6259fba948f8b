// The desktop program: the user-interface library behind a thin main.
#include <cstdio>

#include "platform/sys/secure_environment.h"
#include "platform/sys/threads.h"
#include "platform/ui/window_system.h"
#include "ui/windows/desktop_program.h"

int main(int argc, char** argv) {
  quillix::sys::clearCodeLoadingVariablesIfRaised();
  quillix::ui::chooseWindowSystem();
  if (const auto problem = quillix::ui::windowSystemProblem()) {
    std::fprintf(stderr, "quillix: %s\n", problem->c_str());
    return 1;
  }
  // Capture, download and conversion threads still run at the end: the process ends under them,
  // with the application object and every shared table left in place.
  quillix::sys::endProcess(quillix::runDesktopProgram(argc, argv));
}
