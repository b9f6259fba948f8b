#pragma once

// What the tests of requests read through the key log compare: the offers quillix-cli detect
// prints, and the requests an oracle (tshark, or the server's own log) saw.
#include <algorithm>
#include <chrono>
#include <nlohmann/json.hpp>
#include <ostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/peers/child_process.h"

namespace quillix::test {

// What an offer and the oracle's request have to agree on.
struct SeenRequest {
  std::string host;
  std::string path;
  std::string referer;
  std::string cookie;
  auto operator<=>(const SeenRequest&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const SeenRequest& request) {
  return out << request.host << request.path << " referer=" << request.referer << " cookie=" << request.cookie;
}

// Runs a program to its end and returns its standard output.
inline std::string outputOf(const std::vector<std::string>& argv,
                            const std::vector<std::pair<std::string, std::string>>& environment = {}) {
  peers::ChildProcess process({argv, environment, "", false});
  std::string output = process.readRest(std::chrono::seconds(60));
  process.waitExit(std::chrono::seconds(10));
  return output;
}

// A media request that begins an offer: a file or a playlist, not the segments of a stream.
inline bool beginsAnOffer(const std::string& path) {
  const std::string file = path.substr(0, path.find('?'));
  return file.ends_with(".mp4") || file.ends_with(".m3u8");
}

// The offers of quillix-cli detect's output, one JSON object a line, sorted.
inline std::vector<SeenRequest> offersIn(const std::string& detectOutput) {
  std::vector<SeenRequest> found;
  std::istringstream lines(detectOutput);
  for (std::string line; std::getline(lines, line);) {
    const nlohmann::json detection = nlohmann::json::parse(line);
    found.push_back({detection["host"], detection["path"], detection["referer"], detection["cookie"]});
  }
  std::sort(found.begin(), found.end());
  return found;
}

}  // namespace quillix::test
