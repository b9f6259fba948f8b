// Clears the environment as the programs do at the start of main, then prints whether it ran with
// raised rights and every variable of interest that is still set, one "NAME=VALUE" a line.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/sys/secure_environment.h"

int main(int argc, char** argv) {
  quillix::sys::clearCodeLoadingVariablesIfRaised();
  std::printf("raised=%d\n", quillix::sys::startedWithRaisedRights() ? 1 : 0);
  for (int i = 1; i < argc; ++i) {
    if (const char* value = std::getenv(argv[i])) std::printf("%s=%s\n", argv[i], value);
  }
  return 0;
}
