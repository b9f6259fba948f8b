// A file whose server takes ranges comes over several connections at once, each range of the
// version the first answer named; a server without ranges, one that ignores them, one whose file
// changes, one that limits connections, a start-up that puts back a file with holes and a disk
// without room for the whole file each still end with the right file or the right failure.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/http_download_thread.h"
#include "engine/job_table.h"
#include "platform/sys/disk_reserve.h"
#include "platform/sys/time_service.h"
#include "tests/peers/http_peers.h"
#include "tests/support/files.h"
#include "tests/support/small_disk.h"

namespace quillix {
namespace {

namespace fs = std::filesystem;
using peers::FaultHttpServer;
using peers::LoggedRequest;
using peers::NginxServer;
using Span = std::pair<uint64_t, uint64_t>;  // [first, end)

constexpr int Slot = 6;
constexpr uint64_t MiB = uint64_t{1} << 20;
// Bytes per second of each answer, so that ranges run side by side: nginx lets the first second's
// bytes of an answer through at once, and a range is at least 1 MiB.
constexpr int RangeRate = 512 * 1024;

// One request in nginx's "parallel" access log.
struct Served {
  std::string request;
  std::string range;  // empty when none was sent
  std::string ifRange;
  int status = 0;
  uint64_t bytes = 0;
  uint64_t connection = 0;

  bool plain() const { return range.empty(); }
  // The bytes a "bytes=a-b" Range asked for.
  std::optional<Span> asked() const {
    unsigned long long first = 0, last = 0;
    if (std::sscanf(range.c_str(), "bytes=%llu-%llu", &first, &last) != 2 || last < first) return std::nullopt;
    return Span{first, last + 1};
  }
  // A range answered with every byte it asked for.
  bool rangeServed() const {
    const std::optional<Span> span = asked();
    return status == 206 && span && bytes == span->second - span->first;
  }
};

// The requests of the log text in the order their connections were opened.
std::vector<Served> servedRequests(const std::string& log) {
  std::vector<Served> served;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    std::vector<std::string> fields;
    std::istringstream parts(line);
    for (std::string field; std::getline(parts, field, '|');) fields.push_back(field);
    if (fields.size() < 6) continue;
    served.push_back({fields[0], fields[1], fields[2], std::stoi(fields[3]), std::stoull(fields[4]),
                      std::stoull(fields[5])});
  }
  std::stable_sort(served.begin(), served.end(),
                   [](const Served& a, const Served& b) { return a.connection < b.connection; });
  return served;
}

// The parts of the file the served ranges filled, merged where they touch; nothing when two of
// them overlap, as a byte fetched twice would.
std::optional<std::vector<Span>> filledOnce(const std::vector<Served>& served) {
  std::vector<Span> spans;
  for (const Served& request : served) {
    if (request.rangeServed()) spans.push_back(*request.asked());
  }
  std::sort(spans.begin(), spans.end());
  std::vector<Span> merged;
  for (const Span& span : spans) {
    if (!merged.empty() && span.first < merged.back().second) return std::nullopt;
    if (!merged.empty() && span.first == merged.back().second) {
      merged.back().second = span.second;
    } else {
      merged.push_back(span);
    }
  }
  return merged;
}

// The ETag nginx sends for the file at `path`: its modification time and size in hexadecimal.
std::string nginxEtag(const std::string& path) {
  struct stat status {};
  if (stat(path.c_str(), &status) != 0) return {};
  char etag[64];
  std::snprintf(etag, sizeof etag, "\"%llx-%llx\"", static_cast<unsigned long long>(status.st_mtime),
                static_cast<unsigned long long>(status.st_size));
  return etag;
}

size_t openDescriptors() {
  return static_cast<size_t>(std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()));
}

class RangedDownloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sys::setTimeSpeedUp(100);
    fs::create_directory(program_ / "video");
  }
  void TearDown() override {
    sys::setTimeSpeedUp(1);
    sys::setDiskReserve(sys::ProductDiskReserve);
  }

  std::string serve(const std::string& name, size_t size, unsigned seed) {
    return test::writeFile(served_ / name, test::randomBytes(size, seed));
  }

  // nginx serving the files, each answer at most `bytesPerSecond` fast when given, every request
  // logged in the "parallel" format.
  std::unique_ptr<NginxServer> startNginx(int bytesPerSecond = 0, const std::string& serverLines = "") {
    auto nginx = std::make_unique<NginxServer>(
        served_.path(),
        "    access_log " + (logs_ / "access.log") + " " + peers::ParallelLogFormat + ";\n" + serverLines,
        bytesPerSecond);
    EXPECT_TRUE(nginx->running());
    return nginx;
  }
  // nginx logs a request once its answer has ended, which may be a moment after the client went:
  // the log is read once it holds `atLeast` requests and has not grown for 100 ms.
  std::vector<Served> served(size_t atLeast = 0) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    std::string text = test::readFile(logs_ / "access.log");
    for (;;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      std::string now = test::readFile(logs_ / "access.log");
      const bool settled = now == text && static_cast<size_t>(std::count(now.begin(), now.end(), '\n')) >= atLeast;
      if (settled || std::chrono::steady_clock::now() > deadline) return servedRequests(now);
      text = std::move(now);
    }
  }

  // A job as job creation leaves it, pointed at `url`.
  DownloadJob& prepareJob(const std::string& url) {
    DownloadJob& job = JobTable[Slot];
    static_cast<HttpRequestFields&>(job) = HttpRequestFields{};
    const size_t pathStart = url.find('/', 7);
    job.host = url.substr(0, pathStart);
    job.path = url.substr(pathStart);
    job.downloadPath = program_ / "video/QX6.flv";
    job.retryCount = 0;
    job.poorConnection = 0;
    job.diskFull = 0;
    job.totalBytes = 0;
    job.doneBytes = 0;
    job.validator.clear();
    job.expectedBytes = 0;
    job.resumeFromDisk = false;
    job.publishWholeRanges(std::nullopt);
    job.handOver(JobState::Downloading);
    return job;
  }

  std::string downloaded() const {
    const std::string& path = JobTable[Slot].downloadPath;
    return fs::exists(path) ? test::readFile(path) : "<missing>";
  }

  test::TempFolder served_, program_, logs_;
};

void expectWholeAndDone(const DownloadJob& job, uint64_t size) {
  EXPECT_EQ(job.currentState(), JobState::ConvertQueued);
  EXPECT_EQ(job.totalBytes, static_cast<int32_t>(size));
  EXPECT_EQ(job.doneBytes, static_cast<int32_t>(size));
}

// The first answer is taken for its head only; then every byte comes once, in ranges over
// several connections, each naming the version the first answer had.
TEST_F(RangedDownloadTest, ALimitedFileComesInRangesOverSeveralConnectionsByteForByte) {
  constexpr uint64_t Size = 12 * MiB + 12345;
  const std::string bytes = serve("clip.flv", Size, 1);
  const auto nginx = startNginx(RangeRate);
  DownloadJob& job = prepareJob(nginx->url("/clip.flv"));
  EXPECT_EQ(HttpDownloadThread(Slot), 0);
  EXPECT_TRUE(downloaded() == bytes) << "the file is not the server's";
  expectWholeAndDone(job, Size);
  EXPECT_EQ(job.retryCount, 0);

  const std::string etag = nginxEtag(served_ / "clip.flv");
  EXPECT_EQ(job.validator, etag);
  const std::vector<Served> requests = served();
  ASSERT_GE(requests.size(), 2U);
  EXPECT_TRUE(requests[0].plain()) << requests[0].range;
  std::set<uint64_t> connections;
  for (size_t i = 1; i < requests.size(); ++i) {
    SCOPED_TRACE(requests[i].range);
    EXPECT_TRUE(requests[i].rangeServed()) << requests[i].status << " " << requests[i].bytes;
    EXPECT_EQ(requests[i].ifRange, etag);
    connections.insert(requests[i].connection);
  }
  EXPECT_GE(connections.size(), 4U) << "ranges side by side";
  EXPECT_EQ(filledOnce(requests), (std::vector<Span>{{0, Size}}));
}

