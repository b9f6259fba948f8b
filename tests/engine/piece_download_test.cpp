// A file a page fetched in pieces named in the query is downloaded whole: from the URL without
// the pieces where the server answers it so, else piece after piece in the page's own form. A
// video and the audio its page played beside it become one merged file.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "engine/http_download_thread.h"
#include "engine/job_table.h"
#include "platform/sys/time_service.h"
#include "tests/engine/stream_support.h"
#include "tests/peers/http_peers.h"
#include "tests/peers/piece_locations.h"
#include "tests/support/files.h"
#include "tests/support/fragmented_media.h"

namespace quillix {
namespace {

namespace fs = std::filesystem;

constexpr int Slot = 7;
constexpr int64_t PieceBytes = 1 << 20;

class PieceDownloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sys::setTimeSpeedUp(100);
    fs::create_directories(program_ / "video");
  }
  void TearDown() override { sys::setTimeSpeedUp(1); }

  // Serves `bytes` as /NAME, and in pieces as /pieces/NAME and /bytepieces/NAME.
  void serve(const std::string& name, const std::string& bytes) { test::writeFile(served_ / name, bytes); }

  DownloadJob& job(const std::string& target, const std::string& downloadName) {
    DownloadJob& job = JobTable[Slot];
    static_cast<HttpRequestFields&>(job) = HttpRequestFields{};
    job.host = "http://127.0.0.1:" + std::to_string(nginx_->port());
    job.path = target;
    job.downloadPath = program_ / ("video/" + downloadName);
    job.retryCount = 0;
    job.handOver(JobState::Downloading);
    return job;
  }

  // Each answer at most `bytesPerSecond` fast when given; every request is logged twice, in
  // nginx's own format and in the "parallel" one.
  void startNginx(int bytesPerSecond = 0) {
    nginx_ = std::make_unique<peers::NginxServer>(
        served_.path(),
        peers::queryPieceLocations("$scheme://127.0.0.1:$server_port/") + "    access_log " +
            (served_ / "access.log") + ";\n    access_log " + (served_ / "parallel.log") + " " +
            peers::ParallelLogFormat + ";\n",
        bytesPerSecond);
    ASSERT_TRUE(nginx_->running());
  }

  std::string log() const { return test::readFile(served_ / "access.log"); }

  // When each request for a piece of /pieces/NAME (one naming its range) began and ended, in seconds, in the order they
  // ended; each was sent without a Range header.
  std::vector<std::pair<double, double>> pieceTimes(const std::string& name) const {
    std::vector<std::pair<double, double>> times;
    std::istringstream lines(test::readFile(served_ / "parallel.log"));
    for (std::string line; std::getline(lines, line);) {
      std::vector<std::string> fields;
      std::istringstream parts(line);
      for (std::string field; std::getline(parts, field, '|');) fields.push_back(field);
      if (fields.size() != 8 || !fields[0].starts_with("GET /pieces/" + name + "?") ||
          fields[0].find("range=") == std::string::npos) {
        continue;
      }
      EXPECT_EQ(fields[1], "") << "a Range header on " << fields[0];
      const double end = std::stod(fields[6]);
      times.emplace_back(end - std::stod(fields[7]), end);
    }
    return times;
  }

  test::TempFolder served_, program_;
  std::unique_ptr<peers::NginxServer> nginx_;
};

TEST_F(PieceDownloadTest, AFileRefusedWholeComesPieceAfterPieceUntilAShortOne) {
  // Two pieces and a short one; two pieces exactly, whose end a refused third piece tells.
  const std::string odd = test::randomBytes(2 * PieceBytes + 4321, 1), even = test::randomBytes(2 * PieceBytes, 2);
  serve("odd.mp4", odd);
  serve("even.mp4", even);
  startNginx();
  for (const auto& [name, bytes] : {std::pair{"odd.mp4", odd}, std::pair{"even.mp4", even}}) {
    SCOPED_TRACE(name);
    DownloadJob& fileJob = job(std::string("/pieces/") + name + "?id=4&range=0-0", "QX7.mp4");
    EXPECT_EQ(HttpDownloadThread(Slot), 0);
    EXPECT_EQ(fileJob.currentState(), JobState::ConvertQueued);
    EXPECT_EQ(test::readFile(fileJob.downloadPath), bytes);
    EXPECT_EQ(fileJob.totalBytes, static_cast<int32_t>(bytes.size()));
    fs::remove(fileJob.downloadPath);
  }
  EXPECT_NE(log().find("\"GET /pieces/odd.mp4?id=4&range=1048576-2097151 HTTP/1.1\""), std::string::npos) << log();
}

