#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "engine/folders.h"
#include "engine/job_naming.h"
#include "engine/job_table.h"
#include "engine/stream_download_thread.h"
#include "platform/sys/disk_reserve.h"
#include "platform/sys/time_service.h"
#include "tests/engine/stream_support.h"
#include "tests/peers/delay_proxy.h"
#include "tests/peers/http_peers.h"
#include "tests/support/small_disk.h"

namespace quillix {
namespace {

namespace fs = std::filesystem;

// The stream worker run on the test's thread over JobTable[0], with the product's pauses sped up.
class StreamJobTest : public ::testing::Test {
 protected:
  void SetUp() override {
    clearTables();
    ProgramFolder = program_.withSlash();
    VideoFolder = ProgramFolder + "video/";
    fs::create_directories(VideoFolder);
    sys::setTimeSpeedUp(50);
  }
  void TearDown() override {
    sys::setTimeSpeedUp(1);
    sys::setDiskReserve(sys::ProductDiskReserve);
  }

  JobState runJob(const std::string& url, std::vector<HeaderField> headers = {}, StreamKind kind = StreamKind::Hls) {
    DownloadJob& job = JobTable[0];
    const size_t pathStart = url.find('/', url.find("//") + 2);
    job.host = url.substr(0, pathStart);
    job.path = url.substr(pathStart);
    job.pageHeaders = std::move(headers);
    job.stream = kind;
    job.downloadPath = claimPartsFolder(video_ + "/QX0.parts");
    return rerunJob();
  }

  // What a double click on the failed row and the dispatcher do next.
  JobState rerunJob() {
    JobTable[0].doneParts = 0;
    JobTable[0].handOver(JobState::StreamDownloading);
    StreamDownloadThread(0);
    return JobTable[0].currentState();
  }

  std::vector<std::string> videoFolder() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(video_)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

