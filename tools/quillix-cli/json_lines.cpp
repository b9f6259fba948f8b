#include "tools/quillix-cli/json_lines.h"

#include <cstdio>

#include "capture/detection_table.h"

namespace quillix::cli {

std::string jsonString(std::string_view bytes) {
  std::string json = "\"";
  for (char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      json += '\\';
      json += c;
    } else if (byte >= 0x20 && byte <= 0x7E) {
      json += c;
    } else {
      char escaped[7];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
      json += escaped;
    }
  }
  return json + "\"";
}

std::string detectionJson(const Detection& row) {
  std::string json = "{";
  const auto field = [&json](const char* name, const std::string& value) {
    json += jsonString(name) + ":" + jsonString(value) + ",";
  };
  field("host", row.host);
  field("path", row.path);
  field("referer", row.referer);
  field("userAgent", row.userAgent);
  field("cookie", row.cookie);
  field("rtmpServiceHost", row.rtmpServiceHost);
  field("rtmpApp", row.rtmpApp);
  field("rtmpSwfUrl", row.rtmpSwfUrl);
  field("rtmpPageUrl", row.rtmpPageUrl);
  field("rtmpTcUrl", row.rtmpTcUrl);
  field("rtmpHost", row.rtmpHost);
  field("rtmpPlayPath", row.rtmpPlayPath);
  json += "\"rtmpPort\":" + std::to_string(row.rtmpPort) + "}";
  return json;
}

}  // namespace quillix::cli
