#include <unistd.h>

#include "companion/local_socket.h"
#include "tools/quillix-browser-host/host.h"

// The browser starts the host with its own arguments (the caller's origin, or a manifest path and
// an add-on id); the manifest's allowed list has already decided who may start it, so they are not
// read.
int main() {
  return quillix::companion::serveBrowser(STDIN_FILENO, STDOUT_FILENO, quillix::companion::browserSocketPath());
}
