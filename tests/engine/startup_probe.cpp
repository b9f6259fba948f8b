// Runs the program's start-up and exit with a stand-in for the splash window that says "running"
// and waits until its stdin closes, then quits as the front ends do, so that tests can start the
// program twice. It says "asked to
// show" for each request of a second start to show its main window.
#include <cstdio>
#include <iostream>
#include <string>

#include "companion/local_socket.h"
#include "companion/show_request.h"
#include "engine/app_startup.h"

int main() {
  quillix::ApplicationShell shell;
  shell.runSplash = [] {
    quillix::companion::startShowRequestListener([] {
      std::printf("asked to show\n");
      std::fflush(stdout);
    });
    std::printf("running\n");
    std::fflush(stdout);
    for (std::string line; std::getline(std::cin, line);) {
    }
    quillix::companion::removeOwnSockets();
  };
  shell.showRunningProgram = [] { quillix::companion::askRunningProgramToShow(); };
  return quillix::runApplication(shell);
}
