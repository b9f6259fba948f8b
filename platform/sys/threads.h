#pragma once

namespace quillix::sys {

// Worker threads take one integer (a slot or device index), run detached and are never joined:
// they end with the process.
using ThreadProc = int (*)(int parameter);
void startDetachedThread(ThreadProc proc, int parameter);

// Ends the process with `status` once the program's own exit work has run. Detached workers may
// still be using shared state, so nothing is destroyed under them: buffered output is flushed and
// the process ends without running static destructors or exit handlers.
[[noreturn]] void endProcess(int status);

}  // namespace quillix::sys
