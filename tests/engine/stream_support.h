#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/peers/child_process.h"
#include "tests/support/files.h"

namespace quillix::test {

// Packets of the first video and the first audio stream of a media file, as ffprobe counts them.
struct Packets {
  int video = 0;
  int audio = 0;
  bool operator==(const Packets&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const Packets& packets) {
  return out << "video " << packets.video << ", audio " << packets.audio;
}

inline Packets countPackets(const std::string& file) {
  using namespace std::chrono_literals;
  peers::ChildProcess probe({{"ffprobe", "-v", "error", "-count_packets", "-show_entries",
                              "stream=codec_type,nb_read_packets", "-of", "csv=p=0", file},
                             {},
                             {},
                             false});
  std::istringstream lines(probe.readRest(60s));
  probe.waitExit(10s);
  Packets packets;
  for (std::string line; std::getline(lines, line);) {
    const size_t comma = line.find(',');
    if (comma == std::string::npos) continue;
    // A transport stream lists its streams once more under its program; the first count is kept.
    int& count = line.starts_with("video") ? packets.video : packets.audio;
    if (count == 0 && (line.starts_with("video") || line.starts_with("audio"))) {
      count = std::atoi(line.c_str() + comma + 1);
    }
  }
  return packets;
}

// The streams tests/peers/make_stream_fixtures.sh makes, once for the whole test program: a folder
// for nginx, and the name and path of every stream in it.
class StreamFixtures {
 public:
  static const StreamFixtures& get() {
    static const StreamFixtures fixtures;
    return fixtures;
  }
  std::string root() const { return folder_.path().string(); }
  std::string operator/(const std::string& name) const { return folder_ / name; }
  const std::vector<std::pair<std::string, std::string>>& streams() const { return streams_; }
  // Copies the folder of one stream to `target`, where a test may break it.
  void copyStream(const std::string& name, const std::string& target) const {
    std::filesystem::copy(folder_ / name, target, std::filesystem::copy_options::recursive);
  }

 private:
  StreamFixtures() {
    using namespace std::chrono_literals;
    peers::ChildProcess make(
        {{"sh", std::string(QUILLIX_SOURCE_DIR) + "/tests/peers/make_stream_fixtures.sh", folder_.path().string(), "6"},
         {},
         {},
         false});
    make.readRest(180s);
    EXPECT_EQ(make.waitExit(10s), 0);
    std::ifstream list(folder_ / "streams.txt");
    for (std::string name, path; list >> name >> path;) streams_.emplace_back(name, path);
  }

  TempFolder folder_;
  std::vector<std::pair<std::string, std::string>> streams_;
};

}  // namespace quillix::test
