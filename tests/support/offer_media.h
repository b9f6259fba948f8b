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

// Writes beside the three variants a master of the first two with subtitles in English and
// French, each a media playlist of one WebVTT piece, and answers its path on the server.
inline std::string writeSubtitledMaster(const OfferMedia& media) {
  writeFile(media / "hls-three/subtitled.m3u8",
            "#EXTM3U\n"
            "#EXT-X-MEDIA:TYPE=SUBTITLES,GROUP-ID=\"subs\",LANGUAGE=\"en\",NAME=\"English\",DEFAULT=YES,"
            "AUTOSELECT=YES,URI=\"subs-en.m3u8\"\n"
            "#EXT-X-MEDIA:TYPE=SUBTITLES,GROUP-ID=\"subs\",LANGUAGE=\"fr\",NAME=\"French\",URI=\"subs-fr.m3u8\"\n"
            "#EXT-X-STREAM-INF:BANDWIDTH=900000,RESOLUTION=640x360,SUBTITLES=\"subs\"\n"
            "v0.m3u8\n"
            "#EXT-X-STREAM-INF:BANDWIDTH=500000,RESOLUTION=480x270,SUBTITLES=\"subs\"\n"
            "v1.m3u8\n");
  for (const std::string language : {"en", "fr"}) {
    writeFile(media / ("hls-three/subs-" + language + ".m3u8"),
              "#EXTM3U\n#EXT-X-TARGETDURATION:4\n#EXT-X-PLAYLIST-TYPE:VOD\n#EXTINF:4.0,\nsubs-" + language +
                  ".vtt\n#EXT-X-ENDLIST\n");
    writeFile(
        media / ("hls-three/subs-" + language + ".vtt"),
        "WEBVTT\nX-TIMESTAMP-MAP=MPEGTS:126000,LOCAL:00:00:00.000\n\n00:00.500 --> 00:02.000\n" + language + "\n");
  }
  return "/hls-three/subtitled.m3u8";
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
