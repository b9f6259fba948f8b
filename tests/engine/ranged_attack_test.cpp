// A file in ranges from servers that answer its ranges badly: the file is whole and right, or the
// job fails, and its retries go as they would one attempt after another.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "engine/http_download_thread.h"
#include "engine/job_table.h"
#include "platform/sys/time_service.h"
#include "tests/peers/http_peers.h"
#include "tests/support/files.h"

namespace quillix {
namespace {

using peers::FaultHttpServer;

constexpr int Slot = 6;
constexpr size_t MiB = size_t{1} << 20;
// The first answer of a file that comes in ranges.
constexpr const char* TakesRanges = R"({"headers": ["Accept-Ranges: bytes"], "etag": "\"v1\""})";

class RangedAttackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sys::setTimeSpeedUp(100);
    std::filesystem::create_directory(dir_ / "video");
  }
  void TearDown() override { sys::setTimeSpeedUp(1); }

  std::string source(size_t size) { return test::writeFile(dir_ / "source", test::randomBytes(size, 77)); }

  // The fault server's script for one request target, serving the source file.
  std::string script(const std::string& target, const std::string& responses) const {
    return "\"" + target + "\": {\"file\": \"" + dir_ / "source" + "\", \"responses\": [" + responses + "]}";
  }

  DownloadJob& prepareJob(const FaultHttpServer& server, const std::string& target) {
    DownloadJob& job = JobTable[Slot];
    job.host = "http://127.0.0.1:" + std::to_string(server.port());
    job.path = target;
    job.downloadPath = dir_ / "video/QX6.flv";
    job.retryCount = 0;
    job.poorConnection = 0;
    job.totalBytes = 0;
    job.doneBytes = 0;
    job.validator.clear();
    job.expectedBytes = 0;
    job.publishWholeRanges(std::nullopt);
    job.resumeFromDisk = false;
    job.pageHeaders.clear();
    job.fromBrowser = false;
    job.handOver(JobState::Downloading);
    return job;
  }

  std::string downloaded() const { return test::readFile(JobTable[Slot].downloadPath); }

  test::TempFolder dir_;
};

// The server announces more than each range and ends the connection once the range is sent: every
// byte asked for is there, so the range is whole and nothing is asked for again.
TEST_F(RangedAttackTest, ARangeWhoseBytesAllCameIsWholeHoweverItsConnectionEnded) {
  const std::string bytes = source(5 * MiB + 4321);
  const FaultHttpServer server(
      "{" + script("/v.flv", std::string(TakesRanges) + R"(, {"etag": "\"v1\"", "length_plus": 100})") + "}");
  ASSERT_TRUE(server.running());
  DownloadJob& job = prepareJob(server, "/v.flv");
  EXPECT_EQ(HttpDownloadThread(Slot), 0) << job.failureReason.get();
  EXPECT_TRUE(downloaded() == bytes);
  EXPECT_EQ(job.retryCount, 0);
  EXPECT_EQ(server.requests().size(), 7U);  // the first answer and six ranges
}

// Every range fails for three seconds, as a server that restarts: with twelve ranges to ask for
// and six running, each pause costs six retries, and the file is whole after two of them. Asking
// for the next ranges at once after each failure would use up the twenty retries within a second.
TEST_F(RangedAttackTest, RangesFailingTogetherCostRetriesPauseAfterPause) {
  sys::setTimeSpeedUp(1);
  const std::string bytes = source(12 * MiB);
  const FaultHttpServer server(
      "{" + script("/v.flv", std::string(TakesRanges) + R"(, {"status": 500, "for_seconds": 3}, {"etag": "\"v1\""})") +
      "}");
  ASSERT_TRUE(server.running());
  DownloadJob& job = prepareJob(server, "/v.flv");
  EXPECT_EQ(HttpDownloadThread(Slot), 0) << job.failureReason.get();
  EXPECT_TRUE(downloaded() == bytes);
  EXPECT_LE(job.retryCount, 12);
}

// A player's pieces fetched side by side: a piece answered with another piece of the file, named
// truthfully in its Content-Range, never reaches the file; asked again, the right one does.
TEST_F(RangedAttackTest, APieceAnsweredWithAnotherPieceNeverReachesTheFile) {
  const std::string bytes = source(3 * MiB + 100);
  const auto piece = [](size_t first, size_t last) {
    return "{\"piece\": [" + std::to_string(first) + ", " + std::to_string(last) + "]}";
  };
  const auto target = [](size_t first, size_t last) {
    return "/p.mp4?range=" + std::to_string(first) + "-" + std::to_string(last);
  };
  const FaultHttpServer server(
      "{" + script(target(0, MiB - 1), piece(0, MiB - 1)) + ", " +
      script(target(MiB, 2 * MiB - 1), piece(2 * MiB, 3 * MiB - 1) + ", " + piece(MiB, 2 * MiB - 1)) + ", " +
      script(target(2 * MiB, 3 * MiB - 1), piece(2 * MiB, 3 * MiB - 1)) + ", " +
      script(target(3 * MiB, 3 * MiB + 99), piece(3 * MiB, 3 * MiB + 99)) + "}");
  ASSERT_TRUE(server.running());
  DownloadJob& job = prepareJob(server, target(0, MiB - 1));
  EXPECT_EQ(HttpDownloadThread(Slot), 0) << job.failureReason.get();
  EXPECT_TRUE(downloaded() == bytes);
  EXPECT_EQ(job.retryCount, 1);
}

// A row of the job store whose whole ranges fit its file but whose validator holds a line break:
// no range could carry it, so the file starts over from zero rather than the job failing, and the
// line break never reaches the server.
TEST_F(RangedAttackTest, AKeptValidatorNoRangeCouldNameStartsTheFileOver) {
  const std::string bytes = source(5 * MiB);
  const FaultHttpServer server("{" + script("/v.flv", std::string(TakesRanges) + R"(, {"etag": "\"v1\""})") + "}");
  ASSERT_TRUE(server.running());
  DownloadJob& job = prepareJob(server, "/v.flv");
  test::writeFile(job.downloadPath, bytes.substr(0, MiB) + std::string(4 * MiB, '\0'));
  job.resumeFromDisk = true;
  job.validator = "\"v1\"\r\nX-Injected: 1";
  job.expectedBytes = static_cast<int64_t>(bytes.size());
  job.publishWholeRanges("0-1048575");
  EXPECT_EQ(HttpDownloadThread(Slot), 0) << job.failureReason.get();
  EXPECT_TRUE(downloaded() == bytes);
  const std::vector<peers::LoggedRequest> requests = server.requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests.front().header("Range"), "");
  for (const peers::LoggedRequest& request : requests) EXPECT_EQ(request.header("X-Injected"), "");
}

}  // namespace
}  // namespace quillix
