#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "tests/companion/browser_site.h"

namespace quillix::test {

// A live HLS stream as an encoder leaves it on a web server: two-second segments numbered as such
// servers number them (live00590.ts, live00591.ts, ...), a playlist without an end that lists the
// newest four, a new segment every two seconds, and each segment removed from the server a little
// after it left the playlist. Beside them, newest.txt names the two newest segments, for a page
// that fetches them before its player reads the playlist.
class LiveHlsStream {
 public:
  static constexpr int FirstSegment = 590;
  static constexpr double SegmentSeconds = 2;

  // Starts publishing into `folder` (a site's /media/).
  explicit LiveHlsStream(std::string folder);
  LiveHlsStream(const LiveHlsStream&) = delete;
  LiveHlsStream& operator=(const LiveHlsStream&) = delete;

  // Ends the stream: no segment follows, and the playlist ends with its last window.
  void end();
  // The number of the newest segment published.
  int newest() const;
  // The segments from `first` to `last` joined in order, as a recording that missed none holds them.
  std::string segmentsJoined(int first, int last, const std::string& file) const;

 private:
  void publish(int number) const;
  void writePlaylist(int newest, bool ended) const;

  std::string folder_;
  mutable std::mutex mutex_;
  std::condition_variable_any tick_;
  int newest_ = FirstSegment + 3;
  std::jthread writer_;
};

// A guarded page playing the live stream's playlist (live.m3u8) with hls.js, which the site
// answers uncached as live sites do. With `segmentsFirst`, the page fetches the two newest segments
// before it starts the player.
SiteMedia liveHlsMedia(bool segmentsFirst);

}  // namespace quillix::test