// Only a server that says it takes ranges, of a file of known length at least 4 MiB with a
// validator, gets ranges; one that answers them with the whole file, or whose file changes after
// a few, gives the file anew over one connection from zero, never a mix of two versions.
TEST_F(RangedDownloadTest, AServerThatCannotServeRangesGivesTheWholeFileOverOneConnection) {
  constexpr uint64_t Size = 6 * MiB;
  const std::string a = serve("A", Size, 2), b = serve("B", Size, 3), small = serve("small", 4 * MiB - 1, 4);
  const std::string rangesOfA = R"("accept_ranges": true, "etag": "\"A\"")";
  const std::string bAnswer = R"({"accept_ranges": true, "etag": "\"B\"", "file": ")" + (served_ / "B") + R"("})";
  const struct {
    const char* name;
    std::string file;
    std::string responses;
    std::string result;
    bool inRanges;  // ranges were asked, then the whole file from zero
  } cases[] = {
      {"no Accept-Ranges", served_ / "A", R"({"etag": "\"A\""})", a, false},
      {"no validator", served_ / "A", R"({"accept_ranges": true})", a, false},
      {"no Content-Length", served_ / "A", "{" + rangesOfA + R"(, "announce": "none"})", a, false},
      {"under 4 MiB", served_ / "small", "{" + rangesOfA + "}", small, false},
      {"ranges answered whole", served_ / "A", "{" + rangesOfA + R"(, "range": "ignore"})", a, true},
      {"the ETag changes after three ranges",
       served_ / "A",
       "{" + rangesOfA + "}, {" + rangesOfA + "}, {" + rangesOfA + "}, {" + rangesOfA + "}, " + bAnswer,
       b,
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FaultHttpServer server(R"({"/v.flv": {"file": ")" + c.file + R"(", "responses": [)" + c.responses + "]}}");
    ASSERT_TRUE(server.running());
    DownloadJob& job = prepareJob(server.url("/v.flv"));
    EXPECT_EQ(HttpDownloadThread(Slot), 0);
    EXPECT_EQ(job.currentState(), JobState::ConvertQueued);
    EXPECT_TRUE(downloaded() == c.result) << "the file is not the server's last version";
    EXPECT_EQ(job.retryCount, 0);
    EXPECT_EQ(job.poorConnection, c.inRanges ? 1 : 0);
    const std::vector<LoggedRequest> requests = server.requests();
    if (!c.inRanges) {
      EXPECT_EQ(requests.size(), 1U);
      continue;
    }
    // The server logs requests as its threads read them, not quite in the order they were sent.
    ASSERT_GE(requests.size(), 3U);
    EXPECT_EQ(requests.front().header("Range"), "");
    size_t whole = 0;
    for (const LoggedRequest& request : requests) {
      if (request.header("Range").empty()) {
        whole += 1;
      } else {
        EXPECT_EQ(request.header("If-Range"), "\"A\"");
      }
    }
    EXPECT_EQ(whole, 2U) << "the first request, and the whole file from zero once the ranges failed";
  }
}

// nginx refuses more than three connections at once with 503: the download takes fewer, and the
// refusals while other ranges run cost no retries.
TEST_F(RangedDownloadTest, AServerThatLimitsConnectionsStillGivesTheWholeFile) {
  constexpr uint64_t Size = 6 * MiB;
  const std::string bytes = serve("clip.flv", Size, 5);
  const auto nginx = startNginx(RangeRate, "    limit_conn perclient 3;\n");
  DownloadJob& job = prepareJob(nginx->url("/clip.flv"));
  EXPECT_EQ(HttpDownloadThread(Slot), 0);
  EXPECT_TRUE(downloaded() == bytes) << "the file is not the server's";
  expectWholeAndDone(job, Size);
  EXPECT_LT(job.retryCount, 20);
  const std::vector<Served> requests = served();
  EXPECT_TRUE(std::any_of(requests.begin(), requests.end(), [](const Served& r) { return r.status == 503; }))
      << "the server pushed back";
  EXPECT_EQ(filledOnce(requests), (std::vector<Span>{{0, Size}}));
}

