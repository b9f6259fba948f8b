// Downloads from the servers users meet, followed through quillix-cli from the detection to the
// finished job: nginx's RTMP module serving an HD stream whose key frames are hundreds of
// kilobytes, ffmpeg's own server in listen mode, servers far away, and a live stream that pauses.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/sys/processes.h"
#include "tests/peers/child_process.h"
#include "tests/peers/delay_proxy.h"
#include "tests/peers/http_peers.h"
#include "tests/peers/nginx_rtmp_server.h"
#include "tests/support/files.h"
#include "tests/support/media.h"
#include "tests/tools/cli_fetch.h"

namespace quillix::rtmp {
namespace {

using namespace std::chrono_literals;
using quillix::test::probePackets;

// A distant server: every byte takes this long each way.
constexpr int OneWayDelayMs = 200;
// The HD clip must hold frames above 128 KiB, the size where downloads of HD streams broke off.
constexpr size_t LargeFrameBytes = 128 * 1024;

// Three seconds of 1080p H.264 with a little noise, so that the key frames run to a few hundred
// kilobytes, and AAC sound.
bool makeHdClip(const std::string& file) {
  return sys::runProcess({"ffmpeg",  "-v",        "error", "-y",
                          "-f",      "lavfi",     "-i",    "testsrc2=size=1920x1080:rate=25,noise=alls=6:allf=t",
                          "-f",      "lavfi",     "-i",    "sine=frequency=440:sample_rate=44100",
                          "-t",      "3",         "-c:v",  "libx264",
                          "-preset", "ultrafast", "-crf",  "23",
                          "-g",      "25",        "-c:a",  "aac",
                          "-b:a",    "128k",      "-f",    "flv",
                          file}) == 0;
}

// What a program prints on stdout until it ends.
std::string outputOf(const std::vector<std::string>& argv) {
  peers::ChildProcess process({argv, {}, {}, false});
  std::string output = process.readRest(60s);
  process.waitExit(10s);
  return output;
}

// One line per audio and video packet: stream, times, size and a hash of its bytes.
std::string packetDigests(const std::string& file) {
  return outputOf({"ffmpeg", "-v", "error", "-i", file, "-map", "0", "-c", "copy", "-f", "framemd5", "-"});
}

size_t largestVideoPacket(const std::string& file) {
  std::istringstream sizes(outputOf(
      {"ffprobe", "-v", "error", "-select_streams", "v", "-show_entries", "packet=size", "-of", "csv=p=0", file}));
  size_t largest = 0;
  for (size_t size = 0; sizes >> size;) largest = std::max(largest, size);
  return largest;
}

// Whether something listens on the loopback port, read from the kernel's table rather than by
// connecting, which a server that takes one connection only would count as its client.
bool listensOn(int port) {
  std::ifstream table("/proc/net/tcp");
  char wanted[32];
  std::snprintf(wanted, sizeof wanted, "0100007F:%04X", port);
  for (std::string line; std::getline(table, line);) {
    std::istringstream fields(line);
    std::string slot, local, remote, state;
    fields >> slot >> local >> remote >> state;
    if (local == wanted && state == "0A") return true;
  }
  return false;
}

class RtmpServersTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    media = new quillix::test::TempFolder();
    ASSERT_TRUE(makeHdClip(*media / "hd.flv"));
    ASSERT_TRUE(peers::makeFlvClip(*media / "clip.flv", peers::FlvClip::H264Aac, 3));
    rtmpServer = new peers::NginxRtmpServer(media->path());
    httpServer = new peers::NginxServer(media->path());
  }

  static void TearDownTestSuite() {
    delete httpServer;
    delete rtmpServer;
    delete media;
  }

  void SetUp() override {
    ASSERT_TRUE(rtmpServer->running()) << "nginx with the RTMP module did not start";
    ASSERT_TRUE(httpServer->running());
  }

  // Fetches the URL without converting it; the job must end Done. Returns the download.
  std::string fetchDone(const std::string& url) {
    const quillix::test::CliRun run = quillix::test::runFetch(program_.path(), {url, "--no-conversion"});
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(run.output.ends_with("state Done\n")) << run.output;
    return program_ / "video/QX0.flv";
  }

