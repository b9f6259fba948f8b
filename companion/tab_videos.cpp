#include "companion/tab_videos.h"

#include <algorithm>
#include <atomic>
#include <utility>

#include "base/unicode_text.h"
#include "base/url_names.h"

namespace quillix::companion {
namespace {

std::atomic<JobStateOfKey> JobStateReader{nullptr};

// Cuts UTF-8 text to at most `bytes`, never inside a character.
std::string cutText(std::string text, size_t bytes) {
  if (text.size() <= bytes) return text;
  size_t end = bytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xc0) == 0x80) --end;
  text.resize(end);
  return text;
}

std::string fileNameOf(const std::string& url) {
  const std::optional<UrlParts> parts = splitHttpUrl(url);
  if (!parts) return {};
  const std::string path = parts->target.substr(0, parts->target.find('?'));
  return readableUrlName(path.substr(path.rfind('/') + 1));
}

// What a kept video holds in memory beyond its fixed fields.
size_t keptBytesOf(const TabVideo& video) {
  const BrowserRequest& request = video.request;
  size_t bytes = video.seenKey.size() + video.streamUrl.size() + video.name.size() + request.url.size() +
                 request.method.size() + request.contentType.size() + request.pageTitle.size();
  for (const HeaderField& header : request.headers) bytes += header.name.size() + header.value.size();
  for (const PageTextTrack& track : request.textTracks) {
    bytes += track.url.size() + track.language.size() + track.label.size();
  }
  return bytes;
}

}  // namespace

std::string_view fateName(VideoFate fate) {
  switch (fate) {
    case VideoFate::Waiting:
      return "waiting";
    case VideoFate::Dismissed:
      return "dismissed";
    case VideoFate::Preview:
      return "preview";
    case VideoFate::Accepted:
      return "accepted";
    case VideoFate::Downloading:
      return "downloading";
    case VideoFate::Done:
      return "done";
    case VideoFate::Failed:
      return "failed";
  }
  return "dismissed";
}

VideoFate fateOfJob(JobState state) {
  switch (state) {
    case JobState::Free:  // accepted, then taken off the list
    case JobState::Queued:
      return VideoFate::Accepted;
    case JobState::Done:
      return VideoFate::Done;
    case JobState::HttpFailed:
    case JobState::RtmpFailed:
    case JobState::StreamFailed:
    case JobState::ConversionFailed:
    case JobState::StreamProtected:
      return VideoFate::Failed;
    default:
      return VideoFate::Downloading;
  }
}

std::string shownVideoName(const BrowserRequest& request) {
  const std::string name = request.pageTitle.empty() ? fileNameOf(request.url) : request.pageTitle;
  return cutText(escapedText(name), TabVideoRecord::MaxNameBytes);
}

const TabVideoRecord::Tab* TabVideoRecord::tabOf(int64_t tabId) const {
  const auto found = std::find_if(tabs_.begin(), tabs_.end(), [tabId](const Tab& tab) { return tab.tabId == tabId; });
  return found == tabs_.end() ? nullptr : &*found;
}

TabVideoRecord::Tab* TabVideoRecord::tabOf(int64_t tabId) {
  return const_cast<Tab*>(std::as_const(*this).tabOf(tabId));
}

int64_t TabVideoRecord::note(TabVideo video) {
  const int64_t tabId = video.request.tabId;
  if (tabId < 0) return 0;
  auto tab = std::find_if(tabs_.begin(), tabs_.end(), [tabId](const Tab& t) { return t.tabId == tabId; });
  if (tab == tabs_.end()) {
    if (tabs_.size() == MaxTabs) dropLeastRecentTab();
    tabs_.push_front(Tab{tabId, {}});
  } else {
    tabs_.splice(tabs_.begin(), tabs_, tab);
  }
  std::list<TabVideo>& videos = tabs_.front().videos;
  const auto same = std::find_if(videos.begin(), videos.end(),
                                 [&](const TabVideo& known) { return known.seenKey == video.seenKey; });
  if (same != videos.end()) {
    video.id = same->id;
    keptBytes_ -= keptBytesOf(*same);
    videos.erase(same);
  } else {
    video.id = nextId_++;
    if (videos.size() == MaxVideosPerTab) {
      keptBytes_ -= keptBytesOf(videos.front());
      videos.pop_front();
    }
  }
  keptBytes_ += keptBytesOf(video);
  videos.push_back(std::move(video));
  const int64_t id = videos.back().id;
  keepWithinBytes();
  return id;
}

void TabVideoRecord::dropLeastRecentTab() {
  for (const TabVideo& video : tabs_.back().videos) keptBytes_ -= keptBytesOf(video);
  tabs_.pop_back();
}

void TabVideoRecord::keepWithinBytes() {
  // The video just noted is the newest of the first tab, so it is the last to give way.
  while (keptBytes_ > MaxKeptBytes && !(tabs_.size() == 1 && tabs_.front().videos.size() <= 1)) {
    std::list<TabVideo>& oldest = tabs_.back().videos;
    keptBytes_ -= keptBytesOf(oldest.front());
    oldest.pop_front();
    if (oldest.empty()) tabs_.pop_back();
  }
}

std::vector<TabVideo> TabVideoRecord::videosOf(int64_t tabId) const {
  const Tab* tab = tabOf(tabId);
  return tab == nullptr ? std::vector<TabVideo>() : std::vector<TabVideo>(tab->videos.begin(), tab->videos.end());
}

std::optional<TabVideo> TabVideoRecord::video(int64_t tabId, int64_t id) const {
  const Tab* tab = tabOf(tabId);
  if (tab == nullptr) return std::nullopt;
  const auto found = std::find_if(tab->videos.begin(), tab->videos.end(), [id](const TabVideo& v) { return v.id == id; });
  return found == tab->videos.end() ? std::nullopt : std::optional<TabVideo>(*found);
}

std::optional<std::string> TabVideoRecord::joinTextTracks(int64_t tabId, const std::string& url,
                                                          const std::vector<PageTextTrack>& tracks) {
  Tab* tab = tabOf(tabId);
  if (tab == nullptr) return std::nullopt;
  // The newest video of that request is the one its tab plays now.
  const auto found = std::find_if(tab->videos.rbegin(), tab->videos.rend(),
                                  [&url](const TabVideo& video) { return video.request.url == url; });
  if (found == tab->videos.rend()) return std::nullopt;
  keptBytes_ -= keptBytesOf(*found);
  addPageTextTracks(found->request.textTracks, tracks);
  keptBytes_ += keptBytesOf(*found);
  const std::string seenKey = found->seenKey;
  keepWithinBytes();
  return seenKey;
}

TabVideoRecord& tabVideoRecord() {
  static auto* record = new TabVideoRecord();
  return *record;
}

void setJobStateOfKey(JobStateOfKey reader) { JobStateReader.store(reader); }

JobStateOfKey jobStateOfKeyReader() { return JobStateReader.load(); }

}  // namespace quillix::companion
