#pragma once

#include <string>

namespace quillix::companion {

// Serves the browser: reads framed messages from `input` until it ends, hands each request to the
// program listening on `socketPath` and writes one framed answer per message to `output`. Returns
// the exit status: 0 when the browser closed the channel between messages, 1 when it broke off
// inside one.
int serveBrowser(int input, int output, const std::string& socketPath);

}  // namespace quillix::companion