  const test::StreamFixtures& fixtures_ = test::StreamFixtures::get();
  const test::Packets source_ = test::countPackets(fixtures_ / "source.mp4");
  test::TempFolder program_;
  test::TempFolder served_;
  std::string video_ = program_ / "video";  // where the jobs put their parts and joined files
};

// The fault server serves the TS stream with one segment's answers scripted.
std::string scenarioWithScriptedSegment(const test::StreamFixtures& fixtures, const std::string& script) {
  std::string json = "{";
  for (const auto& entry : fs::directory_iterator(fixtures / "hls-ts")) {
    const std::string name = entry.path().filename();
    const std::string responses = name == "index1.ts" ? script : "[{}]";
    json += "\"/" + name + "\": {\"file\": \"" + entry.path().string() + "\", \"responses\": " + responses + "},";
  }
  json.back() = '}';
  return json;
}

TEST_F(StreamJobTest, SegmentsThatFailForAWhileAreFetchedAgainUntilTheFileIsWhole) {
  struct Case {
    const char* fault;
    const char* script;
    size_t requests;
  };
  const Case cases[] = {
      {"404 five times", R"([{"status": 404}, {"status": 404}, {"status": 404}, {"status": 404}, {"status": 404}, {}])",
       6},
      {"connection cut inside the segment", R"([{"drop_after": 20000, "end": "reset"}, {}])", 2},
      {"body shorter than announced", R"([{"short_by": 5000}, {}])", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    peers::FaultHttpServer server(scenarioWithScriptedSegment(fixtures_, c.script));
    ASSERT_TRUE(server.running());
    ASSERT_EQ(runJob(server.url("/index.m3u8")), JobState::ConvertQueued);
    EXPECT_EQ(test::countPackets(JobTable[0].downloadPath), source_);
    EXPECT_EQ(JobTable[0].downloadPath, program_ / "video/QX0.ts");
    size_t segmentRequests = 0;
    for (const peers::LoggedRequest& request : server.requests()) {
      segmentRequests += request.requestLine.starts_with("GET /index1.ts ") ? 1 : 0;
    }
    EXPECT_EQ(segmentRequests, c.requests);
    fs::remove(JobTable[0].downloadPath);
  }
}

TEST_F(StreamJobTest, AServerThatIgnoresRangesStillGivesEachPieceItsOwnBytes) {
  const std::string folder = fixtures_ / "hls-byterange";
  peers::FaultHttpServer server(R"({"/index.m3u8": {"file": ")" + folder + R"(/index.m3u8", "responses": [{}]},
      "/index.ts": {"file": ")" +
                                folder + R"(/index.ts", "responses": [{"range": "ignore"}]}})");
  ASSERT_EQ(runJob(server.url("/index.m3u8")), JobState::ConvertQueued);
  EXPECT_EQ(test::countPackets(JobTable[0].downloadPath), source_);
}

// A live playlist of the TS stream's segments that names no end, reloaded every `target` seconds.
std::string livePlaylist(int target) {
  std::string text = "#EXTM3U\n#EXT-X-TARGETDURATION:" + std::to_string(target) + "\n#EXT-X-MEDIA-SEQUENCE:0\n";
  for (int i = 0; i < 3; ++i) text += "#EXTINF:2,\nindex" + std::to_string(i) + ".ts\n";
  return text;
}

TEST_F(StreamJobTest, ALiveRecordingEndsWhenItsPlaylistStandsStillOrThePersonStopsIt) {
  fixtures_.copyStream("hls-ts", served_ / "s");
  test::writeFile(served_ / "s/still.m3u8", livePlaylist(2));
  test::writeFile(served_ / "s/long.m3u8", livePlaylist(1000));
  peers::NginxServer nginx(served_.path());
  // Three unchanged target durations: 6 s of the product's time.
  EXPECT_EQ(runJob(nginx.url("/s/still.m3u8")), JobState::ConvertQueued);
  EXPECT_EQ(test::countPackets(JobTable[0].downloadPath), source_);
  fs::remove(JobTable[0].downloadPath);

  // Without the person, this one would go on for three thousand seconds.
  std::thread person([] {
    while (JobTable[0].currentState() != JobState::StreamRecording || JobTable[0].doneParts < 3) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    JobTable[0].stopRequested = 1;
  });
  EXPECT_EQ(runJob(nginx.url("/s/long.m3u8")), JobState::ConvertQueued);
  person.join();
  EXPECT_EQ(test::countPackets(JobTable[0].downloadPath), source_);
  EXPECT_EQ(JobTable[0].totalParts, 3);
}

TEST_F(StreamJobTest, ASegmentThatNeverComesFailsTheJobAndTheRestartKeepsWhatArrived) {
  fixtures_.copyStream("hls-ts", served_ / "s");
  fs::rename(served_ / "s/index1.ts", served_ / "index1.ts");
  peers::NginxServer nginx(served_.path());
  EXPECT_EQ(runJob(nginx.url("/s/index.m3u8")), JobState::StreamFailed);
  // Nothing is joined with a gap; the segments that came stay for the restart.
  EXPECT_EQ(videoFolder(), std::vector<std::string>{"QX0.parts"});
  EXPECT_EQ(JobTable[0].doneParts, 2);
  EXPECT_EQ(JobTable[0].totalParts, 3);

  // The server is mended, and the segments the job has are gone from it: they must come from the disk.
  fs::rename(served_ / "index1.ts", served_ / "s/index1.ts");
  fs::remove(served_ / "s/index0.ts");
  fs::remove(served_ / "s/index2.ts");
  ASSERT_EQ(rerunJob(), JobState::ConvertQueued);
  EXPECT_EQ(test::countPackets(JobTable[0].downloadPath), source_);
  EXPECT_EQ(videoFolder(), std::vector<std::string>{"QX0.ts"});
}

// An encrypted segment that comes whole over HTTP but does not decrypt is decrypted as it arrives,
// so its first blocks are on the disk before its end shows the fault: it is asked for again like
// any failed segment, then fails the job without leaving a part that looks whole, and the restart
// after the server is mended finishes the stream.
TEST_F(StreamJobTest, AnEncryptedSegmentThatDoesNotDecryptLeavesNoPartAndTheRestartFinishesTheStream) {
  const struct {
    const char* fault;
    std::function<void(std::string&)> spoil;
  } cases[] = {
      // CBC: the last byte of the block before the last flips the length of the padding.
      {"padding changed on the way", [](std::string& body) { body[body.size() - 17] ^= 0x55; }},
      {"cut inside a block", [](std::string& body) { body.resize(body.size() - 5); }},
  };
  fixtures_.copyStream("hls-aes-iv", served_ / "s");
  const std::string segment = test::readFile(served_ / "s/index1.ts");
  peers::NginxServer nginx(served_.path());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    std::string spoilt = segment;
    c.spoil(spoilt);
    test::writeFile(served_ / "s/index1.ts", spoilt);
    EXPECT_EQ(runJob(nginx.url("/s/index.m3u8")), JobState::StreamFailed);
    EXPECT_EQ(videoFolder(), std::vector<std::string>{"QX0.parts"});
    std::vector<std::string> parts;
    for (const auto& entry : fs::directory_iterator(JobTable[0].downloadPath)) parts.push_back(entry.path().filename());
    EXPECT_EQ(parts.size(), 2u);
    EXPECT_TRUE(std::all_of(parts.begin(), parts.end(), [](const std::string& name) { return name.ends_with(".seg"); }))
        << "the segment that does not decrypt leaves nothing";
    EXPECT_EQ(JobTable[0].doneParts, 2);

    test::writeFile(served_ / "s/index1.ts", segment);
    ASSERT_EQ(rerunJob(), JobState::ConvertQueued);
    EXPECT_EQ(test::countPackets(JobTable[0].downloadPath), source_);
    fs::remove(JobTable[0].downloadPath);
  }
}

// The TS stream's three segments, `rounds` times over: a stream as long as a test needs.
std::string repeatedPlaylist(int rounds) {
  std::string text = "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXT-X-PLAYLIST-TYPE:VOD\n";
  for (int r = 0; r < rounds; ++r) {
    for (int i = 0; i < 3; ++i) text += "#EXTINF:2,\nindex" + std::to_string(i) + ".ts\n";
  }
  return text + "#EXT-X-ENDLIST\n";
}

// A disk of 8 MiB with a reserve of 6 MiB: an earlier stream fits, then a longer one stops at the
// reserve at once and says so, while its segments come or while they are joined. The earlier file
// is whole, nothing is joined, and the segments that came stay for the restart, which finishes the
// stream once there is room.
TEST_F(StreamJobTest, AStreamStopsAtTheDiskReserveAndItsRestartFinishesItOnceThereIsRoom) {
  struct Case {
    const char* stop;
    uint64_t percentOfRoom;  // the stream's length; its parts and the joined file take it twice
    bool allPartsCame;
  };
  const Case cases[] = {{"while the segments come", 150, false}, {"while they are joined", 60, true}};
  fixtures_.copyStream("hls-ts", served_ / "s");
  std::string round;
  for (int i = 0; i < 3; ++i) round += test::readFile(served_ / ("s/index" + std::to_string(i) + ".ts"));
  peers::NginxServer nginx(served_.path());
  constexpr uint64_t Reserve = 6 * 1024 * 1024;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stop);
    test::SmallDisk disk("8m");
    if (!disk.mounted()) GTEST_SKIP() << "mounting a small file system needs root";
    video_ = disk / "video";
    VideoFolder = video_ + "/";
    fs::create_directory(video_);
    sys::setDiskReserve({Reserve, 100});
    ASSERT_EQ(runJob(nginx.url("/s/index.m3u8")), JobState::ConvertQueued);
    ASSERT_EQ(JobTable[0].downloadPath, video_ + "/QX0.ts");

