// Runs the program's start-up and exit with a stand-in for the splash window that says "running"
// and waits until its stdin closes, so that tests can start the program twice.
#include <cstdio>
#include <iostream>
#include <string>

#include "engine/app_startup.h"

int main() {
  quillix::ApplicationShell shell;
  shell.runSplash = [] {
    std::printf("running\n");
    std::fflush(stdout);
    for (std::string line; std::getline(std::cin, line);) {
    }
  };
  return quillix::runApplication(shell);
}