// The file is replaced on the server while its ranges run (a new file renamed over it, so the
// ranges already answered keep the old one): the later ranges meet another ETag and the file
// starts over, ending as the new version.
TEST_F(RangedDownloadTest, AFileReplacedOnTheServerMidwayEndsAsTheNewVersion) {
  constexpr uint64_t Size = 24 * MiB;
  serve("clip.flv", Size, 6);
  const std::string next = serve("clip.next", Size, 7);
  // The same size: only the ETag (of another modification time) tells the versions apart.
  fs::last_write_time(served_ / "clip.next", fs::last_write_time(served_ / "clip.flv") + std::chrono::seconds(10));
  // Whole answers come at once, so that the new version does not take the time of one connection.
  const auto nginx = startNginx(RangeRate, "    if ($http_range = \"\") { set $limit_rate 0; }\n");
  DownloadJob& job = prepareJob(nginx->url("/clip.flv"));
  std::thread download([] { HttpDownloadThread(Slot); });
  while (job.doneBytes == 0 && job.currentState() == JobState::Downloading) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  fs::rename(served_ / "clip.next", served_ / "clip.flv");
  download.join();
  EXPECT_TRUE(downloaded() == next) << "the file is not the new version";
  expectWholeAndDone(job, Size);
  EXPECT_EQ(job.validator, nginxEtag(served_ / "clip.flv"));
  EXPECT_EQ(job.poorConnection, 1);
  const std::vector<Served> requests = served();
  EXPECT_EQ(std::count_if(requests.begin(), requests.end(), [](const Served& r) { return r.plain(); }), 2)
      << "the first request and the one that starts over";
}

// A start-up puts back a job whose file came in ranges: the file is full length, the stored ranges
// hold the right bytes and the rest is garbage. Only the holes are asked for, each with If-Range.
TEST_F(RangedDownloadTest, AJobPutBackAsksOnlyForTheHolesOfItsStoredRanges) {
  constexpr uint64_t Size = 6 * MiB;
  const std::string bytes = serve("clip.flv", Size, 8);
  const auto nginx = startNginx();
  DownloadJob& job = prepareJob(nginx->url("/clip.flv"));
  std::string kept = test::randomBytes(Size, 9);
  kept.replace(0, MiB, bytes, 0, MiB);
  kept.replace(3 * MiB, MiB, bytes, 3 * MiB, MiB);
  test::writeFile(job.downloadPath, kept);
  job.resumeFromDisk = true;
  job.validator = nginxEtag(served_ / "clip.flv");
  job.expectedBytes = Size;
  job.publishWholeRanges("0-1048575,3145728-4194303");
  EXPECT_EQ(HttpDownloadThread(Slot), 0);
  EXPECT_TRUE(downloaded() == bytes) << "the file is not the server's";
  expectWholeAndDone(job, Size);
  EXPECT_EQ(job.retryCount, 0);
  const std::vector<Served> requests = served();
  for (const Served& request : requests) {
    SCOPED_TRACE(request.range);
    EXPECT_TRUE(request.rangeServed());
    EXPECT_EQ(request.ifRange, job.validator);
  }
  EXPECT_EQ(filledOnce(requests), (std::vector<Span>{{MiB, 3 * MiB}, {4 * MiB, Size}}));
}