    const uint64_t room = fs::space(video_).available - Reserve;
    const int rounds = static_cast<int>(room * c.percentOfRoom / 100 / round.size()) + 1;
    test::writeFile(served_ / "s/long.m3u8", repeatedPlaylist(rounds));
    EXPECT_EQ(runJob(nginx.url("/s/long.m3u8")), JobState::StreamFailed);
    EXPECT_EQ(JobTable[0].diskFull, 1);
    EXPECT_GE(fs::space(video_).available, Reserve);
    EXPECT_EQ(videoFolder(), (std::vector<std::string>{"QX0.parts", "QX0.ts"}));
    EXPECT_EQ(test::readFile(video_ + "/QX0.ts"), round) << "the earlier job's file is whole";
    std::vector<std::string> parts;
    for (const auto& entry : fs::directory_iterator(JobTable[0].downloadPath)) parts.push_back(entry.path().filename());
    EXPECT_TRUE(std::all_of(parts.begin(), parts.end(), [](const std::string& name) { return name.ends_with(".seg"); }))
        << "no piece that was cut off stays";
    EXPECT_EQ(static_cast<int32_t>(parts.size()), JobTable[0].doneParts);
    EXPECT_GT(JobTable[0].doneParts, 0);
    EXPECT_EQ(JobTable[0].doneParts == JobTable[0].totalParts, c.allPartsCame);

    sys::setDiskReserve({512 * 1024, 100});
    ASSERT_EQ(rerunJob(), JobState::ConvertQueued);
    EXPECT_EQ(JobTable[0].diskFull, 0);
    EXPECT_EQ(JobTable[0].downloadPath, video_ + "/QX0 (2).ts");
    std::string whole;
    for (int r = 0; r < rounds; ++r) whole += round;
    EXPECT_EQ(test::readFile(JobTable[0].downloadPath), whole);
  }
}

