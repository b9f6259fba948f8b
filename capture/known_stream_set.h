#pragma once

#include <cstdint>
#include <deque>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace quillix {

// The registry behind capture/known_streams.h, with the time passed in so that tests can drive it.
// It is not locked itself: the free functions hold one lock around it.
class KnownStreamSet {
 public:
  // Bounds that keep a hostile page or playlist from growing the registry without limit.
  static constexpr size_t MaxStreams = 32;
  static constexpr size_t MaxFoldersPerStream = 64;
  static constexpr size_t MaxUrlsPerStream = 8192;
  // A player asks for the variant playlists within moments of reading their master.
  static constexpr int64_t PlaylistJoinMs = 10'000;

  void addPlaylist(std::string_view streamUrl, std::string_view playlistUrl, int64_t nowMs);
  void addSegments(std::string_view streamUrl, std::span<const std::string> segmentUrls, int64_t nowMs);
  void keepAlive(std::string_view streamUrl, int64_t nowMs);
  bool claim(std::string_view host, std::string_view path, int64_t nowMs);
  void forget(std::string_view streamUrl);
  void clear() { streams_.clear(); }
  size_t size() const { return streams_.size(); }

 private:
  // A request as the registry compares it: lower-case host without scheme, path without query.
  struct Place {
    std::string host;
    std::string path;
  };

  struct Stream {
    std::string name;
    std::vector<Place> folders;
    std::unordered_set<std::string> urls;
    std::deque<std::string> urlOrder;
    int64_t lastActiveMs = 0;
    int64_t lastPlaylistMs = 0;
  };

  static Place placeOf(std::string_view host, std::string_view path);
  static Place placeOfUrl(std::string_view url);
  static bool isUnderFolder(const Stream& stream, const Place& place);
  static void addUrl(Stream& stream, const Place& place);
  static void addFolder(Stream& stream, const Place& place);

  void forgetIdle(int64_t nowMs);
  Stream& streamNamed(std::string_view streamUrl, int64_t nowMs);

  std::vector<Stream> streams_;
};

}  // namespace quillix
