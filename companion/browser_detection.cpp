#include "companion/browser_detection.h"

#include <algorithm>
#include <mutex>
#include <string_view>

#include "capture/detection_table.h"
#include "capture/joined_text_tracks.h"
#include "capture/known_streams.h"
#include "capture/query_piece.h"
#include "capture/url_classifier.h"
#include "platform/http/http_status.h"

namespace quillix::companion {
namespace {

StreamKind streamKindOfType(std::string_view type) {
  if (type.starts_with("application/vnd.apple.mpegurl") || type.starts_with("application/x-mpegurl")) {
    return StreamKind::Hls;
  }
  return type.starts_with("application/dash+xml") ? StreamKind::Dash : StreamKind::None;
}

// A partial answer announces only its own part; the file's size is in its Content-Range.
bool isLargeMedia(const BrowserRequest& request) {
  const std::string_view type = request.contentType;
  if (!type.starts_with("video/") && !type.starts_with("audio/")) return false;
  return std::max(request.contentLength, request.totalLength) >= MinMediaBytes;
}

// The whole file's size: a partial answer tells it only in its Content-Range, and so does a piece
// named in the query, which servers often answer as if it were a whole file.
int64_t announcedFileBytes(const BrowserRequest& request, std::string_view target) {
  if (request.totalLength >= 0) return request.totalLength;
  if (request.status == http::status::PartialContent || queryPieceOf(target)) return -1;
  return request.contentLength;
}

// The answer carried the whole file, and its size is known: a 200 with its length, or a 206 whose
// part is as long as the file its Content-Range names. A 200 to a request that names a piece in its
// query holds only that piece.
bool isWholeAndSmall(const BrowserRequest& request, const UrlParts& url) {
  const bool whole = (request.status == http::status::Ok && !queryPieceOf(url.target)) ||
                     (request.status == http::status::PartialContent && request.totalLength >= 0 &&
                      request.contentLength == request.totalLength);
  return whole && request.contentLength >= 0 && request.contentLength < MinWholeFileBytes;
}

// The request as the classifier takes it; nothing for what is not judged at all.
std::optional<ParsedRequest> parsedRequestOf(const BrowserRequest& request) {
  const std::optional<UrlParts> url = splitHttpUrl(request.url);
  if (!url || request.method != "GET" || http::isErrorStatus(request.status)) return std::nullopt;
  ParsedRequest parsed{url->scheme, url->authority, url->target, request.headers};
  parsed.typedStream = streamKindOfType(request.contentType);
  parsed.largeMedia = isLargeMedia(request);
  parsed.pageTitle = request.pageTitle;
  parsed.responseType = request.contentType;
  parsed.tabId = request.tabId;
  parsed.announcedBytes = announcedFileBytes(request, url->target);
  parsed.seenWholeAndSmall = isWholeAndSmall(request, *url);
  parsed.pageTextTracks = request.textTracks;
  // The companion speaks only over this machine's local socket, for this machine's browser.
  parsed.client = RequestClient::ofThisMachine();
  return parsed;
}

// Commits the request; a committed one is noted among its tab's videos. The caller holds
// detectionLock().
bool classifyAndNote(const ParsedRequest& parsed, const BrowserRequest& request) {
  if (!classifyParsedRequest(parsed)) return false;
  const Detection& committed = lastCommittedDetection();
  TabVideo video;
  video.seenKey = committed.seenKey;
  video.kind = committed.stream;
  if (committed.stream != StreamKind::None) video.streamUrl = committed.host + committed.path;
  video.name = shownVideoName(request);
  video.announcedBytes = committed.announcedBytes;
  video.preview = committed.seenWholeAndSmall;
  video.request = request;
  tabVideoRecord().note(std::move(video));
  return true;
}

VideoFate fateOf(const TabVideo& video) {
  if (isKeyAwaitingAnswer(video.seenKey)) return VideoFate::Waiting;
  if (const JobStateOfKey jobState = jobStateOfKeyReader()) {
    if (const std::optional<JobState> state = jobState(video.seenKey)) return fateOfJob(*state);
  }
  return video.preview ? VideoFate::Preview : VideoFate::Dismissed;
}

}  // namespace

bool offerBrowserRequest(const BrowserRequest& request) {
  const std::optional<ParsedRequest> parsed = parsedRequestOf(request);
  if (!parsed) return false;
  const std::lock_guard lock(detectionLock());
  return classifyAndNote(*parsed, request);
}

std::vector<ListedVideo> listTabVideos(int64_t tabId) {
  const std::lock_guard lock(detectionLock());
  std::vector<ListedVideo> listed;
  for (TabVideo& video : tabVideoRecord().videosOf(tabId)) {
    const VideoFate fate = fateOf(video);
    listed.push_back({std::move(video), fate});
  }
  return listed;
}

bool offerTabVideoAgain(int64_t tabId, int64_t videoId) {
  const std::lock_guard lock(detectionLock());
  const std::optional<TabVideo> video = tabVideoRecord().video(tabId, videoId);
  if (!video || isKeyAwaitingAnswer(video->seenKey)) return false;
  std::optional<ParsedRequest> parsed = parsedRequestOf(video->request);
  if (!parsed) return false;
  // The person asked for this very video: it is no preview to them.
  parsed->seenWholeAndSmall = false;
  forgetSeenKey(video->seenKey);
  if (!video->streamUrl.empty()) forgetKnownStream(video->streamUrl);
  if (classifyAndNote(*parsed, video->request)) return true;
  rememberSeenKey(video->seenKey);  // no row to offer it in: the key is kept as it was
  return false;
}

bool joinTextTracks(const TextTracksNote& note) {
  const std::lock_guard lock(detectionLock());
  const std::optional<std::string> seenKey = tabVideoRecord().joinTextTracks(note.tabId, note.url, note.tracks);
  return seenKey && joinTextTracksToKey(*seenKey, note.tracks);
}

}  // namespace quillix::companion