TEST_F(StreamJobTest, AFarServerStillGivesTheWholeStream) {
  peers::NginxServer nginx(fixtures_.root());
  peers::DelayProxy proxy(nginx.port(), 200);
  ASSERT_TRUE(proxy.running());
  const std::string url = "http://127.0.0.1:" + std::to_string(proxy.port()) + "/hls-master/master.m3u8";
  ASSERT_EQ(runJob(url), JobState::ConvertQueued);
  EXPECT_EQ(test::countPackets(JobTable[0].downloadPath), source_);
}

TEST_F(StreamJobTest, APageThatGuardsItsStreamGetsTheHeadersThePlayerSent) {
  fixtures_.copyStream("hls-aes-iv", served_ / "guarded");
  // Playlist, key and segments alike are refused without the page's Referer and Cookie.
  peers::NginxServer nginx(served_.path(), R"(
    location /guarded/ {
      if ($http_referer != "http://page.example/watch") { return 403; }
      if ($http_cookie !~ "session=42") { return 403; }
    }
)");
  const std::vector<HeaderField> headers = {{"Referer", "http://page.example/watch"},
                                            {"User-Agent", "Mozilla/5.0 (X11; Linux x86_64)"},
                                            {"Cookie", "theme=dark; session=42"}};
  ASSERT_EQ(runJob(nginx.url("/guarded/index.m3u8"), headers), JobState::ConvertQueued);
  EXPECT_EQ(test::countPackets(JobTable[0].downloadPath), source_);
  fs::remove(JobTable[0].downloadPath);

  EXPECT_EQ(runJob(nginx.url("/guarded/index.m3u8"), {headers[0]}), JobState::StreamFailed);
  EXPECT_EQ(runJob(nginx.url("/guarded/index.m3u8"), {{"Referer", "http://page.example/watch\r\nCookie: session=42"}}),
            JobState::StreamFailed);
}

TEST_F(StreamJobTest, AProtectedStreamIsRefusedWithNothingWritten) {
  test::writeFile(served_ / "drm.m3u8",
                  "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXT-X-KEY:METHOD=SAMPLE-AES,URI=\"skd://key\"\n"
                  "#EXTINF:2,\nseg0.ts\n#EXT-X-ENDLIST\n");
  peers::NginxServer nginx(served_.path());
  EXPECT_EQ(runJob(nginx.url("/drm.m3u8")), JobState::StreamProtected);
  EXPECT_TRUE(videoFolder().empty());
  EXPECT_EQ(JobTable[0].doneParts, 0);
}

TEST_F(StreamJobTest, HostilePlaylistsEndTheJobInsteadOfRunningAway) {
  std::string million = "#EXTM3U\n#EXT-X-TARGETDURATION:2\n";
  for (int i = 0; i < 1'000'000; ++i) million += "#EXTINF:2,\ns.ts\n";
  const std::vector<std::pair<std::string, std::string>> playlists = {
      {"million.m3u8", million + "#EXT-X-ENDLIST\n"},
      {"self.m3u8", "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1000\nself.m3u8\n"},
      {"past-end.m3u8",
       "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:2,\n#EXT-X-BYTERANGE:1000@900000000\nhls-ts/index0.ts\n"
       "#EXT-X-ENDLIST\n"},
      {"long-line.m3u8",
       "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:2,\n" + std::string(10'000'000, 'a') + ".ts\n#EXT-X-ENDLIST\n"},
      {"to-file.m3u8", "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:2,\nto-file.ts\n#EXT-X-ENDLIST\n"},
  };
  fixtures_.copyStream("hls-ts", served_ / "hls-ts");
  for (const auto& [name, text] : playlists) test::writeFile(served_ / name, text);
  // A redirect may lead only to http or https, never to a file of the machine.
  peers::NginxServer nginx(served_.path(), "    location = /to-file.ts { return 302 \"file:///etc/passwd\"; }\n");
  for (const auto& [name, text] : playlists) {
    SCOPED_TRACE(name);
    EXPECT_EQ(runJob(nginx.url("/" + name)), JobState::StreamFailed);
    EXPECT_EQ(JobTable[0].doneParts, 0);
    fs::remove_all(JobTable[0].downloadPath);
  }
  EXPECT_TRUE(videoFolder().empty());
}

}  // namespace
}  // namespace quillix
