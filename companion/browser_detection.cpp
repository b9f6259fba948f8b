#include "companion/browser_detection.h"

#include <algorithm>
#include <array>
#include <mutex>
#include <string>
#include <string_view>

#include "capture/job_table.h"
#include "capture/text_util.h"
#include "capture/url_classifier.h"

namespace quillix::companion {
namespace {

constexpr int FirstErrorStatus = 400;
constexpr size_t KnownStreamCapacity = 64;

bool endsWithAny(std::string_view text, std::initializer_list<std::string_view> endings) {
  return std::any_of(endings.begin(), endings.end(), [text](std::string_view ending) { return text.ends_with(ending); });
}

// The path without its query, lower case: what a file extension is read from.
std::string fileNameOf(std::string_view target) { return toLowerAscii(cutBefore(target, "?")); }

StreamKind streamKindOf(const BrowserRequest& request, std::string_view file) {
  const std::string_view type = request.contentType;
  if (type.starts_with("application/vnd.apple.mpegurl") || type.starts_with("application/x-mpegurl") ||
      file.ends_with(".m3u8")) {
    return StreamKind::Hls;
  }
  if (type.starts_with("application/dash+xml") || file.ends_with(".mpd")) return StreamKind::Dash;
  return StreamKind::None;
}

bool isLargeMedia(const BrowserRequest& request) {
  const std::string_view type = request.contentType;
  if (!type.starts_with("video/") && !type.starts_with("audio/")) return false;
  return std::max(request.contentLength, request.totalLength) >= MinMediaBytes;
}

bool isSegmentFile(std::string_view file) {
  return endsWithAny(file, {".ts", ".m4s", ".m4a", ".m4v", ".aac", ".mp4", ".cmfv", ".cmfa", ".vtt"});
}

// The pages that play a stream that has been offered; their segments belong to that offer.
class KnownStreamPages {
 public:
  void add(const std::string& page) {
    if (page.empty() || contains(page)) return;
    pages_[next_++ % pages_.size()] = page;
  }
  bool contains(const std::string& page) const {
    return !page.empty() && std::find(pages_.begin(), pages_.end(), page) != pages_.end();
  }

 private:
  std::array<std::string, KnownStreamCapacity> pages_;
  size_t next_ = 0;
};

KnownStreamPages& knownStreamPages() {
  static auto* pages = new KnownStreamPages;
  return *pages;
}

HttpRequestFields fieldsOf(const BrowserRequest& request, const UrlParts& url, StreamKind stream) {
  HttpRequestFields fields;
  fields.host = url.scheme + "://" + url.authority;
  fields.path = url.target;
  fields.referer = headerValue(request.headers, "Referer").value_or("");
  fields.userAgent = headerValue(request.headers, "User-Agent").value_or("");
  fields.cookie = headerValue(request.headers, "Cookie").value_or("");
  fields.pageHeaders = request.headers;
  fields.stream = stream;
  fields.fromBrowser = true;
  fields.pageTitle = request.pageTitle;
  return fields;
}

// Commits under the key capture would use; a scratch row that is not committed is left empty, so
// that no browser field sticks to the next captured candidate.
bool commit(HttpRequestFields fields) {
  Detection* row = scratchDetection();
  if (row == nullptr) return false;
  const std::string key = duplicateKeyOf(fields.host, fields.path);
  static_cast<HttpRequestFields&>(*row) = std::move(fields);
  row->rtmpTcUrl.clear();
  if (commitDetection(key)) return true;
  static_cast<HttpRequestFields&>(*row) = HttpRequestFields{};
  return false;
}

}  // namespace

bool offerBrowserRequest(const BrowserRequest& request) {
  const std::optional<UrlParts> url = splitHttpUrl(request.url);
  if (!url || request.method != "GET" || request.status >= FirstErrorStatus) return false;
  const std::string file = fileNameOf(url->target);
  const StreamKind stream = streamKindOf(request, file);
  const std::lock_guard lock(detectionLock());
  const bool pagePlaysStream = knownStreamPages().contains(request.pageUrl);
  if (stream != StreamKind::None) {
    // A master playlist names its variants, which the player fetches next: one offer per page.
    if (pagePlaysStream) return false;
    knownStreamPages().add(request.pageUrl);
  } else {
    if (pagePlaysStream && isSegmentFile(file)) return false;
    if (!designedRulesAccept(url->scheme + "://" + url->authority, url->target) && !isLargeMedia(request)) return false;
  }
  return commit(fieldsOf(request, *url, stream));
}

}  // namespace quillix::companion
