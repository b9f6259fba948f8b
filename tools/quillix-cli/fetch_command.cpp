#include <algorithm>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>

#include "capture/job_table.h"
#include "capture/text_util.h"
#include "capture/url_classifier.h"
#include "engine/folders.h"
#include "engine/job_dispatcher.h"
#include "engine/job_naming.h"
#include "engine/offer.h"
#include "engine/output_formats.h"
#include "engine/selection.h"
#include "platform/sys/ui_hooks.h"
#include "tools/quillix-cli/commands.h"
#include "tools/quillix-cli/fetch_rtmp.h"
#include "tools/quillix-cli/job_lines.h"

namespace quillix::cli {
namespace {

struct FetchRequest {
  std::string url;
  std::string authority;
  std::string path;
  std::string name{UseDefaultName};
  int format = 0;
  std::optional<int> folderChoice;
  std::string folder;
  RtmpFetchRequest rtmp;
  bool rtmpOptionGiven = false;
};

std::optional<int> parseNumber(std::string_view text) {
  int value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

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

std::optional<std::string> parseArguments(std::span<char*> args, FetchRequest& request) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    const bool hasValue = i + 1 < args.size();
    if (arg == "--name" && hasValue) {
      request.name = args[++i];
    } else if (arg == "--format" && hasValue) {
      const std::optional<int> format = parseNumber(args[++i]);
      if (!format || *format < 0 || *format >= FormatCount) return "--format takes a number from 0 to 25";
      request.format = *format;
    } else if (arg == "--folder" && hasValue) {
      const std::string_view value = args[++i];
      request.folderChoice = parseNumber(value);
      if (!request.folderChoice) request.folder = value;
      if (request.folderChoice && (*request.folderChoice < 0 || *request.folderChoice >= SpecifyFolderChoice)) {
        return "--folder takes a choice from 0 to 4 or a folder";
      }
    } else if ((arg == "--swfUrl" || arg == "--pageUrl") && hasValue) {
      (arg == "--swfUrl" ? request.rtmp.swfUrl : request.rtmp.pageUrl) = args[++i];
      request.rtmpOptionGiven = true;
    } else if ((arg == "--app" || arg == "--playpath") && hasValue) {
      (arg == "--app" ? request.rtmp.app : request.rtmp.playPath) = args[++i];
      request.rtmpOptionGiven = true;
    } else if (arg.starts_with("--")) {
      return "unknown or incomplete option " + std::string(arg);
    } else if (request.url.empty()) {
      request.url = arg;
    } else {
      return "fetch takes one URL";
    }
  }
  if (request.url.empty()) return "fetch needs a URL (see --help)";
  return splitUrl(request);
}

// The options dialog's choices, made as a user would make them.
void applyChoices(const FetchRequest& request) {
  SelectFormat(0);
  SelectFormat(request.format);
  if (request.folderChoice) {
    SelectOutputFolder(*request.folderChoice);
  } else if (!request.folder.empty()) {
    const std::string folder = std::filesystem::absolute(request.folder).string();
    sys::uiHooks().chooseFolder = [folder](const std::string&) { return std::optional<std::string>(folder); };
    SelectOutputFolder(SpecifyFolderChoice);
  }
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

int queuedSlot() {
  for (int slot = 0; slot < UsableSlots; ++slot) {
    if (JobTable[slot].currentState() == JobState::Queued) return slot;
  }
  return -1;
}

}  // namespace

int runFetch(std::span<char*> args) {
  FetchRequest request;
  if (const std::optional<std::string> problem = parseArguments(args, request)) return usageError(*problem);
  clearTables();
  computeFolders();
  applyChoices(request);
  std::error_code error;
  std::filesystem::create_directories(VideoFolder, error);
  if (error) return usageError("cannot create the video folder " + VideoFolder + ": " + error.message());
  if (isRtmpUrl(request.url)) {
    detectRtmpRequest(request.rtmp);
  } else {
    detectRequest(request);
  }
  if (!TakeNextDetection()) return usageError("the URL was not taken as a detection");
  AcceptOffer(request.name);
  const int slot = queuedSlot();
  if (slot < 0) return usageError("no job was created");
  printJob(slot);
  return followJob(slot, startJobDispatcher, {JobState::ConvertQueued}, {JobState::HttpFailed, JobState::RtmpFailed});
}

}  // namespace quillix::cli