// Stored ranges that do not fit the file, or a file that changed on the server since, start the
// download over from zero; it still ends with the server's file.
TEST_F(RangedDownloadTest, AJobPutBackWhoseRangesDoNotFitStartsOver) {
  constexpr uint64_t Size = 6 * MiB;
  const std::string bytes = serve("clip.flv", Size, 10);
  const std::string etag = nginxEtag(served_ / "clip.flv");
  const struct {
    const char* name;
    std::string ranges;
    uint64_t fileLength;
    std::string validator;
    bool changedOnServer;  // the stored ranges are asked for, then the whole file
  } cases[] = {
      {"ranges that do not parse", "0-1048575,x", Size, etag, false},
      {"ranges beyond the file", "0-1048575,6291455-6291456", Size, etag, false},
      {"a file of another length", "0-1048575", Size - 1, etag, false},
      {"another version on the server", "0-1048575", Size, "\"1-600000\"", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(logs_ / "access.log");
    const auto nginx = startNginx();
    DownloadJob& job = prepareJob(nginx->url("/clip.flv"));
    test::writeFile(job.downloadPath, test::randomBytes(c.fileLength, 11));
    job.resumeFromDisk = true;
    job.validator = c.validator;
    job.expectedBytes = Size;
    job.publishWholeRanges(c.ranges);
    const size_t descriptors = openDescriptors();
    EXPECT_EQ(HttpDownloadThread(Slot), 0);
    EXPECT_EQ(openDescriptors(), descriptors) << "the download left a file open";
    EXPECT_TRUE(downloaded() == bytes) << "the file is not the server's";
    expectWholeAndDone(job, Size);
    EXPECT_EQ(job.retryCount, 0);
    EXPECT_EQ(job.validator, etag);
    const std::vector<Served> requests = served();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(std::count_if(requests.begin(), requests.end(), [](const Served& r) { return r.plain(); }), 1);
    const Served& fromZero = c.changedOnServer ? requests.back() : requests.front();
    EXPECT_TRUE(fromZero.plain());
    EXPECT_EQ(fromZero.status, 200);
    if (c.changedOnServer) {
      EXPECT_EQ(fromZero.bytes, Size);
    }
  }
}

// With room above the reserve for a 6 MiB file but not for a 12 MiB one: the first comes in
// ranges, the second fails at once with a full disk, before any range is asked for and without
// taking the room.
TEST_F(RangedDownloadTest, AFileLargerThanTheRoomAboveTheReserveFailsBeforeAnyRange) {
  test::SmallDisk disk("16m");
  if (!disk.mounted()) GTEST_SKIP() << "mounting a small file system needs root";
  sys::setDiskReserve({4 * MiB, 100});
  const std::string fits = serve("fits.flv", 6 * MiB, 12);
  serve("large.flv", 12 * MiB, 13);
  const auto nginx = startNginx();
  DownloadJob& job = prepareJob(nginx->url("/fits.flv"));
  job.downloadPath = disk / "fits.flv";
  EXPECT_EQ(HttpDownloadThread(Slot), 0);
  EXPECT_TRUE(test::readFile(disk / "fits.flv") == fits) << "the file is not the server's";
  const size_t fitsRequests = served().size();
  EXPECT_GT(fitsRequests, 1U) << "in ranges";

  prepareJob(nginx->url("/large.flv"));
  job.downloadPath = disk / "large.flv";
  EXPECT_EQ(HttpDownloadThread(Slot), 1);
  EXPECT_EQ(job.currentState(), JobState::HttpFailed);
  EXPECT_EQ(job.diskFull, 1);
  EXPECT_EQ(job.failureKind, FailureKind::DiskFull);
  EXPECT_EQ(job.retryCount, 0);
  const std::vector<Served> requests = served(fitsRequests + 1);
  ASSERT_EQ(requests.size(), fitsRequests + 1) << "only the first request of the large file";
  EXPECT_TRUE(requests.back().plain());
  EXPECT_GE(fs::space(disk / "").free, 10 * MiB - 256 * 1024) << "the failed download took no room";
}

}  // namespace
}  // namespace quillix
