// The RTMP download against a real server: nginx with its RTMP module on loopback, serving
// files made with ffmpeg and relaying a live stream that ffmpeg publishes.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "base/job_types.h"
#include "engine/rtmp_download_thread.h"
#include "platform/sys/processes.h"
#include "platform/sys/time_service.h"
#include "tests/peers/child_process.h"
#include "tests/peers/nginx_rtmp_server.h"
#include "tests/rtmp/download_test_support.h"
#include "tests/support/files.h"
#include "tests/support/media.h"

namespace quillix::rtmp {
namespace {

using namespace std::chrono_literals;
using peers::FlvClip;
using quillix::test::PacketProbe;
using quillix::test::probePackets;
using test::rtmpJob;

// Job-table slot used by every test in this suite; the download file is named QX11.flv to match.
constexpr int Slot = 11;
// A name long enough that the play command outgrows one 128-byte chunk.
const std::string LongName = "recorded-" + std::string(140, 'n') + ".flv";

class RtmpNginxTest : public ::testing::Test {
 protected:
  // Builds the media once for the whole suite: two 5-second clips with different codecs, plus a
  // copy of the H.264 clip under the long name. nginx then serves that folder.
  static void SetUpTestSuite() {
    folder = new quillix::test::TempFolder();
    std::filesystem::create_directories(media());
    ASSERT_TRUE(peers::makeFlvClip(media() + "/h263.flv", FlvClip::H263Mp3, 5));
    ASSERT_TRUE(peers::makeFlvClip(media() + "/h264.flv", FlvClip::H264Aac, 5));
    std::filesystem::copy_file(media() + "/h264.flv", media() + "/" + LongName);
    nginx = new peers::NginxRtmpServer(media());
  }

  static void TearDownTestSuite() {
    // nginx is deleted before the folder it serves.
    delete nginx;
    delete folder;
  }

  void SetUp() override {
    // Fails each test up front when nginx did not start, rather than letting every download fail
    // with RtmpFailed.
    ASSERT_TRUE(nginx->running()) << "nginx with the RTMP module did not start";
    // The waits stay long enough in real time for a loaded machine: two seconds for ten.
    sys::setTimeSpeedUp(5);
  }
  void TearDown() override { sys::setTimeSpeedUp(1); }

  static std::string media() { return *folder / "media"; }

  // A port of 0 means nginx's own port. Every call writes to the same QX11.flv, so each download
  // in a test replaces the previous one's path.
  DownloadJob& download(const std::string& app, const std::string& playPath, int port = 0) {
    DownloadJob& job =
        rtmpJob(Slot, "127.0.0.1", port != 0 ? port : nginx->port(), app, playPath, *folder / "QX11.flv");
    RtmpDownloadThread(Slot);
    return job;
  }

  static quillix::test::TempFolder* folder;
  static peers::NginxRtmpServer* nginx;
};

quillix::test::TempFolder* RtmpNginxTest::folder = nullptr;
peers::NginxRtmpServer* RtmpNginxTest::nginx = nullptr;

TEST_F(RtmpNginxTest, RecordedStreamsArriveWhole) {
  for (const std::string& name : {std::string("h263.flv"), std::string("h264.flv"), LongName}) {
    SCOPED_TRACE(name);
    DownloadJob& job = download("vod", name);
    ASSERT_EQ(job.currentState(), JobState::ConvertQueued);
    const std::string file = quillix::test::readFile(job.downloadPath);
    ASSERT_GT(file.size(), 13u);
    // Both the audio and video flags are set (0x05) for each clip.
    EXPECT_EQ(file[4], 0x05);
    EXPECT_EQ(static_cast<int32_t>(file.size()), job.doneBytes);

    const PacketProbe original = probePackets(media() + "/" + name);
    const PacketProbe downloaded = probePackets(job.downloadPath);
    EXPECT_EQ(downloaded.duration, original.duration);
    EXPECT_EQ(downloaded.packets, original.packets);
    // Last timestamps of each packet type may differ by up to 1.5 ms. at() throws when the
    // download lacks a packet type the original has.
    for (const auto& [type, time] : original.lastTime) EXPECT_NEAR(downloaded.lastTime.at(type), time, 0.0015) << type;
  }
}

TEST_F(RtmpNginxTest, MissingStreamAndUnreachableServerFail) {
  // The vod app has no such file, so nginx refuses the play and the job fails.
  EXPECT_EQ(download("vod", "nothing-here.flv").currentState(), JobState::RtmpFailed);
  EXPECT_EQ(download("vod", "h263.flv", peers::freeLoopbackPort()).currentState(), JobState::RtmpFailed);
}

TEST_F(RtmpNginxTest, RestartReplacesTheOldFile) {
  DownloadJob& job = download("vod", "h263.flv");
  const std::string firstFile = quillix::test::readFile(job.downloadPath);
  // Appends 50000 stray bytes, so only a download that truncates the file reproduces the first
  // file exactly.
  std::ofstream(job.downloadPath, std::ios::app) << std::string(50000, 'x');

  // A double click on the failed row and the dispatcher's restart lead here.
  job.handOver(JobState::RtmpDownloading);
  job.doneBytes = 0;
  RtmpDownloadThread(Slot);
  EXPECT_EQ(job.currentState(), JobState::ConvertQueued);
  EXPECT_EQ(quillix::test::readFile(job.downloadPath), firstFile);
}

TEST_F(RtmpNginxTest, LiveStreamEndsWithAPlayablePartialFile) {
  const auto publisher = peers::publishLiveClip(nginx->url("live/camera"), 4);
  ASSERT_TRUE(publisher->started());
  // Gives the publisher time to reach nginx before the client asks to play the live stream.
  std::this_thread::sleep_for(1500ms);
  DownloadJob& job = download("live", "camera");
  // The download has already returned. The publisher must still finish cleanly within 30 seconds.
  EXPECT_EQ(publisher->waitExit(30s), 0);

  ASSERT_EQ(job.currentState(), JobState::ConvertQueued);
  const std::string file = quillix::test::readFile(job.downloadPath);
  ASSERT_GT(file.size(), 13u);
  EXPECT_EQ(file[4], 0x05);
  PacketProbe downloaded = probePackets(job.downloadPath);
  // A live download joins mid-stream, so it checks for a reasonable packet count per type instead
  // of an exact match.
  EXPECT_GT(downloaded.packets["video"], 10);
  EXPECT_GT(downloaded.packets["audio"], 10);
  // ffmpeg decodes the whole file to a null output, and exit status 0 means every packet was
  // decodable.
  EXPECT_EQ(sys::runProcess({"ffmpeg", "-v", "error", "-i", job.downloadPath, "-f", "null", "-"}), 0);
}

}  // namespace
}  // namespace quillix::rtmp
