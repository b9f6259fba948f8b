#include "platform/sys/threads.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <thread>

namespace quillix::sys {

void startDetachedThread(ThreadProc proc, int parameter) {
  std::thread([proc, parameter] { proc(parameter); }).detach();
}

void endProcess(int status) {
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  std::_Exit(status);
}

}  // namespace quillix::sys
