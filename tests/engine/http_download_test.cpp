#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "capture/detection_table.h"
#include "engine/conversion_worker.h"
#include "engine/file_connections.h"
#include "engine/folders.h"
#include "engine/http_download_thread.h"
#include "engine/job_dispatcher.h"
#include "engine/job_table.h"
#include "engine/offer.h"
#include "engine/selection.h"
#include "platform/sys/disk_reserve.h"
#include "platform/sys/time_service.h"
#include "tests/peers/http_peers.h"
#include "tests/support/files.h"
#include "tests/support/small_disk.h"

namespace quillix {
namespace {

using peers::FaultHttpServer;
using peers::LoggedRequest;
using peers::NginxServer;

constexpr int Slot = 5;
constexpr const char* FirstAgentLine = "User-Agent: User-Agent: Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1)";

// A download job as job creation leaves it, pointed at `url`, run the way the dispatcher starts it.
class HttpDownloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sys::setTimeSpeedUp(100);
    std::filesystem::create_directory(dir_ / "video");
  }
  void TearDown() override {
    sys::setTimeSpeedUp(1);
    setFileConnections(MostFileConnections);
  }

  std::string source(const std::string& name, size_t size) {
    return test::writeFile(dir_ / name, test::randomBytes(size, static_cast<unsigned>(size)));
  }
  std::string sourcePath(const std::string& name) const { return dir_ / name; }

  DownloadJob& prepareJob(const std::string& url) {
    DownloadJob& job = JobTable[Slot];
    const size_t pathStart = url.find('/', 7);
    job.host = url.substr(0, pathStart);
    job.path = url.substr(pathStart);
    job.downloadPath = dir_ / "video/QX5.flv";
    job.retryCount = 0;
    job.poorConnection = 0;
    job.totalBytes = 0;
    job.doneBytes = 0;
    job.pageHeaders.clear();
    job.fromBrowser = false;
    job.handOver(JobState::Downloading);
    return job;
  }

  std::string downloaded() const {
    const std::string& path = JobTable[Slot].downloadPath;
    return std::filesystem::exists(path) ? test::readFile(path) : "<missing>";
  }

  // A fault server serving `file` under "/v.flv" with the given scripted responses.
  static std::string scenario(const std::string& file, const std::string& responses) {
    return R"({"/v.flv": {"file": ")" + file + R"(", "responses": [)" + responses + "]}}";
  }

  test::TempFolder dir_;
};

void expectFirstRequestHeaders(const LoggedRequest& request) {
  EXPECT_EQ(request.requestLine, "GET /v.flv HTTP/1.1");
  const std::vector<std::string> expected = {FirstAgentLine, "Accept: */*", "Cache-Control: no-cache",
                                             "Pragma: no-cache"};
  for (const std::string& line : expected) EXPECT_TRUE(request.hasHeader(line)) << line;
  EXPECT_EQ(request.headerLines.size(), expected.size() + 1);  // and Host
  EXPECT_EQ(request.header("Range"), "");
}

void expectResumeHeaders(const LoggedRequest& request, long long offset) {
  EXPECT_EQ(request.requestLine, "GET /v.flv HTTP/1.1");
  const std::vector<std::string> expected = {"Accept:*/*",
                                             "Range: bytes=" + std::to_string(offset) + "-",
                                             "User-Agent:Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1)",
                                             "Connection:Keep-Alive",
                                             "Cache-Control: no-cache",
                                             "Pragma: no-cache"};
  for (const std::string& line : expected) EXPECT_TRUE(request.hasHeader(line)) << line;
  EXPECT_EQ(request.headerLines.size(), expected.size() + 1);  // and Host
}

