// The RTMP download against a real server: nginx with its RTMP module on loopback, serving
// files made with ffmpeg and relaying a live stream that ffmpeg publishes.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <thread>

#include "capture/job_table.h"
#include "platform/sys/time_service.h"
#include "rtmp/rtmp_download.h"
#include "tests/peers/nginx_rtmp_server.h"
#include "tests/rtmp/download_test_support.h"

namespace quillix::rtmp {
namespace {

using quillix::test::commandOutput;
using quillix::test::NginxRtmpServer;
using quillix::test::runProgram;
using quillix::test::startProgram;
using quillix::test::waitForProgram;
using test::readFile;
using test::rtmpJob;
using test::TemporaryFolder;

constexpr int Slot = 11;
const std::string LongName = "recorded-" + std::string(140, 'n') + ".flv";

// What ffprobe sees in a file: packets and the time of the last one per stream type.
struct Probe {
  std::map<std::string, int> packets;
  std::map<std::string, double> lastTime;
  std::string duration;
};

Probe probe(const std::string& file) {
  Probe result;
  std::istringstream lines(
      commandOutput("ffprobe -v error -show_entries packet=codec_type,pts_time -of csv=p=0 '" + file + "'"));
  std::string line;
  while (std::getline(lines, line)) {
    const auto comma = line.find(',');
    if (comma == std::string::npos) continue;
    const std::string type = line.substr(0, comma);
    ++result.packets[type];
    result.lastTime[type] = std::max(result.lastTime[type], std::stod(line.substr(comma + 1)));
  }
  result.duration = commandOutput("ffprobe -v error -show_entries format=duration -of csv=p=0 '" + file + "'");
  return result;
}

bool makeClip(const std::string& file, const std::vector<std::string>& codecs) {
  std::vector<std::string> command = {"ffmpeg", "-v",  "error", "-y", "-f", "lavfi", "-i", "testsrc=size=320x240:rate=25",
                                      "-f",     "lavfi", "-i", "sine=frequency=440:sample_rate=44100", "-t", "5"};
  command.insert(command.end(), codecs.begin(), codecs.end());
  command.push_back(file);
  return runProgram(command) == 0;
}

class RtmpNginxTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder = new TemporaryFolder();
    const auto media = folder->path() / "media";
    std::filesystem::create_directories(media);
    ASSERT_TRUE(makeClip((media / "h263.flv").string(),
                         {"-c:v", "flv", "-b:v", "300k", "-c:a", "libmp3lame", "-ar", "44100", "-b:a", "64k"}));
    ASSERT_TRUE(makeClip((media / "h264.flv").string(),
                         {"-c:v", "libx264", "-preset", "ultrafast", "-g", "50", "-c:a", "aac", "-b:a", "64k"}));
    std::filesystem::copy_file(media / "h264.flv", media / LongName);
    nginx = new NginxRtmpServer(folder->path() / "nginx", media);
  }

  static void TearDownTestSuite() {
    delete nginx;
    delete folder;
  }

  void SetUp() override {
    ASSERT_TRUE(nginx->running()) << "nginx with the RTMP module did not start";
    sys::setTimeSpeedUp(50);
  }
  void TearDown() override { sys::setTimeSpeedUp(1); }

  DownloadJob& download(const std::string& app, const std::string& playPath, uint16_t port = 0) {
    DownloadJob& job = rtmpJob(Slot, "127.0.0.1", port != 0 ? port : nginx->port(), app, playPath,
                               folder->file("QX" + std::to_string(Slot) + ".flv"));
    RtmpDownloadThread(Slot);
    return job;
  }

  static std::string source(const std::string& name) { return (folder->path() / "media" / name).string(); }

  static TemporaryFolder* folder;
  static NginxRtmpServer* nginx;
};

TemporaryFolder* RtmpNginxTest::folder = nullptr;
NginxRtmpServer* RtmpNginxTest::nginx = nullptr;

TEST_F(RtmpNginxTest, RecordedStreamsArriveWhole) {
  for (const std::string& name : {std::string("h263.flv"), std::string("h264.flv"), LongName}) {
    SCOPED_TRACE(name);
    DownloadJob& job = download("vod", name);
    ASSERT_EQ(job.currentState(), JobState::ConvertQueued);
    const auto file = readFile(job.downloadPath);
    ASSERT_GT(file.size(), 13u);
    EXPECT_EQ(file[4], 0x05);
    EXPECT_EQ(static_cast<int32_t>(file.size()), job.doneBytes);

    const Probe original = probe(source(name));
    const Probe downloaded = probe(job.downloadPath);
    EXPECT_EQ(downloaded.duration, original.duration);
    EXPECT_EQ(downloaded.packets, original.packets);
    for (const auto& [type, time] : original.lastTime) EXPECT_NEAR(downloaded.lastTime.at(type), time, 0.0015) << type;
  }
}

TEST_F(RtmpNginxTest, MissingStreamAndUnreachableServerFail) {
  EXPECT_EQ(download("vod", "nothing-here.flv").currentState(), JobState::RtmpFailed);

  NginxRtmpServer stopped(folder->path() / "stopped", folder->path() / "media");
  const uint16_t port = stopped.port();
  stopped.stop();
  EXPECT_EQ(download("vod", "h263.flv", port).currentState(), JobState::RtmpFailed);
}

TEST_F(RtmpNginxTest, RestartReplacesTheOldFile) {
  DownloadJob& first = download("vod", "h263.flv");
  const auto firstFile = readFile(first.downloadPath);
  std::ofstream(first.downloadPath, std::ios::app) << std::string(50000, 'x');

  first.handOver(JobState::RtmpDownloading);
  first.doneBytes = 0;
  RtmpDownloadThread(Slot);
  EXPECT_EQ(first.currentState(), JobState::ConvertQueued);
  EXPECT_EQ(readFile(first.downloadPath), firstFile);
}

TEST_F(RtmpNginxTest, LiveStreamEndsWithAPlayablePartialFile) {
  const std::string url = "rtmp://127.0.0.1:" + std::to_string(nginx->port()) + "/live/camera";
  const pid_t publisher = startProgram({"ffmpeg", "-v", "error", "-re", "-f", "lavfi", "-i",
                                        "testsrc=size=320x240:rate=25", "-f", "lavfi", "-i",
                                        "sine=frequency=440:sample_rate=44100", "-t", "4", "-c:v", "libx264",
                                        "-preset", "ultrafast", "-g", "25", "-c:a", "aac", "-f", "flv", url});
  ASSERT_GT(publisher, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  DownloadJob& job = download("live", "camera");
  EXPECT_EQ(waitForProgram(publisher), 0);

  ASSERT_EQ(job.currentState(), JobState::ConvertQueued);
  const auto file = readFile(job.downloadPath);
  ASSERT_GT(file.size(), 13u);
  EXPECT_EQ(file[4], 0x05);
  Probe downloaded = probe(job.downloadPath);
  EXPECT_GT(downloaded.packets["video"], 10);
  EXPECT_GT(downloaded.packets["audio"], 10);
  EXPECT_EQ(runProgram({"ffmpeg", "-v", "error", "-i", job.downloadPath, "-f", "null", "-"}), 0);
}

}  // namespace
}  // namespace quillix::rtmp
