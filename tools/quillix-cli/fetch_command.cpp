#include <algorithm>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>

#include "capture/detection_table.h"
#include "capture/text_util.h"
#include "capture/url_classifier.h"
#include "engine/file_connections.h"
#include "engine/job_dispatcher.h"
#include "engine/job_naming.h"
#include "engine/offer.h"
#include "tools/quillix-cli/commands.h"
#include "tools/quillix-cli/connections_option.h"
#include "tools/quillix-cli/conversion_options.h"
#include "tools/quillix-cli/fetch_rtmp.h"
#include "tools/quillix-cli/job_lines.h"
#include "tools/quillix-cli/subtitles_option.h"

namespace quillix::cli {
namespace {

struct FetchRequest {
  std::string url;
  std::string scheme;  // "http" or "https"
  std::string authority;
  std::string path;
  ConversionOptions options;
  RtmpFetchRequest rtmp;
  bool rtmpOptionGiven = false;
  std::vector<HeaderField> headers;
  std::optional<std::string> headerProblem;
  std::optional<VariantQuality> quality;
  std::optional<std::string> qualityProblem;
  std::optional<size_t> connections;
  std::optional<std::string> connectionsProblem;
  std::optional<SubtitleChoice> subtitles;  // nothing: the locale's language, as an offer's default
  std::optional<std::string> subtitlesProblem;
};

bool hasUnsafeByte(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte <= 0x20 || byte == 0x7F;
  });
}

// "http" or "https" when the URL starts with that scheme, letter case aside; empty otherwise.
std::string webScheme(const std::string& url) {
  for (const std::string_view scheme : {"http", "https"}) {
    if (toLowerAscii(url.substr(0, scheme.size() + 3)) == std::string(scheme) + "://") return std::string(scheme);
  }
  return {};
}

// Splits "http://authority/path?query" (or https) the way a browser's request would carry it.
std::optional<std::string> splitUrl(FetchRequest& request) {
  if (isRtmpUrl(request.url)) return splitRtmpUrl(request.url, request.rtmp);
  if (request.rtmpOptionGiven) return "--swfUrl, --pageUrl, --app and --playpath need an rtmp:// URL";
  request.scheme = webScheme(request.url);
  if (request.scheme.empty()) return "only http://, https:// and rtmp:// URLs can be fetched";
  if (hasUnsafeByte(request.url)) return "the URL holds blanks or control characters";
  const std::string rest = request.url.substr(request.scheme.size() + 3);
  const size_t pathStart = rest.find_first_of("/?#");
  request.authority = rest.substr(0, pathStart);
  request.path = pathStart == std::string::npos ? "/" : rest.substr(pathStart);
  request.path = request.path.substr(0, request.path.find('#'));
  if (!request.path.starts_with('/')) request.path.insert(0, "/");
  if (request.authority.empty()) return "the URL names no host";
  return std::nullopt;
}

// The connect values a player page would send, for an rtmp:// URL.
bool takeRtmpOption(std::span<char*> args, size_t& i, FetchRequest& request) {
  const std::string_view arg = args[i];
  if (i + 1 >= args.size()) return false;
  if (arg == "--swfUrl" || arg == "--pageUrl") {
    (arg == "--swfUrl" ? request.rtmp.swfUrl : request.rtmp.pageUrl) = args[++i];
  } else if (arg == "--app" || arg == "--playpath") {
    (arg == "--app" ? request.rtmp.app : request.rtmp.playPath) = args[++i];
  } else {
    return false;
  }
  request.rtmpOptionGiven = true;
  return true;
}

// A page header as `--header "Name: value"` gives it; a value may not carry another header in.
bool takeHeaderOption(std::span<char*> args, size_t& i, FetchRequest& request) {
  if (std::string_view(args[i]) != "--header" || i + 1 >= args.size()) return false;
  const std::string_view line = args[++i];
  const size_t colon = line.find(':');
  const std::string_view name = line.substr(0, std::min(colon, line.size()));
  std::string_view value = colon == std::string_view::npos ? std::string_view() : line.substr(colon + 1);
  while (value.starts_with(' ')) value.remove_prefix(1);
  if (colon == std::string_view::npos || name.empty() || hasUnsafeByte(name) ||
      std::any_of(value.begin(), value.end(), [](char c) { return c == '\r' || c == '\n'; })) {
    request.headerProblem = "a --header must be \"Name: value\" on one line";
  }
  request.headers.push_back({std::string(name), std::string(value)});
  return true;
}

