#include <algorithm>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>

#include "capture/job_table.h"
#include "capture/text_util.h"
#include "capture/url_classifier.h"
#include "engine/job_dispatcher.h"
#include "engine/job_naming.h"
#include "engine/offer.h"
#include "tools/quillix-cli/commands.h"
#include "tools/quillix-cli/conversion_options.h"
#include "tools/quillix-cli/fetch_rtmp.h"
#include "tools/quillix-cli/job_lines.h"

namespace quillix::cli {
namespace {

struct FetchRequest {
  std::string url;
  std::string authority;
  std::string path;
  ConversionOptions options;
  RtmpFetchRequest rtmp;
  bool rtmpOptionGiven = false;
};

bool hasUnsafeByte(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte <= 0x20 || byte == 0x7F;
  });
}

// Splits "http://authority/path?query" the way a browser's request would carry it.
std::optional<std::string> splitUrl(FetchRequest& request) {
  if (isRtmpUrl(request.url)) return splitRtmpUrl(request.url, request.rtmp);
  if (request.rtmpOptionGiven) return "--swfUrl, --pageUrl, --app and --playpath need an rtmp:// URL";
  constexpr std::string_view Scheme = "http://";
  if (toLowerAscii(request.url.substr(0, Scheme.size())) != Scheme) {
    return "only http:// and rtmp:// URLs can be fetched";
  }
  if (hasUnsafeByte(request.url)) return "the URL holds blanks or control characters";
  const std::string rest = request.url.substr(Scheme.size());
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

std::optional<std::string> parseArguments(std::span<char*> args, FetchRequest& request) {
  const auto takeOwnOption = [&request](std::span<char*> all, size_t& i) { return takeRtmpOption(all, i, request); };
  if (auto problem = parseCommandArguments(args, "fetch", "URL", request.url, request.options, takeOwnOption)) {
    return problem;
  }
  return splitUrl(request);
}

// Commits the detection that a browser's GET for the URL would have produced.
void detectRequest(const FetchRequest& request) {
  const std::string text = "GET " + request.path + " HTTP/1.1\r\nHost: " + request.authority + "\r\n\r\n";
  std::lock_guard lock(detectionLock());
  Detection* row = scratchDetection();
  row->host = extractHostValue(text);
  row->path = extractPath(text);
  row->referer = extractHeaderValue(text, "Referer: ");
  row->userAgent = extractHeaderValue(text, "User-Agent: ");
  row->cookie = extractHeaderValue(text, "Cookie: ");
  commitDetection(row->host + row->path);
}

}  // namespace

int runFetch(std::span<char*> args) {
  FetchRequest request;
  if (const std::optional<std::string> problem = parseArguments(args, request)) return usageError(*problem);
  if (const std::optional<std::string> problem = prepareRun(request.options)) return usageError(*problem);
  if (isRtmpUrl(request.url)) {
    detectRtmpRequest(request.rtmp);
  } else {
    detectRequest(request);
  }
  if (!TakeNextDetection()) return usageError("the URL was not taken as a detection");
  const std::optional<int> slot = AcceptOffer(request.options.name);
  if (!slot) return usageError("no job was created");
  printJob(*slot);
  return followJob(*slot, startJobDispatcher, {JobState::Done},
                   {JobState::HttpFailed, JobState::RtmpFailed, JobState::ConversionFailed});
}

}  // namespace quillix::cli