// Once the first piece tells the file's length, the other pieces are asked for side by side, each
// in the page's own form; nginx lets each answer through at 512 KiB/s, so that they overlap.
TEST_F(PieceDownloadTest, PiecesAfterTheFirstComeSideBySide) {
  const std::string bytes = test::randomBytes(6 * PieceBytes + 4321, 5);
  serve("long.mp4", bytes);
  startNginx(512 * 1024);
  DownloadJob& fileJob = job("/pieces/long.mp4?id=4&range=0-0", "QX7.mp4");
  EXPECT_EQ(HttpDownloadThread(Slot), 0);
  EXPECT_EQ(fileJob.currentState(), JobState::ConvertQueued);
  EXPECT_TRUE(test::readFile(fileJob.downloadPath) == bytes) << "the file is not the server's";
  EXPECT_EQ(fileJob.totalBytes, static_cast<int32_t>(bytes.size()));
  EXPECT_EQ(fileJob.doneBytes, static_cast<int32_t>(bytes.size()));
  EXPECT_NE(log().find("\"GET /pieces/long.mp4?id=4&range=0-1048575 HTTP/1.1\""), std::string::npos) << log();

  const std::vector<std::pair<double, double>> times = pieceTimes("long.mp4");
  ASSERT_EQ(times.size(), 7U);
  const auto [firstBegan, firstEnded] = times.front();
  size_t mostAtOnce = 0;
  for (size_t i = 1; i < times.size(); ++i) {
    EXPECT_GE(times[i].first, firstEnded - 0.002) << "a piece asked for before the first told the length";
    const auto running = std::count_if(times.begin() + 1, times.end(), [&](const std::pair<double, double>& other) {
      return other.first < times[i].second && times[i].first < other.second;
    });
    mostAtOnce = std::max(mostAtOnce, static_cast<size_t>(running));
  }
  EXPECT_GE(mostAtOnce, 3U) << "pieces asked for side by side";
}

TEST_F(PieceDownloadTest, AFileTheServerGivesWholeComesInOneRequest) {
  const std::string bytes = test::randomBytes(PieceBytes + 99, 3);
  serve("clip.mp4", bytes);
  startNginx();
  DownloadJob& wholeJob = job("/bytepieces/clip.mp4?bytestart=0&byteend=811", "QX7.mp4");
  EXPECT_EQ(HttpDownloadThread(Slot), 0);
  EXPECT_EQ(test::readFile(wholeJob.downloadPath), bytes);
  EXPECT_NE(log().find("\"GET /bytepieces/clip.mp4 HTTP/1.1\" 200"), std::string::npos) << log();
  EXPECT_EQ(log().find("bytestart"), std::string::npos) << log();
}

TEST_F(PieceDownloadTest, AVideoAndItsAudioFetchedInPiecesBecomeOneFileWithEveryPacketOfBoth) {
  const std::string source = test::StreamFixtures::get() / "source.mp4";
  const test::FragmentedFiles files = test::makeFragmentedFiles(source, served_.path());
  ASSERT_FALSE(files.video.empty());
  startNginx();
  DownloadJob& pairJob = job("/pieces/video.mp4?range=0-99999", "QX7.mp4");
  pairJob.audioHost = pairJob.host;
  pairJob.audioPath = "/bytepieces/audio.m4a?bytestart=0&byteend=99999";
  EXPECT_EQ(HttpDownloadThread(Slot), 0);
  EXPECT_EQ(test::countPackets(pairJob.downloadPath), test::countPackets(source));
  EXPECT_EQ(std::distance(fs::directory_iterator(program_ / "video"), fs::directory_iterator()), 1)
      << "only the merged file stays";
}

TEST_F(PieceDownloadTest, AnAudioThatNeverComesFailsTheJobAndLeavesNoTrack) {
  serve("video.mp4", test::randomBytes(5000, 4));
  startNginx();
  DownloadJob& pairJob = job("/pieces/video.mp4?range=0-99", "QX7.mp4");
  pairJob.audioHost = pairJob.host;
  pairJob.audioPath = "/pieces/missing.m4a?range=0-99";
  EXPECT_EQ(HttpDownloadThread(Slot), 1);
  EXPECT_EQ(pairJob.currentState(), JobState::HttpFailed);
  EXPECT_FALSE(fs::exists(program_ / "video/QX7.video.mp4"));
  EXPECT_FALSE(fs::exists(program_ / "video/QX7.audio.mp4"));
}

}  // namespace
}  // namespace quillix