// `--quality best|worst|HEIGHT`: which variant of a stream that offers several is fetched.
bool takeQualityOption(std::span<char*> args, size_t& i, FetchRequest& request) {
  if (std::string_view(args[i]) != "--quality" || i + 1 >= args.size()) return false;
  const std::string_view value = args[++i];
  const std::optional<int> height = parseNumber(value);
  if (value == "best" || value == "worst") {
    request.quality = {value == "best" ? VariantQuality::Pick::Best : VariantQuality::Pick::Worst, 0};
  } else if (height && *height > 0) {
    request.quality = {VariantQuality::Pick::Height, *height};
  } else {
    request.qualityProblem = "--quality takes best, worst or a height in pixels";
  }
  return true;
}

// `--connections N`, whose problem is told once every option has been read.
bool takeConnections(std::span<char*> args, size_t& i, FetchRequest& request) {
  std::string problem;
  const OptionResult taken = takeConnectionsOption(args, i, request.connections, problem);
  if (taken == OptionResult::Invalid) request.connectionsProblem = problem;
  return taken != OptionResult::NotOurs;
}

// `--subtitles none|all|LANG[,LANG]`, whose problem is told once every option has been read.
bool takeSubtitles(std::span<char*> args, size_t& i, FetchRequest& request) {
  std::string problem;
  const OptionResult taken = takeSubtitlesOption(args, i, request.subtitles, problem);
  if (taken == OptionResult::Invalid) request.subtitlesProblem = problem;
  return taken != OptionResult::NotOurs;
}

// A playlist path (before its query) names the kind of stream, as it does for a sniffed request.
StreamKind streamKindOf(const std::string& path) {
  const std::string lower = toLowerAscii(path.substr(0, path.find('?')));
  if (lower.ends_with(".m3u8")) return StreamKind::Hls;
  if (lower.ends_with(".mpd")) return StreamKind::Dash;
  return StreamKind::None;
}

std::optional<std::string> parseArguments(std::span<char*> args, FetchRequest& request) {
  const auto takeOwnOption = [&request](std::span<char*> all, size_t& i) {
    return takeRtmpOption(all, i, request) || takeHeaderOption(all, i, request) || takeQualityOption(all, i, request) ||
           takeConnections(all, i, request) || takeSubtitles(all, i, request);
  };
  if (auto problem = parseCommandArguments(args, "fetch", "URL", request.url, request.options, takeOwnOption)) {
    return problem;
  }
  if (request.headerProblem) return request.headerProblem;
  if (request.qualityProblem) return request.qualityProblem;
  if (request.connectionsProblem) return request.connectionsProblem;
  if (request.subtitlesProblem) return request.subtitlesProblem;
  if (!request.headers.empty() && isRtmpUrl(request.url)) return "--header needs an http:// or https:// URL";
  if (auto problem = splitUrl(request)) return problem;
  if (request.quality && streamKindOf(request.path) == StreamKind::None) {
    return "--quality needs the URL of an HLS playlist or a DASH manifest";
  }
  return std::nullopt;
}

// Commits the detection that a browser's GET for the URL would have produced.
void detectRequest(const FetchRequest& request) {
  std::string text = "GET " + request.path + " HTTP/1.1\r\nHost: " + request.authority + "\r\n";
  for (const HeaderField& header : request.headers) text += header.name + ": " + header.value + "\r\n";
  text += "\r\n";
  std::lock_guard lock(detectionLock());
  Detection* row = scratchDetection();
  // An https URL keeps its scheme: its download checks the server's certificate as every
  // download of a page does.
  row->host = request.scheme + "://" + request.authority;
  row->path = extractPath(text);
  row->referer = extractHeaderValue(text, "Referer: ");
  row->userAgent = extractHeaderValue(text, "User-Agent: ");
  row->cookie = extractHeaderValue(text, "Cookie: ");
  row->pageHeaders = request.headers;
  row->stream = streamKindOf(request.path);
  commitDetection(row->host + row->path);
}

}  // namespace

int runFetch(std::span<char*> args) {
  FetchRequest request;
  if (const std::optional<std::string> problem = parseArguments(args, request)) return usageError(*problem);
  if (const std::optional<std::string> problem = prepareRun(request.options)) return usageError(*problem);
  if (request.connections) setFileConnections(*request.connections);
  if (isRtmpUrl(request.url)) {
    detectRtmpRequest(request.rtmp);
  } else {
    detectRequest(request);
  }
  if (!TakeNextDetection()) return usageError("the URL was not taken as a detection");
  const std::optional<int> slot =
      AcceptOffer(request.options.name, request.quality.value_or(VariantQuality{}), request.subtitles);
  if (!slot) return usageError("no job was created");
  printJob(*slot);
  return followJob(*slot, startJobDispatcher, {JobState::Done},
                   {JobState::HttpFailed, JobState::RtmpFailed, JobState::ConversionFailed, JobState::StreamFailed,
                    JobState::StreamProtected});
}

}  // namespace quillix::cli
