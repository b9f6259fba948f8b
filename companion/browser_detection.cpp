#include "companion/browser_detection.h"

#include <algorithm>
#include <mutex>
#include <string_view>

#include "capture/detection_table.h"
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

}  // namespace

bool offerBrowserRequest(const BrowserRequest& request) {
  const std::optional<UrlParts> url = splitHttpUrl(request.url);
  if (!url || request.method != "GET" || http::isErrorStatus(request.status)) return false;
  ParsedRequest parsed{url->scheme, url->authority, url->target, request.headers};
  parsed.typedStream = streamKindOfType(request.contentType);
  parsed.largeMedia = isLargeMedia(request);
  parsed.pageTitle = request.pageTitle;
  parsed.responseType = request.contentType;
  parsed.tabId = request.tabId;
  parsed.announcedBytes = announcedFileBytes(request, url->target);
  parsed.seenWholeAndSmall = isWholeAndSmall(request, *url);
  // The companion speaks only over this machine's local socket, for this machine's browser.
  parsed.client = RequestClient::ofThisMachine();
  const std::lock_guard lock(detectionLock());
  return classifyParsedRequest(parsed);
}

}  // namespace quillix::companion
