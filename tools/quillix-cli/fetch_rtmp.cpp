#include "tools/quillix-cli/fetch_rtmp.h"

#include <algorithm>
#include <charconv>
#include <mutex>
#include <vector>

#include "capture/detection_table.h"
#include "capture/sniffed_rtmp.h"
#include "capture/text_util.h"
#include "rtmp/amf0.h"

namespace quillix::cli {
namespace {

constexpr std::string_view Scheme = "rtmp://";

// The sniffed parsers read values as runs of printable bytes, so nothing else can be replayed.
bool isPrintableText(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c <= 0x7E; });
}

bool isUsablePort(std::string_view digits) {
  int port = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
  return error == std::errc() && end == digits.data() + digits.size() && port > 0 && port <= 0xFFFF;
}

std::vector<uint8_t> connectCommand(const RtmpFetchRequest& request) {
  std::vector<uint8_t> bytes;
  rtmp::AmfWriter writer(bytes);
  writer.encodeString("connect");
  writer.encodeNumber(1.0);
  writer.writeByte(0x03);
  writer.encodeNamedString("app", *request.app);
  writer.encodeNamedString("swfUrl", request.swfUrl);
  writer.encodeNamedString("tcUrl", request.tcUrl);
  writer.encodeNamedString("pageUrl", request.pageUrl);
  writer.writeObjectEnd();
  return bytes;
}

std::vector<uint8_t> playCommand(const RtmpFetchRequest& request) {
  std::vector<uint8_t> bytes;
  rtmp::AmfWriter writer(bytes);
  writer.encodeString("play");
  writer.encodeNumber(0.0);
  writer.writeByte(0x05);
  writer.encodeString(*request.playPath);
  return bytes;
}

}  // namespace

bool isRtmpUrl(const std::string& url) { return toLowerAscii(url.substr(0, Scheme.size())) == Scheme; }

std::optional<std::string> splitRtmpUrl(const std::string& url, RtmpFetchRequest& request) {
  const std::string rest = url.substr(Scheme.size());
  const size_t appStart = rest.find('/');
  const std::string authority = rest.substr(0, appStart);
  const size_t colon = authority.find(':');
  if (authority.empty() || colon == 0) return "the URL names no host";
  if (colon != std::string::npos && !isUsablePort(std::string_view(authority).substr(colon + 1))) {
    return "the URL's port is not a number from 1 to 65535";
  }
  const std::string path = appStart == std::string::npos ? "" : rest.substr(appStart + 1);
  const size_t playStart = path.find('/');
  if (!request.app) request.app = path.substr(0, playStart);
  if (!request.playPath) request.playPath = playStart == std::string::npos ? "" : path.substr(playStart + 1);
  if (request.app->empty()) return "the URL names no application";
  if (request.playPath->empty()) return "the URL names no stream to play";
  request.tcUrl = std::string(Scheme) + authority + "/" + *request.app;
  for (const std::string* value : {&request.tcUrl, &*request.playPath, &request.swfUrl, &request.pageUrl}) {
    if (!isPrintableText(*value)) return "RTMP values must be printable ASCII";
  }
  return std::nullopt;
}

// The connect and play commands go through the same parsers, in the same order, as the bytes of
// a captured player session.
void detectRtmpRequest(const RtmpFetchRequest& request) {
  const std::vector<uint8_t> connect = connectCommand(request);
  const std::vector<uint8_t> play = playCommand(request);
  std::lock_guard lock(detectionLock());
  parseSniffedConnect(connect, RequestClient::ofThisMachine());
  commitSniffedRtmpRequestIfComplete();
  parseSniffedPlay(play, RequestClient::ofThisMachine());
  commitSniffedRtmpRequestIfComplete();
}

}  // namespace quillix::cli
