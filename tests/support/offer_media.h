#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>

#include "base/job_types.h"
#include "tests/peers/child_process.h"
#include "tests/support/files.h"

namespace quillix::test {

// The media tests/peers/make_offer_fixtures.sh makes, once for the whole test program: a file, an
// FLV for the RTMP server, and an HLS master of three variants.
class OfferMedia {
 public:
  static constexpr const char* File = "/clip.mp4";
  static constexpr const char* Master = "/hls-three/master.m3u8";
  static constexpr const char* Flv = "clip.flv";

  static const OfferMedia& get() {
    static const OfferMedia media;
    return media;
  }
  std::string root() const { return folder_.path().string(); }
  std::string operator/(const std::string& name) const { return folder_ / name; }

  // The bytes of variant `n` (0: 640x360, 1: 480x270, 2: 320x180): its two segments joined.
  uint64_t variantBytes(int n) const {
    uint64_t bytes = 0;
    for (const char* segment : {"_000.ts", "_001.ts"}) {
      bytes += std::filesystem::file_size(folder_ / ("hls-three/v" + std::to_string(n) + segment));
    }
    return bytes;
  }

 private:
  OfferMedia() {
    using namespace std::chrono_literals;
    peers::ChildProcess make(
        {{"sh", std::string(QUILLIX_SOURCE_DIR) + "/tests/peers/make_offer_fixtures.sh", folder_.path().string()},
         {},
         {},
         false});
    make.readRest(120s);
    EXPECT_EQ(make.waitExit(10s), 0);
  }

  TempFolder folder_;
};

// A detection as a player's request would leave it: an HTTP GET of `host` + `path`, a stream
// when the path names a playlist.
inline void setHttpRequest(HttpRequestFields& request, const std::string& host, const std::string& path) {
  request.host = host;
  request.path = path;
  request.stream = path.ends_with(".m3u8") ? StreamKind::Hls : StreamKind::None;
}

// An RTMP detection of the "vod" application of a loopback server.
inline void setRtmpRequest(RtmpRequestFields& request, int port, const std::string& playPath) {
  request.rtmpTcUrl = "rtmp://127.0.0.1:" + std::to_string(port) + "/vod";
  request.rtmpApp = "vod";
  request.rtmpHost = "127.0.0.1";
  request.rtmpPort = port;
  request.rtmpPlayPath = playPath;
}

}  // namespace quillix::test
