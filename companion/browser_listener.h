#pragma once

#include <string>

namespace quillix::companion {

// Listens on the browser socket for the host's messages and offers what they bring, on a thread
// of its own that runs until the process ends. Returns the socket's path, or empty when it cannot
// listen (no runtime folder): the program then works on without its browser companion.
std::string startBrowserListener();

}  // namespace quillix::companion
