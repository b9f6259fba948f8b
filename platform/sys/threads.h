#pragma once

namespace quillix::sys {

// Worker threads take one integer (a slot or device index), run detached and are never joined:
// they end with the process.
using ThreadProc = int (*)(int parameter);
void startDetachedThread(ThreadProc proc, int parameter);

}  // namespace quillix::sys
