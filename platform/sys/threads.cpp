#include "platform/sys/threads.h"

#include <thread>

namespace quillix::sys {

void startDetachedThread(ThreadProc proc, int parameter) {
  std::thread([proc, parameter] { proc(parameter); }).detach();
}

}  // namespace quillix::sys
