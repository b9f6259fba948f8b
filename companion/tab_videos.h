#pragma once

#include <cstdint>
#include <list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/job_types.h"
#include "companion/browser_message.h"

namespace quillix::companion {

// What the program did with a video a tab brought: it waits for its offer (or is on offer now),
// was dismissed, was withdrawn as a page's preview, or was accepted and its job is queued,
// downloading, done or failed.
enum class VideoFate : uint8_t { Waiting, Dismissed, Preview, Accepted, Downloading, Done, Failed };

// The word the popup shows for a fate ("waiting", "dismissed", "preview", "accepted", ...).
std::string_view fateName(VideoFate fate);

// The fate of an accepted video from the state of its job.
VideoFate fateOfJob(JobState state);

// A video the companion brought that became a detection, with the request it came with, so that
// it can be judged again when the person asks for its offer once more.
struct TabVideo {
  int64_t id = 0;  // given by the record, from 1; stays the same when the video is noted again
  std::string seenKey;
  std::string streamUrl;  // the stream's name among the known streams; empty for a file
  std::string name;       // the page's title, else the file's name, as it may be shown
  StreamKind kind = StreamKind::None;
  int64_t announcedBytes = -1;
  bool preview = false;  // the browser saw it whole and small: withdrawn instead of offered
  BrowserRequest request;
};

// The videos of each tab, most recent tabs first, at most MaxTabs tabs of MaxVideosPerTab videos
// each, whose requests and names take at most MaxKeptBytes together: the least recently noted give
// way. Kept in memory for the run only. The program's record
// is guarded by detectionLock(), under which videos are committed.
class TabVideoRecord {
 public:
  static constexpr size_t MaxTabs = 64;
  static constexpr size_t MaxVideosPerTab = 64;
  // Shown names are cut to this many bytes, at a character's start.
  static constexpr size_t MaxNameBytes = 200;
  // A page's message may be a mebibyte; ordinary requests of 4 KiB fill every tab within this.
  static constexpr size_t MaxKeptBytes = size_t{16} << 20;

  // Notes a video of `video.request.tabId` (a request without a tab is not noted). A video of the
  // same duplicate key in that tab is replaced and keeps its number. Returns the video's number,
  // 0 when it was not noted.
  int64_t note(TabVideo video);

  // The tab's videos, oldest first.
  std::vector<TabVideo> videosOf(int64_t tabId) const;

  std::optional<TabVideo> video(int64_t tabId, int64_t id) const;

  // Adds the page's later subtitle files to the request of the tab's video whose request was
  // `url`, so that an offer made again has them. Returns that video's duplicate key, or nothing
  // when the tab has no such video.
  std::optional<std::string> joinTextTracks(int64_t tabId, const std::string& url,
                                            const std::vector<PageTextTrack>& tracks);

 private:
  struct Tab {
    int64_t tabId;
    std::list<TabVideo> videos;  // oldest first
  };
  const Tab* tabOf(int64_t tabId) const;
  Tab* tabOf(int64_t tabId);
  void dropLeastRecentTab();
  // Drops the oldest videos of the least recently noted tabs until the record is within MaxKeptBytes.
  void keepWithinBytes();

  std::list<Tab> tabs_;  // most recently noted first
  int64_t nextId_ = 1;
  size_t keptBytes_ = 0;
};

// The name a video is shown by: its page's title, else the last part of its URL's path, with
// escapes of a character decoded and what could not be shown as text escaped, cut to
// TabVideoRecord::MaxNameBytes.
std::string shownVideoName(const BrowserRequest& request);

// The program's record of the companion's videos. The caller holds detectionLock().
TabVideoRecord& tabVideoRecord();

// The state of the job of a duplicate key, as the engine knows it, or nothing when no job has it.
// Called with detectionLock() held.
using JobStateOfKey = std::optional<JobState> (*)(const std::string& seenKey);

// The front ends hand the engine's reader over before they start the listener; without one the
// popup tells waiting, dismissed and preview videos only.
void setJobStateOfKey(JobStateOfKey reader);
JobStateOfKey jobStateOfKeyReader();

}  // namespace quillix::companion