TEST_F(HttpDownloadTest, DownloadsFilesFromNginxByteForByte) {
  // 3 MB, and a size whose last read brings exactly one byte.
  for (size_t size : {size_t{3'000'000}, size_t{2 * 1024 * 1024 + 1}}) {
    const std::string bytes = source("clip.flv", size);
    NginxServer nginx(dir_.path());
    ASSERT_TRUE(nginx.running());
    DownloadJob& job = prepareJob(nginx.url("/clip.flv"));
    EXPECT_EQ(HttpDownloadThread(Slot), 0);
    EXPECT_EQ(job.currentState(), JobState::ConvertQueued);
    EXPECT_EQ(downloaded(), bytes);
    EXPECT_EQ(job.totalBytes, static_cast<int32_t>(size));
    EXPECT_EQ(job.doneBytes, static_cast<int32_t>(size));
    EXPECT_EQ(job.retryCount, 0);
  }
}

TEST_F(HttpDownloadTest, ABodyUpTo5120BytesShortIsCompleteAndOneByteMoreIsResumed) {
  const std::string bytes = source("s", 200'000);
  FaultHttpServer tolerated(scenario(sourcePath("s"), R"({"short_by": 5120})"));
  ASSERT_TRUE(tolerated.running());
  DownloadJob& job = prepareJob(tolerated.url("/v.flv"));
  EXPECT_EQ(HttpDownloadThread(Slot), 0);
  EXPECT_EQ(job.currentState(), JobState::ConvertQueued);
  EXPECT_EQ(downloaded(), bytes.substr(0, 200'000 - 5120));
  EXPECT_EQ(job.retryCount, 0);
  ASSERT_EQ(tolerated.requests().size(), 1U);
  expectFirstRequestHeaders(tolerated.requests()[0]);

  FaultHttpServer resumed(scenario(sourcePath("s"), R"({"short_by": 5121}, {})"));
  prepareJob(resumed.url("/v.flv"));
  EXPECT_EQ(HttpDownloadThread(Slot), 0);
  EXPECT_EQ(job.currentState(), JobState::ConvertQueued);
  EXPECT_EQ(downloaded(), bytes);
  EXPECT_EQ(job.retryCount, 1);
  EXPECT_EQ(job.poorConnection, 0);
  EXPECT_EQ(job.totalBytes, 200'000);
  const std::vector<LoggedRequest> requests = resumed.requests();
  ASSERT_EQ(requests.size(), 2U);
  expectFirstRequestHeaders(requests[0]);
  expectResumeHeaders(requests[1], 200'000 - 5121);
}

// A refused range, a partial answer that does not start where the file ends (appending it would
// duplicate or skip bytes) and one of a file of another size (the video changed on the server)
// all restart the download from zero without costing a retry.
TEST_F(HttpDownloadTest, AResumeNotAnsweredFromTheResumeOffsetRestartsFromZeroWithoutARetry) {
  const std::string bytes = source("s", 300'000);
  for (const char* wrongAnswer :
       {R"({"range": "ignore"})", R"({"range_from": 0})", R"({"range_from": 99999})", R"({"range_from": 100001})",
        R"({"content_range": ""})", R"({"content_range": "bytes */300000"})",
        R"({"content_range": "bytes 100000-99999/300000"})", R"({"content_range": "items 100000-299999/300000"})",
        R"({"content_range": "bytes 100000-299999/400000"})"}) {
    SCOPED_TRACE(wrongAnswer);
    FaultHttpServer server(
        scenario(sourcePath("s"), std::string(R"({"drop_after": 100000}, )") + wrongAnswer + ", {}"));
    DownloadJob& job = prepareJob(server.url("/v.flv"));
    EXPECT_EQ(HttpDownloadThread(Slot), 0);
    EXPECT_EQ(job.currentState(), JobState::ConvertQueued);
    EXPECT_EQ(downloaded(), bytes);
    EXPECT_EQ(job.poorConnection, 1);
    EXPECT_EQ(job.retryCount, 1);  // the dropped connection, not the wrong answer
    const std::vector<LoggedRequest> requests = server.requests();
    ASSERT_EQ(requests.size(), 3U);
    expectResumeHeaders(requests[1], 100'000);
    expectFirstRequestHeaders(requests[2]);
  }
}

// A 3 MiB file cut at 1 MiB while its server called it "A", then resumed with If-Range naming
// "A", by the next start of the program or by the next attempt of the same run; within a run also
// after a first answer that gave no length (a later start begins such a file afresh). A part of another
// version (a server that ignores If-Range) or of another place is never joined to the kept bytes:
// the file starts over and ends as the server now holds it, byte for byte. An honest part is
// appended, and nothing is fetched twice.
TEST_F(HttpDownloadTest, AResumedFileNeverJoinsTwoVersions) {
  constexpr int64_t Size = 3 << 20;
  constexpr int64_t Cut = 1 << 20;
  const std::map<char, std::string> bytes = {{'A', test::writeFile(dir_ / "A", test::randomBytes(Size, 41))},
                                             {'B', test::writeFile(dir_ / "B", test::randomBytes(Size, 42))}};
  // The scenario keys of an answer with the file of `version` and its ETag.
  const auto servedAs = [this](char version) {
    return R"("file": ")" + sourcePath(std::string(1, version)) + R"(", "etag": "\")" + version + R"(\"")";
  };
  const struct {
    const char* name;
    std::string answer;  // to the resume
    char result;         // the version the file ends as
    bool startsOver;
    bool lengthAnnounced = true;  // by the first answer, the one that is cut
  } cases[] = {
      {"the ETag changed", "{" + servedAs('B') + "}", 'B', true},
      {"no ETag", R"({"file": ")" + sourcePath("B") + R"("})", 'B', true},
      {"a weak ETag", R"({"file": ")" + sourcePath("A") + R"(", "etag": "W/\"A\""})", 'A', true},
      {"the part starts elsewhere", "{" + servedAs('A') + R"(, "range_from": )" + std::to_string(Cut - 4096) + "}", 'A',
       true},
      {"the honest part", "{" + servedAs('A') + "}", 'A', false},
      {"the ETag changed after no length", "{" + servedAs('B') + "}", 'B', true, false},
      {"the honest part after no length", "{" + servedAs('A') + "}", 'A', false, false},
  };
  for (const bool byRestart : {true, false}) {
    for (const auto& c : cases) {
      if (byRestart && !c.lengthAnnounced) continue;
      SCOPED_TRACE(std::string(c.name) + (byRestart ? ", resumed by the next start" : ", resumed within the run"));
      const std::string unannounced = c.lengthAnnounced ? "" : R"(, "announce": "none", "end": "reset")";
      const std::string cut =
          "{" + servedAs('A') + unannounced + R"(, "drop_after": )" + std::to_string(Cut) + "}, ";
      const std::string whole = "{" + servedAs(c.result) + "}";
      FaultHttpServer server(R"({"/v.flv": {"responses": [)" + (byRestart ? "" : cut) + c.answer + ", " + whole +
                             "]}}");
      DownloadJob& job = prepareJob(server.url("/v.flv"));
      job.validator = byRestart ? "\"A\"" : "";
      job.expectedBytes = byRestart ? Size : 0;
      job.resumeFromDisk = byRestart;
      if (byRestart) test::writeFile(job.downloadPath, bytes.at('A').substr(0, Cut));

      EXPECT_EQ(HttpDownloadThread(Slot), 0);
      EXPECT_EQ(job.currentState(), JobState::ConvertQueued);
      EXPECT_TRUE(downloaded() == bytes.at(c.result)) << "the file is not version " << c.result << " byte for byte";
      const std::vector<LoggedRequest> requests = server.requests();
      const size_t resume = byRestart ? 0 : 1;
      ASSERT_EQ(requests.size(), resume + (c.startsOver ? 2 : 1));
      const std::string resumedFrom = requests[resume].header("Range");
      if (c.lengthAnnounced) {
        EXPECT_EQ(resumedFrom, "bytes=" + std::to_string(Cut) + "-");
      } else {
        // Without a length only the reset ends the body, and it may take bytes not yet read.
        EXPECT_THAT(resumedFrom, ::testing::MatchesRegex("bytes=[1-9][0-9]*-"));
      }
      EXPECT_EQ(requests[resume].header("If-Range"), "\"A\"");
      EXPECT_EQ(requests.back().header("Range"), c.startsOver ? "" : resumedFrom);
      EXPECT_EQ(job.validator, std::string("\"") + c.result + "\"");
      EXPECT_EQ(job.poorConnection, c.startsOver ? 1 : 0);
      EXPECT_EQ(job.retryCount, byRestart ? 0 : 1);
    }
  }
}

// The disk holds 1 MiB; the file is 3000 bytes more, well within the completion tolerance, so
// only the failed writes tell that the file on the disk is not whole.
TEST_F(HttpDownloadTest, ADiskThatFillsUpNeverPassesForAFinishedDownload) {
  test::SmallDisk disk("1m");
  if (!disk.mounted()) GTEST_SKIP() << "mounting a small file system needs root";
  sys::setDiskReserve({0, 0});  // another program fills the disk, below any reserve
  constexpr size_t DiskBytes = 1024 * 1024;
  const std::string bytes = source("clip.flv", DiskBytes + 3000);
  NginxServer nginx(dir_.path());
  DownloadJob& job = prepareJob(nginx.url("/clip.flv"));
  job.downloadPath = disk / "QX5.flv";
  EXPECT_EQ(HttpDownloadThread(Slot), 1);
  EXPECT_EQ(job.currentState(), JobState::HttpFailed);
  EXPECT_EQ(job.retryCount, 21);
  const std::string kept = downloaded();
  EXPECT_EQ(kept.size(), DiskBytes);
  EXPECT_EQ(kept, bytes.substr(0, kept.size())) << "the partial file holds exactly the bytes counted";
  EXPECT_EQ(job.doneBytes, static_cast<int32_t>(kept.size()));
  EXPECT_EQ(job.diskFull, 0);
  sys::setDiskReserve(sys::ProductDiskReserve);
}

// A disk of 4 MiB with a reserve of 2 MiB: two downloads fit, then an endless answer stops at the
// reserve at once, without retries, and says so; the earlier files are whole. One connection, so
// that the answer is written as it comes rather than its length weighed first, as ranges would.
TEST_F(HttpDownloadTest, ADownloadStopsAtTheDiskReserve) {
  test::SmallDisk disk("4m");
  if (!disk.mounted()) GTEST_SKIP() << "mounting a small file system needs root";
  setFileConnections(1);
  constexpr uint64_t Reserve = 2 * 1024 * 1024;
  sys::setDiskReserve({Reserve, 100});
  const std::string first = source("first.flv", 600'000);
  const std::string second = source("second.flv", 500'000);
  source("endless.flv", 8 * 1024 * 1024);
  NginxServer nginx(dir_.path());
  for (const char* name : {"first", "second"}) {
    DownloadJob& job = prepareJob(nginx.url("/" + std::string(name) + ".flv"));
    job.downloadPath = disk / (std::string(name) + ".flv");
    EXPECT_EQ(HttpDownloadThread(Slot), 0) << name;
  }
  DownloadJob& job = prepareJob(nginx.url("/endless.flv"));
  job.downloadPath = disk / "endless.flv";
  job.diskFull = 1;  // from an earlier run: cleared when the download starts again
  EXPECT_EQ(HttpDownloadThread(Slot), 1);
  EXPECT_EQ(job.currentState(), JobState::HttpFailed);
  EXPECT_EQ(job.diskFull, 1);
  EXPECT_EQ(job.retryCount, 0);
  const uint64_t stopped = std::filesystem::file_size(disk / "endless.flv");
  const std::filesystem::space_info space = std::filesystem::space(disk / "");
  EXPECT_GE(space.free, Reserve);
  EXPECT_GT(stopped, 0u);
  EXPECT_LT(space.free, Reserve + 256 * 1024) << "it stopped within one write of the reserve";
  EXPECT_EQ(test::readFile(disk / "first.flv"), first);
  EXPECT_EQ(test::readFile(disk / "second.flv"), second);
  sys::setDiskReserve(sys::ProductDiskReserve);
}

// With far less than 1 GiB free, a disk of 4 MiB still takes a download of 3.5 MiB: the product
// keeps only 5 % of so small a disk free. An endless answer over one connection then stops within
// one write of that.
TEST_F(HttpDownloadTest, ASmallDiskIsUsedUpToAShareOfItsSize) {
  test::SmallDisk disk("4m");
  if (!disk.mounted()) GTEST_SKIP() << "mounting a small file system needs root";
  setFileConnections(1);
  constexpr uint64_t Reserve = 4 * 1024 * 1024 / 20;
  const std::string bytes = source("large.flv", 3584 * 1024);
  source("endless.flv", 8 * 1024 * 1024);
  NginxServer nginx(dir_.path());
  DownloadJob& job = prepareJob(nginx.url("/large.flv"));
  job.downloadPath = disk / "large.flv";
  EXPECT_EQ(HttpDownloadThread(Slot), 0);
  EXPECT_EQ(job.currentState(), JobState::ConvertQueued);
  EXPECT_EQ(test::readFile(disk / "large.flv"), bytes);

  DownloadJob& endless = prepareJob(nginx.url("/endless.flv"));
  endless.downloadPath = disk / "endless.flv";
  EXPECT_EQ(HttpDownloadThread(Slot), 1);
  EXPECT_EQ(endless.diskFull, 1);
  const std::filesystem::space_info space = std::filesystem::space(disk / "");
  EXPECT_GE(space.free, Reserve);
  EXPECT_LT(space.free, Reserve + 256 * 1024) << "it stopped within one write of the reserve";
}

TEST_F(HttpDownloadTest, WithoutContentLengthTheBodyEndsTheDownload) {
  const std::string bytes = source("s", 150'000);
  FaultHttpServer server(scenario(sourcePath("s"), R"({"announce": "none"})"));
  DownloadJob& job = prepareJob(server.url("/v.flv"));
  EXPECT_EQ(HttpDownloadThread(Slot), 0);
  EXPECT_EQ(job.currentState(), JobState::ConvertQueued);
  EXPECT_EQ(job.totalBytes, 1);
  EXPECT_EQ(downloaded(), bytes);
}

TEST_F(HttpDownloadTest, ConnectionsDroppedAnywhereStillGiveTheExactFile) {
  const std::string bytes = source("s", 700'000);
  const std::string responses =
      R"({"drop_after": 0}, {"drop_after": 1, "end": "reset"}, {"drop_after": 1023}, {"drop_after": 1024},)"
      R"({"drop_after": 1025, "end": "reset"}, {"drop_after": 5121}, {"drop_after": 65536, "end": "reset"},)"
      R"({"drop_after": 7}, {"drop_after": 100000, "chunk": 999}, {"drop_after": 2, "end": "reset"},)"
      R"({"drop_after": 250000, "end": "reset"}, {"drop_after": 4096, "chunk": 1000}, {})";
  FaultHttpServer server(scenario(sourcePath("s"), responses));
  DownloadJob& job = prepareJob(server.url("/v.flv"));
  EXPECT_EQ(HttpDownloadThread(Slot), 0);
  EXPECT_EQ(job.currentState(), JobState::ConvertQueued);
  EXPECT_EQ(downloaded(), bytes);
  EXPECT_EQ(job.retryCount, 12);
  EXPECT_EQ(job.poorConnection, 0);
  EXPECT_EQ(server.requests().size(), 13U);
}

TEST_F(HttpDownloadTest, TwentyOneFailuresEndTheJobFailedAndKeepThePartialFile) {
  const std::string bytes = source("s", 100'000);
  FaultHttpServer server(scenario(sourcePath("s"), R"({"drop_after": 1000, "end": "reset"})"));
  DownloadJob& job = prepareJob(server.url("/v.flv"));
  EXPECT_EQ(HttpDownloadThread(Slot), 1);
  EXPECT_EQ(job.currentState(), JobState::HttpFailed);
  EXPECT_EQ(job.retryCount, 21);
  EXPECT_EQ(server.requests().size(), 21U);
  EXPECT_EQ(downloaded(), bytes.substr(0, downloaded().size()));
  EXPECT_GE(downloaded().size(), 1000U);
}

TEST_F(HttpDownloadTest, ErrorStatusesAndRefusedRedirectsAreFailedAttemptsNeverTheVideo) {
  const std::string bytes = source("s", 10'000);
  for (const char* response :
       {R"({"status": 404})", R"({"status": 503})", R"({"status": 302, "location": "file:///etc/passwd"})",
        R"({"status": 302, "location": "ftp://127.0.0.1/v.flv"})"}) {
    SCOPED_TRACE(response);
    FaultHttpServer server(scenario(sourcePath("s"), response));
    DownloadJob& job = prepareJob(server.url("/v.flv"));
    EXPECT_EQ(HttpDownloadThread(Slot), 1);
    EXPECT_EQ(job.currentState(), JobState::HttpFailed);
    EXPECT_EQ(job.retryCount, 21);
    EXPECT_EQ(server.requests().size(), 21U);
    EXPECT_EQ(downloaded(), "");
  }
}

TEST_F(HttpDownloadTest, AnErrorPageAfterAPartialBodyKeepsTheBytesAlreadyWritten) {
  const std::string bytes = source("s", 200'000);
  FaultHttpServer server(scenario(sourcePath("s"), R"({"drop_after": 50000}, {"status": 500}, {})"));
  DownloadJob& job = prepareJob(server.url("/v.flv"));
  EXPECT_EQ(HttpDownloadThread(Slot), 0);
  EXPECT_EQ(downloaded(), bytes);
  EXPECT_EQ(job.retryCount, 2);
  const std::vector<LoggedRequest> requests = server.requests();
  ASSERT_EQ(requests.size(), 3U);
  expectResumeHeaders(requests[1], 50'000);
  expectResumeHeaders(requests[2], 50'000);
}

TEST_F(HttpDownloadTest, RedirectsToWebUrlsAreFollowed) {
  const std::string bytes = source("s", 20'000);
  FaultHttpServer server(R"({"/v.flv": {"responses": [{"status": 301, "location": "/moved/v.flv"}]},)"
                         R"( "/moved/v.flv": {"file": ")" +
                         sourcePath("s") + R"(", "responses": [{}]}})");
  DownloadJob& job = prepareJob(server.url("/v.flv"));
  EXPECT_EQ(HttpDownloadThread(Slot), 0);
  EXPECT_EQ(job.currentState(), JobState::ConvertQueued);
  EXPECT_EQ(downloaded(), bytes);
}

TEST_F(HttpDownloadTest, AFileThatCannotBeCreatedFailsAtOnce) {
  FaultHttpServer server(scenario(sourcePath("none"), "{}"));
  DownloadJob& job = prepareJob(server.url("/v.flv"));
  job.downloadPath = dir_ / "no-such-folder/QX5.flv";
  EXPECT_EQ(HttpDownloadThread(Slot), 1);
  EXPECT_EQ(job.currentState(), JobState::HttpFailed);
  EXPECT_EQ(job.retryCount, 0);
  EXPECT_TRUE(server.requests().empty());
}

// A page header the download may repeat whose value holds a line break would go out as a header of
// its own: the job fails before any request, also before asking whether a file named in query
// pieces comes whole, and costs no retry. A sniffed request repeats only the headers a server may
// ask for, so a broken one it never sends leaves its download as it was.
TEST_F(HttpDownloadTest, APageHeaderWithALineBreakFailsTheJobBeforeAnyRequest) {
  const std::string bytes = source("s", 10'000);
  const struct {
    const char* what;
    bool fromBrowser;
    const char* name;
    const char* target;
    bool fails;
  } cases[] = {
      {"a browser's header", true, "X-Token", "/v.flv", true},
      {"a browser's header, file in query pieces", true, "X-Token", "/v.flv?range=0-999", true},
      {"a sniffed request's cookie", false, "Cookie", "/v.flv", true},
      {"a sniffed request's header it never repeats", false, "X-Token", "/v.flv", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FaultHttpServer server(scenario(sourcePath("s"), "{}"));
    ASSERT_TRUE(server.running());
    DownloadJob& job = prepareJob(server.url(c.target));
    job.fromBrowser = c.fromBrowser;
    job.pageHeaders = {{"Referer", "http://page.example/"}, {c.name, "1\r\nX-Injected: 1"}};
    EXPECT_EQ(HttpDownloadThread(Slot), c.fails ? 1 : 0);
    EXPECT_EQ(job.retryCount, 0);
    if (c.fails) {
      EXPECT_EQ(job.currentState(), JobState::HttpFailed);
      EXPECT_EQ(job.failureReason.get(), "the request's headers cannot be sent again");
      EXPECT_TRUE(server.requests().empty());
    } else {
      EXPECT_EQ(job.currentState(), JobState::ConvertQueued);
      EXPECT_EQ(downloaded(), bytes);
      ASSERT_EQ(server.requests().size(), 1U);
      EXPECT_EQ(server.requests()[0].header("X-Injected"), "");
    }
  }
}

TEST_F(HttpDownloadTest, ARestartedJobStartsOverFromAnEmptyFile) {
  const std::string bytes = source("clip.flv", 50'000);
  NginxServer nginx(dir_.path());
  DownloadJob& job = prepareJob(nginx.url("/clip.flv"));
  test::writeFile(job.downloadPath, std::string(200'000, 'x'));
  job.handOver(JobState::HttpRestart);
  DispatchEffects effects = productionDispatchEffects();
  effects.refreshDownloadList = [] {};
  effects.showListWindow = [] {};
  ASSERT_TRUE(dispatchNextJob(effects));
  for (int i = 0; i < 1000 && job.currentState() != JobState::ConvertQueued; ++i) sys::sleepMs(100);
  EXPECT_EQ(job.currentState(), JobState::ConvertQueued);
  EXPECT_EQ(downloaded(), bytes);
}

// A run of the program that finds slot 0's download of an earlier run in the video folder, the
// default output folder: the new job downloads beside it and keeps its own download there too.
TEST_F(HttpDownloadTest, ASecondRunOfTheSameSlotKeepsTheFirstRunsDownload) {
  const std::string bytes = source("clip.flv", 50'000);
  const std::string earlier = test::writeFile(dir_ / "video/QX0.flv", "kept by the first run");
  ProgramFolder = dir_.withSlash();
  VideoFolder = ProgramFolder + "video/";
  OutputFolder = VideoFolder;
  NoConversion = true;
  NginxServer nginx(dir_.path());
  const std::string url = nginx.url("/clip.flv");
  const size_t pathStart = url.find('/', 7);
  Detection& detection = *scratchDetection();
  detection.host = url.substr(0, pathStart);
  detection.path = url.substr(pathStart);
  ASSERT_TRUE(commitDetection(url));
  ASSERT_TRUE(TakeNextDetection());
  AcceptOffer("(Use default name)");
  DownloadJob& job = JobTable[0];
  ASSERT_EQ(job.downloadPath, dir_ / "video/QX0 (2).flv");

  EXPECT_EQ(HttpDownloadThread(0), 0);
  EXPECT_EQ(ConversionWorker(0), ConversionDone);
  NoConversion = false;
  EXPECT_EQ(job.currentState(), JobState::Done);
  EXPECT_EQ(test::readFile(dir_ / "video/QX0.flv"), earlier);
  EXPECT_EQ(test::readFile(dir_ / "video/QX0 (2).flv"), bytes);
}

}  // namespace
}  // namespace quillix