  static quillix::test::TempFolder* media;
  static peers::NginxRtmpServer* rtmpServer;
  static peers::NginxServer* httpServer;
  quillix::test::TempFolder program_;
};

quillix::test::TempFolder* RtmpServersTest::media = nullptr;
peers::NginxRtmpServer* RtmpServersTest::rtmpServer = nullptr;
peers::NginxServer* RtmpServersTest::httpServer = nullptr;

TEST_F(RtmpServersTest, HdStreamArrivesPacketForPacket) {
  const std::string source = *media / "hd.flv";
  ASSERT_GT(largestVideoPacket(source), LargeFrameBytes);
  const std::string download = fetchDone(rtmpServer->url("vod/hd.flv"));
  EXPECT_EQ(probePackets(download).packets, probePackets(source).packets);
  const std::string digests = packetDigests(download);
  EXPECT_FALSE(digests.empty());
  EXPECT_TRUE(digests == packetDigests(source)) << "a packet differs from the source's";
}

TEST_F(RtmpServersTest, FfmpegListeningAsTheServer) {
  const int port = peers::freeLoopbackPort();
  const std::string url = "rtmp://127.0.0.1:" + std::to_string(port) + "/app/stream";
  peers::ChildProcess server(
      {{"ffmpeg", "-v", "error", "-re", "-i", *media / "clip.flv", "-c", "copy", "-f", "flv", "-listen", "1", url},
       {},
       {},
       false});
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!listensOn(port) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
  ASSERT_TRUE(listensOn(port));
  const std::string download = fetchDone(url);
  EXPECT_EQ(server.waitExit(30s), 0);
  // ffmpeg passes its metadata on as a data message of its own, which the file keeps.
  auto packets = probePackets(download).packets;
  packets.erase("data");
  EXPECT_EQ(packets, probePackets(*media / "clip.flv").packets);
  EXPECT_EQ(sys::runProcess({"ffmpeg", "-v", "error", "-i", download, "-f", "null", "-"}), 0);
}

TEST_F(RtmpServersTest, DistantServersStillComplete) {
  const peers::DelayProxy rtmpProxy(rtmpServer->port(), OneWayDelayMs);
  const peers::DelayProxy httpProxy(httpServer->port(), OneWayDelayMs);
  ASSERT_TRUE(rtmpProxy.running());
  ASSERT_TRUE(httpProxy.running());
  const std::string source = *media / "clip.flv";

  const std::string overRtmp = fetchDone("rtmp://127.0.0.1:" + std::to_string(rtmpProxy.port()) + "/vod/clip.flv");
  EXPECT_EQ(probePackets(overRtmp).packets, probePackets(source).packets);
  std::filesystem::remove_all(program_ / "video");

  const std::string overHttp = fetchDone("http://127.0.0.1:" + std::to_string(httpProxy.port()) + "/clip.flv");
  EXPECT_EQ(quillix::test::readFile(overHttp), quillix::test::readFile(source));
}

// The publisher hands nginx two seconds of media at a time with two-second pauses; the download
// keeps going through the pauses and ends when the publisher does.
TEST_F(RtmpServersTest, LiveStreamWithPausesIsFollowedToTheEnd) {
  const std::string source = *media / "live.flv";
  ASSERT_TRUE(peers::makeFlvClip(source, peers::FlvClip::H264Aac, 8));
  // The download is waiting on the stream before the first burst comes, so it sees them all.
  const std::string publish = "sleep 3; exec python3 " + std::string(QUILLIX_SOURCE_DIR) +
                              "/tests/peers/flv_bursts.py " + source + " " + rtmpServer->url("live/bursts") + " 2";
  peers::ChildProcess publisher({{"sh", "-c", publish}, {}, {}, false});
  const std::string download = fetchDone(rtmpServer->url("live/bursts"));
  EXPECT_EQ(publisher.waitExit(30s), 0);
  const auto downloaded = probePackets(download);
  const auto original = probePackets(source);
  EXPECT_EQ(downloaded.packets, original.packets);
  EXPECT_NEAR(downloaded.lastTime.at("video"), original.lastTime.at("video"), 0.05);
}

}  // namespace
}  // namespace quillix::rtmp
