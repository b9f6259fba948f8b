#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "capture/detection_table.h"

namespace quillix {

// Header extractors over a sniffed request text. Every search finds the first occurrence and is
// case-sensitive.
std::string extractHostValue(std::string_view text);
std::string extractPath(std::string_view text);
std::string extractHeaderValue(std::string_view text, std::string_view headerPrefix);
std::string extractQueryValue(std::string_view path, std::string_view key);

// The type a path (before its query) ends in when it is one of today's media files that the
// designed rules do not know ("webm", "mkv", "m4a", "ogg", "opus", "flac", "3gp"); empty otherwise.
std::string todaysMediaType(std::string_view path);

// Whether the designed acceptance rules take a request; `host` is "http://" + the Host value.
bool isAcceptedByDesignedRules(std::string_view host, std::string_view path);

// Judges a request text that starts with "GET /", sent by `client`, and commits it when it fetches
// a new video. The caller holds detectionLock().
void classifyRequest(std::string_view text, const RequestClient& client);

// A request whose parts are already known, as the browser companion forwards it.
struct ParsedRequest {
  std::string scheme;                // "http" or "https"
  std::string host;                  // the authority as sent: host name and optional port
  std::string path;                  // request target with its query, as sent
  std::vector<HeaderField> headers;  // every header the request carried, as sent
  // What only the browser knows: the stream its response's type names where the path does not,
  // whether the response is audio or video large enough to offer, and the page's title.
  StreamKind typedStream = StreamKind::None;
  bool largeMedia = false;
  std::string pageTitle{};
  // The response's type and the browser tab that made the request (-1 when unknown), which tie a
  // video-only file to the audio-only file the same page plays beside it.
  std::string responseType{};
  int64_t tabId = -1;
  // The file's size the response announced, -1 when unknown.
  int64_t announcedBytes = -1;
  // The browser saw the whole file, and it was too small to be the video a person came for.
  bool seenWholeAndSmall = false;
  // Who sent it: the companion and the key log set this machine.
  RequestClient client{};
  // The subtitle files the page named for its video, as the companion saw them in its tab.
  std::vector<PageTextTrack> pageTextTracks{};
};

// Judges a parsed request by the same rules as a sniffed one and commits it when it fetches a new
// video; its host is recorded as scheme + "://" + host, and the headers a download repeats
// (Referer, User-Agent, Cookie, Origin, Authorization) as its page headers, and the page's subtitle
// files with it. Returns whether a detection was committed.
// The caller holds detectionLock().
bool classifyParsedRequest(const ParsedRequest& request);

// Completes a Host-less ".flv" request line remembered in PendingPath with the Host value the
// scanner has just put into PendingHost, which `client` sent; the request is this machine's only
// when both parts were. The caller holds detectionLock().
void classifyDeferredRequest(const RequestClient& client);

}  // namespace quillix
