#pragma once

#include <optional>
#include <string>

namespace quillix::cli {

// An RTMP stream to fetch: "rtmp://HOST[:PORT]/APP/PLAYPATH", with the connect values a player
// page would have sent. Options given on the command line win over the parts of the URL.
struct RtmpFetchRequest {
  std::optional<std::string> app;
  std::optional<std::string> playPath;
  std::string swfUrl;
  std::string pageUrl;
  std::string tcUrl;
};

bool isRtmpUrl(const std::string& url);

// Fills tcUrl ("rtmp://HOST[:PORT]/APP"), app and play path from the URL; the reason when the
// URL or a value cannot be used.
std::optional<std::string> splitRtmpUrl(const std::string& url, RtmpFetchRequest& request);

// Commits the detection that sniffing the player's connect and play commands would give.
void detectRtmpRequest(const RtmpFetchRequest& request);

}  // namespace quillix::cli
