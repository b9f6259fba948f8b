#include "companion/browser_listener.h"

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <nlohmann/json.hpp>
#include <system_error>

#include "base/size_text.h"
#include "companion/browser_detection.h"
#include "companion/browser_message.h"
#include "companion/framing.h"
#include "companion/local_socket.h"
#include "companion/tab_videos.h"
#include "platform/sys/threads.h"
#include "platform/sys/time_service.h"

namespace quillix::companion {
namespace {

// The host sends its message right after connecting: a peer that has not sent the whole of it by
// then is dropped, however it spaces its bytes.
constexpr std::chrono::milliseconds MessageDeadline{2000};
// The answer is small, but a peer that never reads it must not hold its thread either.
constexpr int PeerWaitMs = 2000;

// Each connection is served on a thread of its own, so that a slow peer holds only its own; a
// connection beyond this many is closed straight away. The host makes one at a time.
constexpr int MaxConnections = 16;

constexpr int AcceptPauseMs = 100;

int ListeningSocket = -1;
std::atomic<int> ConnectionsBeingServed{0};

std::string kindName(StreamKind kind) {
  switch (kind) {
    case StreamKind::Hls:
      return "HLS";
    case StreamKind::Dash:
      return "DASH";
    case StreamKind::None:
      break;
  }
  return "file";
}

nlohmann::json tabVideosAnswer(int64_t tabId) {
  nlohmann::json videos = nlohmann::json::array();
  for (const ListedVideo& listed : listTabVideos(tabId)) {
    const TabVideo& video = listed.video;
    videos.push_back({{"id", video.id},
                      {"name", video.name},
                      {"kind", kindName(video.kind)},
                      {"size", video.announcedBytes >= 0 ? sizeText(static_cast<uint64_t>(video.announcedBytes)) : ""},
                      {"state", fateName(listed.fate)}});
  }
  return {{"videos", std::move(videos)}};
}

// Messages are read side by side, but the companion's entries take detectionLock(): the tables
// take one request at a time, as from the capture threads.
nlohmann::json answerOf(const std::string& message) {
  const BrowserMessage parsed = parseBrowserMessage(message);
  if (const auto* request = std::get_if<BrowserRequest>(&parsed)) return {{"offered", offerBrowserRequest(*request)}};
  if (const auto* question = std::get_if<TabVideosQuestion>(&parsed)) return tabVideosAnswer(question->tabId);
  if (const auto* again = std::get_if<OfferAgain>(&parsed)) {
    return {{"offered", offerTabVideoAgain(again->tabId, again->videoId)}};
  }
  if (const auto* note = std::get_if<TextTracksNote>(&parsed)) {
    return {{"offered", false}, {"joined", joinTextTracks(*note)}};
  }
  return {{"offered", false}};
}

void answerMessage(int connection) {
  // The socket file is private already; the peer's uid is checked as well, in case the file was
  // opened to others after it was made.
  if (!peerIsThisUser(connection)) return;
  limitWaits(connection, PeerWaitMs);
  DeadlineSource source(connection, MessageDeadline);
  std::string message;
  if (readFrame(source, message) != FrameResult::Message) return;
  writeAll(connection, frame(answerOf(message).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)));
}

// The slot is given back before the descriptor is closed, so that a peer that sees its
// connection end may connect again at once.
int serveConnection(int connection) {
  answerMessage(connection);
  ConnectionsBeingServed.fetch_sub(1);
  ::close(connection);
  return 0;
}

void startServing(int connection) {
  if (ConnectionsBeingServed.fetch_add(1) >= MaxConnections) {
    ConnectionsBeingServed.fetch_sub(1);
    ::close(connection);
    return;
  }
  try {
    sys::startDetachedThread(serveConnection, connection);
  } catch (const std::system_error&) {  // no thread to be had now: this peer may try again
    ConnectionsBeingServed.fetch_sub(1);
    ::close(connection);
  }
}

int acceptConnections(int) {
  for (;;) {
    const int connection = ::accept4(ListeningSocket, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) {
      sys::sleepMs(AcceptPauseMs);  // out of descriptors, for instance: try again later
      continue;
    }
    startServing(connection);
  }
}

}  // namespace

std::string startBrowserListener() {
  const std::string path = browserSocketPath();
  if (path.empty()) return {};
  ListeningSocket = listenOnPrivateSocket(path);
  if (ListeningSocket < 0) return {};
  sys::startDetachedThread(acceptConnections, 0);
  return path;
}

}  // namespace quillix::companion
