#include "companion/browser_listener.h"

#include <sys/socket.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "companion/browser_detection.h"
#include "companion/browser_message.h"
#include "companion/framing.h"
#include "companion/local_socket.h"
#include "platform/sys/threads.h"
#include "platform/sys/time_service.h"

namespace quillix::companion {
namespace {

// The host sends its message right after connecting; a peer that does not is dropped.
constexpr int PeerWaitMs = 2000;

constexpr int AcceptPauseMs = 100;

int ListeningSocket = -1;

bool offer(const std::string& message) {
  const BrowserMessage parsed = parseBrowserMessage(message);
  const auto* request = std::get_if<BrowserRequest>(&parsed);
  return request != nullptr && offerBrowserRequest(*request);
}

void serveConnection(int connection) {
  // The socket file is private already; the peer's uid is checked as well, in case the file was
  // opened to others after it was made.
  if (!peerIsThisUser(connection)) return;
  limitWaits(connection, PeerWaitMs);
  DescriptorSource source(connection);
  std::string message;
  if (readFrame(source, message) != FrameResult::Message) return;
  const nlohmann::json answer = {{"offered", offer(message)}};
  writeAll(connection, frame(answer.dump()));
}

int acceptConnections(int) {
  for (;;) {
    const int connection = ::accept4(ListeningSocket, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) {
      sys::sleepMs(AcceptPauseMs);  // out of descriptors, for instance: try again later
      continue;
    }
    serveConnection(connection);
    ::close(connection);
  }
}

}  // namespace

std::string startBrowserListener() {
  const std::string path = browserSocketPath();
  if (path.empty()) return {};
  ListeningSocket = listenOnBrowserSocket(path);
  if (ListeningSocket < 0) return {};
  sys::startDetachedThread(acceptConnections, 0);
  return path;
}

}  // namespace quillix::companion
