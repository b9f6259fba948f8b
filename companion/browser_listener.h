#pragma once

#include <string>

namespace quillix::companion {

// Listens on the browser socket for the host's messages and offers what they bring, on a thread
// of its own that runs until the process ends. Each connection is served on a thread of its own
// (at most 16 at once; more are closed at once) and must bring its whole message within 2 s. Returns the socket's path,
// or empty when it cannot listen (no runtime folder): the program then works on without its browser companion.
std::string startBrowserListener();

}  // namespace quillix::companion
