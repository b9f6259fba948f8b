#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/job_types.h"
#include "base/page_text_tracks.h"

namespace quillix::companion {

// The request headers a download repeats for a page; every other header the extension sends is
// dropped.
inline constexpr std::string_view ForwardedHeaders[] = {"Referer", "Cookie", "User-Agent", "Origin", "Authorization"};

// The largest tab or video number a popup's question may name; browsers number tabs with 32-bit
// integers, and the program numbers the videos it lists from 1.
inline constexpr int64_t MaxBrowserNumber = 0x7fffffff;

// What a page's subtitle file may be described with: a longer URL, language or label drops that
// file alone, never the message it came in.
inline constexpr size_t MaxTextTrackUrlBytes = 8 * 1024;
inline constexpr size_t MaxTextTrackLanguageBytes = 64;
inline constexpr size_t MaxTextTrackLabelBytes = 256;

// A request of a page that fetched media, as the extension saw it.
struct BrowserRequest {
  std::string url;
  std::string method;
  std::vector<HeaderField> headers;  // names spelt as in ForwardedHeaders
  int status = 0;
  std::string contentType;
  int64_t contentLength = -1;  // -1 when the response announced none
  int64_t totalLength = -1;    // the whole file's size from a Content-Range, -1 when unknown
  std::string pageTitle;
  int64_t tabId = -1;  // the browser's tab, -1 when the message names none
  // The subtitle files the tab's page named by then; at most MaxPageTextTracks.
  std::vector<PageTextTrack> textTracks;
};

// The page of a tab named subtitle files after the extension had handed over one of its videos,
// which the program took: `url` is that video's request.
struct TextTracksNote {
  int64_t tabId = 0;
  std::string url;
  std::vector<PageTextTrack> tracks;  // at least one, at most MaxPageTextTracks
};

// The extension asks whether the program is running.
struct Ping {};

// The companion's popup asks which videos the program has heard of from a tab.
struct TabVideosQuestion {
  int64_t tabId = 0;
};

// The companion's popup asks for the offer of one of a tab's videos once more; `videoId` is the
// number the program gave the video in its answer to a TabVideosQuestion.
struct OfferAgain {
  int64_t tabId = 0;
  int64_t videoId = 0;
};

struct Refusal {
  std::string reason;
};

using BrowserMessage = std::variant<BrowserRequest, Ping, TabVideosQuestion, OfferAgain, TextTracksNote, Refusal>;

// Reads one message of the extension. Only http and https URLs are taken, and no header value
// may hold CR, LF or another control character. A popup's question must name its tab (and the
// video it asks for again) by a whole number from 0 to MaxBrowserNumber and carry nothing else.
// A page's subtitle file is kept only with an http or https URL of at most MaxTextTrackUrlBytes,
// a language and a label within their bounds, no control character in any of them and a default
// flag that is true or false; any other file is dropped alone, and a file named twice is kept
// once ("und" stands for a missing language, and for one that is not a language tag of letters,
// digits and '-'). A note of later files names its tab and video as the questions do and must
// keep at least one file. Anything else is a Refusal with its reason.
BrowserMessage parseBrowserMessage(std::string_view json);

// The scheme ("http" or "https", lower case), the authority and the target (path and query, "/"
// when empty; the fragment is dropped) of an http or https URL; nothing for any other URL.
struct UrlParts {
  std::string scheme;
  std::string authority;
  std::string target;
};
std::optional<UrlParts> splitHttpUrl(std::string_view url);

// The header's value, or nothing when the request did not carry it.
std::optional<std::string> headerValue(const std::vector<HeaderField>& headers, std::string_view name);

}  // namespace quillix::companion
