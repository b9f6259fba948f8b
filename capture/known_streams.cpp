#include "capture/known_streams.h"

#include <algorithm>
#include <mutex>

#include "capture/known_stream_set.h"
#include "capture/text_util.h"
#include "platform/sys/time_service.h"

namespace quillix {
namespace {

bool endsWith(std::string_view text, std::string_view ending) {
  return text.size() >= ending.size() && text.substr(text.size() - ending.size()) == ending;
}

bool isPlaylistPath(std::string_view pathL) { return endsWith(pathL, ".m3u8") || endsWith(pathL, ".mpd"); }

std::string_view withoutScheme(std::string_view url) {
  const size_t at = url.find("://");
  return at == std::string_view::npos ? url : url.substr(at + 3);
}

std::string_view beforeQuery(std::string_view path) { return path.substr(0, path.find_first_of("?#")); }

std::string keyOf(std::string_view host, std::string_view path) { return std::string(host) + std::string(path); }

// The registry is shared by the capture threads and the stream jobs; it lives for the whole process
// because detached threads may still call it while the process exits.
struct SharedRegistry {
  std::mutex lock;
  KnownStreamSet streams;
};

SharedRegistry& registry() {
  static SharedRegistry* shared = new SharedRegistry();
  return *shared;
}

}  // namespace

KnownStreamSet::Place KnownStreamSet::placeOf(std::string_view host, std::string_view path) {
  std::string_view bare = beforeQuery(path);
  return Place{toLowerAscii(withoutScheme(host)), std::string(bare.empty() ? "/" : bare)};
}

KnownStreamSet::Place KnownStreamSet::placeOfUrl(std::string_view url) {
  const std::string_view rest = withoutScheme(url);
  const size_t slash = rest.find_first_of("/?#");
  if (slash == std::string_view::npos) return placeOf(rest, "/");
  return placeOf(rest.substr(0, slash), rest.substr(slash));
}

bool KnownStreamSet::isUnderFolder(const Stream& stream, const Place& place) {
  return std::any_of(stream.folders.begin(), stream.folders.end(), [&](const Place& folder) {
    return folder.host == place.host && place.path.starts_with(folder.path);
  });
}

void KnownStreamSet::addUrl(Stream& stream, const Place& place) {
  std::string key = keyOf(place.host, place.path);
  if (stream.urls.contains(key)) return;
  // A live stream names new segments for as long as it runs: the oldest are forgotten first.
  if (stream.urlOrder.size() >= MaxUrlsPerStream) {
    stream.urls.erase(stream.urlOrder.front());
    stream.urlOrder.pop_front();
  }
  stream.urls.insert(key);
  stream.urlOrder.push_back(std::move(key));
}

void KnownStreamSet::addFolder(Stream& stream, const Place& place) {
  Place folder{place.host, place.path.substr(0, place.path.rfind('/') + 1)};
  const bool known = std::any_of(stream.folders.begin(), stream.folders.end(),
                                 [&](const Place& f) { return f.host == folder.host && f.path == folder.path; });
  if (!known && stream.folders.size() < MaxFoldersPerStream) stream.folders.push_back(std::move(folder));
}

void KnownStreamSet::forgetIdle(int64_t nowMs) {
  std::erase_if(streams_, [&](const Stream& s) { return nowMs - s.lastActiveMs > KnownStreamIdleMs; });
}

KnownStreamSet::Stream& KnownStreamSet::streamNamed(std::string_view streamUrl, int64_t nowMs) {
  forgetIdle(nowMs);
  const Place named = placeOfUrl(streamUrl);
  const std::string name = keyOf(named.host, named.path);
  auto found = std::find_if(streams_.begin(), streams_.end(), [&](const Stream& s) { return s.name == name; });
  if (found == streams_.end()) {
    if (streams_.size() >= MaxStreams) {
      streams_.erase(std::min_element(streams_.begin(), streams_.end(), [](const Stream& a, const Stream& b) {
        return a.lastActiveMs < b.lastActiveMs;
      }));
    }
    Stream& created = streams_.emplace_back();
    created.name = name;
    created.lastPlaylistMs = nowMs;
    addUrl(created, named);
    addFolder(created, named);
    found = streams_.end() - 1;
  }
  found->lastActiveMs = nowMs;
  return *found;
}

void KnownStreamSet::addPlaylist(std::string_view streamUrl, std::string_view playlistUrl, int64_t nowMs) {
  Stream& stream = streamNamed(streamUrl, nowMs);
  const Place playlist = placeOfUrl(playlistUrl);
  addUrl(stream, playlist);
  addFolder(stream, playlist);
  stream.lastPlaylistMs = nowMs;
}

void KnownStreamSet::addSegments(std::string_view streamUrl, std::span<const std::string> segmentUrls, int64_t nowMs) {
  Stream& stream = streamNamed(streamUrl, nowMs);
  for (const std::string& url : segmentUrls) {
    const Place segment = placeOfUrl(url);
    if (!isUnderFolder(stream, segment)) addUrl(stream, segment);
  }
}

void KnownStreamSet::forget(std::string_view streamUrl) {
  const Place named = placeOfUrl(streamUrl);
  const std::string name = keyOf(named.host, named.path);
  std::erase_if(streams_, [&](const Stream& s) { return s.name == name; });
}

void KnownStreamSet::keepAlive(std::string_view streamUrl, int64_t nowMs) { streamNamed(streamUrl, nowMs); }

bool KnownStreamSet::claim(std::string_view host, std::string_view path, int64_t nowMs) {
  forgetIdle(nowMs);
  const Place place = placeOf(host, path);
  const bool playlist = isPlaylistPath(toLowerAscii(place.path));
  for (Stream& stream : streams_) {
    if (stream.urls.contains(keyOf(place.host, place.path))) {
      stream.lastActiveMs = nowMs;
      return true;
    }
  }
  for (Stream& stream : streams_) {
    if (!isUnderFolder(stream, place)) continue;
    if (playlist) {
      // A playlist long after the stream's own is another video that lives in the same folder.
      if (nowMs - stream.lastPlaylistMs > PlaylistJoinMs) continue;
      addUrl(stream, place);
      addFolder(stream, place);
      stream.lastPlaylistMs = nowMs;
    }
    stream.lastActiveMs = nowMs;
    return true;
  }
  return false;
}

void rememberStreamPlaylist(std::string_view streamUrl, std::string_view playlistUrl) {
  std::lock_guard guard(registry().lock);
  registry().streams.addPlaylist(streamUrl, playlistUrl, sys::tickMs());
}

void rememberStreamSegments(std::string_view streamUrl, std::span<const std::string> segmentUrls) {
  std::lock_guard guard(registry().lock);
  registry().streams.addSegments(streamUrl, segmentUrls, sys::tickMs());
}

void keepStreamAlive(std::string_view streamUrl) {
  std::lock_guard guard(registry().lock);
  registry().streams.keepAlive(streamUrl, sys::tickMs());
}

bool isPartOfKnownStream(std::string_view host, std::string_view path) {
  std::lock_guard guard(registry().lock);
  return registry().streams.claim(host, path, sys::tickMs());
}

void forgetKnownStream(std::string_view streamUrl) {
  std::lock_guard guard(registry().lock);
  registry().streams.forget(streamUrl);
}

void forgetKnownStreams() {
  std::lock_guard guard(registry().lock);
  registry().streams.clear();
}

}  // namespace quillix
