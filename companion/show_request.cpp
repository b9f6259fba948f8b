#include "companion/show_request.h"

#include <sys/socket.h>
#include <unistd.h>

#include <utility>

#include "companion/local_socket.h"
#include "platform/sys/threads.h"
#include "platform/sys/time_service.h"

namespace quillix::companion {
namespace {

constexpr int AcceptPauseMs = 100;

// Set once, before the thread that reads it starts.
std::function<void()>& showMainWindow() {
  static auto* show = new std::function<void()>();
  return *show;
}

// Nothing is read from a request, so no peer can hold this thread: each connection is closed
// as soon as it is taken.
int takeRequests(int listening) {
  for (;;) {
    const int connection = ::accept4(listening, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) {
      sys::sleepMs(AcceptPauseMs);  // out of descriptors, for instance: try again later
      continue;
    }
    const bool fromThisUser = peerIsThisUser(connection);
    ::close(connection);
    if (fromThisUser) showMainWindow()();
  }
}

}  // namespace

bool askRunningProgramToShow() {
  const Connection connection = connectToProgram(showRequestSocketPath());
  if (connection.result != ConnectResult::Connected) return false;
  ::close(connection.descriptor);
  return true;
}

bool startShowRequestListener(std::function<void()> show) {
  const std::string path = showRequestSocketPath();
  if (path.empty()) return false;
  const int listening = listenOnPrivateSocket(path);
  if (listening < 0) return false;
  showMainWindow() = std::move(show);
  sys::startDetachedThread(takeRequests, listening);
  return true;
}

}  // namespace quillix::companion
