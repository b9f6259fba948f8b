// The reading of a stream's playlists against nginx: the subtitle renditions of the chosen variant
// are listed, and only those the job keeps are fetched, with the page's own headers. nginx answers
// only requests that carry the page's cookie, and logs each request it answers.
#include "stream/plan_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/peers/http_peers.h"
#include "tests/support/files.h"

namespace quillix::stream {
namespace {

using test::readFile;
using test::TempFolder;
using test::writeFile;

constexpr const char* kCookie = "Cookie: session=abc";

// English with a discontinuity, French forced, German whose playlist is missing, and a rendition
// that names the master again.
constexpr const char* kMaster = R"(#EXTM3U
#EXT-X-MEDIA:TYPE=SUBTITLES,GROUP-ID="subs",LANGUAGE="en",NAME="English",DEFAULT=YES,AUTOSELECT=YES,URI="subs/en.m3u8"
#EXT-X-MEDIA:TYPE=SUBTITLES,GROUP-ID="subs",LANGUAGE="fr",NAME="Francais",FORCED=YES,URI="subs/fr.m3u8"
#EXT-X-MEDIA:TYPE=SUBTITLES,GROUP-ID="subs",LANGUAGE="de",NAME="Deutsch",URI="subs/missing.m3u8"
#EXT-X-MEDIA:TYPE=SUBTITLES,GROUP-ID="subs",LANGUAGE="es",NAME="Espanol",URI="master.m3u8"
#EXT-X-STREAM-INF:BANDWIDTH=800000,RESOLUTION=640x360,SUBTITLES="subs"
video.m3u8
)";

constexpr const char* kVideo =
    "#EXTM3U\n#EXT-X-TARGETDURATION:4\n#EXTINF:4,\nv0.ts\n#EXT-X-DISCONTINUITY\n#EXTINF:4,\nv1.ts\n"
    "#EXT-X-ENDLIST\n";

constexpr const char* kEnglish =
    "#EXTM3U\n#EXT-X-TARGETDURATION:4\n#EXT-X-MEDIA-SEQUENCE:3\n#EXTINF:4.000,\nen0.vtt\n"
    "#EXT-X-DISCONTINUITY\n#EXTINF:2.500,\nen1.vtt\n#EXT-X-ENDLIST\n";

constexpr const char* kFrench = "#EXTM3U\n#EXT-X-TARGETDURATION:8\n#EXTINF:8,\nfr0.vtt\n#EXT-X-ENDLIST\n";

class PlanReaderTest : public testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directory(served_ / "subs");
    writeFile(served_ / "master.m3u8", kMaster);
    writeFile(served_ / "video.m3u8", kVideo);
    writeFile(served_ / "subs/en.m3u8", kEnglish);
    writeFile(served_ / "subs/fr.m3u8", kFrench);
  }

  // Only a request with the page's cookie is answered; every answer is logged.
  std::string serverLines() const {
    return "    access_log " + (logs_ / "access.log") + " " + peers::RangeLogFormat +
           ";\n    if ($http_cookie != \"session=abc\") { return 403; }\n";
  }

  // The paths asked for so far, in order. nginx logs a request once its answer is sent, so the
  // reader's last request may not be in the log yet when the reader has its answer; one more
  // request is logged after all those before it.
  std::vector<std::string> requested(SegmentFetcher& fetcher, const peers::NginxServer& server) const {
    fetcher.fetchText(
        server.url(kLast), 64, [] { return false; }, 0);
    for (int attempt = 0; attempt < 1000; ++attempt) {
      std::vector<std::string> paths;
      std::istringstream log(readFile(logs_ / "access.log"));
      for (std::string line; std::getline(log, line);) {
        const size_t path = line.find(' ') + 1;
        paths.push_back(line.substr(path, line.find(' ', path) - path));
      }
      if (!paths.empty() && paths.back() == kLast) {
        paths.pop_back();
        return paths;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ADD_FAILURE() << "nginx never logged the last request";
    return {};
  }

  static constexpr const char* kLast = "/last";

  TempFolder served_, logs_;
};

// Whatever the job keeps, the picture's plan is the same and every rendition is listed; only the
// playlists of the kept languages are fetched, and a missing one or one that is a master again
// leaves its language unread.
TEST_F(PlanReaderTest, ReadsTheSubtitlePlaylistsTheJobKeepsAndNoOthers) {
  const struct {
    const char* what;
    PlanReader::TextWanted wanted;
    std::set<std::string> read;
    std::set<std::string> fetched;
    long masterFetches;  // twice where the rendition that names it is kept
  } cases[] = {
      {"none kept, as an offer reads it", {}, {}, {}, 1},
      {"French kept", [](const TextTrack& track) { return track.language == "fr"; }, {"fr"}, {"/subs/fr.m3u8"}, 1},
      {"all kept",
       [](const TextTrack&) { return true; },
       {"en", "fr"},
       {"/subs/en.m3u8", "/subs/fr.m3u8", "/subs/missing.m3u8"},
       2},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(logs_ / "access.log");
    const peers::NginxServer server(served_.path().string(), serverLines());
    ASSERT_TRUE(server.running());
    const std::string master = server.url("/master.m3u8");
    SegmentFetcher fetcher({http::PageHeaders(master, {kCookie})});
    PlanReader reader(fetcher, Protocol::Hls, master, {}, c.wanted);
    const PlanReading reading = reader.read([] { return false; });
    const auto* plan = std::get_if<StreamPlan>(&reading);
    ASSERT_NE(plan, nullptr) << c.what;

    ASSERT_EQ(plan->tracks.size(), 1u) << c.what;
    ASSERT_EQ(plan->tracks[0].segments.size(), 2u) << c.what;
    EXPECT_EQ(plan->tracks[0].segments[1].url, server.url("/v1.ts")) << c.what;
    EXPECT_FALSE(plan->live) << c.what;
    ASSERT_EQ(plan->texts.size(), 4u) << c.what;
    std::set<std::string> read;
    for (const TextTrack& text : plan->texts) {
      if (text.read) read.insert(text.language);
      EXPECT_EQ(text.read, !text.segments.empty()) << c.what << " " << text.language;
    }
    EXPECT_EQ(read, c.read) << c.what;

    std::set<std::string> fetched;
    const std::vector<std::string> paths = requested(fetcher, server);
    for (const std::string& path : paths) {
      if (path.starts_with("/subs/")) fetched.insert(path);
    }
    EXPECT_EQ(fetched, c.fetched) << c.what;
    EXPECT_EQ(std::count(paths.begin(), paths.end(), "/master.m3u8"), c.masterFetches) << c.what;

    const std::vector<std::string> playlists = reader.playlistUrls();
    for (const char* path : {"/master.m3u8", "/video.m3u8", "/subs/en.m3u8", "/subs/fr.m3u8", "/subs/missing.m3u8"}) {
      EXPECT_EQ(std::count(playlists.begin(), playlists.end(), server.url(path)), 1) << c.what << " " << path;
    }
  }
}

TEST_F(PlanReaderTest, AReadSubtitlePlaylistKeepsItsSegmentsDurationsAndDiscontinuities) {
  const peers::NginxServer server(served_.path().string(), serverLines());
  ASSERT_TRUE(server.running());
  const std::string master = server.url("/master.m3u8");
  SegmentFetcher fetcher({http::PageHeaders(master, {kCookie})});
  PlanReader reader(fetcher, Protocol::Hls, master, {}, [](const TextTrack&) { return true; });
  const PlanReading reading = reader.read([] { return false; });
  ASSERT_TRUE(std::holds_alternative<StreamPlan>(reading));
  const TextTrack& english = std::get<StreamPlan>(reading).texts.at(0);
  EXPECT_EQ(english.language, "en");
  EXPECT_EQ(english.name, "English");
  EXPECT_TRUE(english.isDefault);
  EXPECT_EQ(english.form, TextForm::WebVtt);
  EXPECT_EQ(english.playlistUrl, server.url("/subs/en.m3u8"));
  ASSERT_EQ(english.segments.size(), 2u);
  EXPECT_EQ(english.segments[0].url, server.url("/subs/en0.vtt"));
  EXPECT_EQ(english.segments[0].sequence, 3u);
  EXPECT_DOUBLE_EQ(english.segments[1].seconds, 2.5);
  EXPECT_FALSE(english.segments[0].discontinuity);
  EXPECT_TRUE(english.segments[1].discontinuity);
  const TextTrack& french = std::get<StreamPlan>(reading).texts.at(1);
  EXPECT_TRUE(french.forced);
  EXPECT_EQ(french.segments.size(), 1u);
  // A missing subtitle playlist is asked for a few times only, not as often as a piece of the picture.
  const std::vector<std::string> paths = requested(fetcher, server);
  EXPECT_EQ(std::count(paths.begin(), paths.end(), "/subs/missing.m3u8"), 3);
}

// A live recording reads the kept subtitle playlists again at every reload, as it does the
// picture's, without the master.
TEST_F(PlanReaderTest, ALiveReloadReadsTheKeptSubtitlePlaylistsAgain) {
  writeFile(served_ / "video.m3u8", "#EXTM3U\n#EXT-X-TARGETDURATION:4\n#EXTINF:4,\nv0.ts\n");
  writeFile(served_ / "subs/en.m3u8", "#EXTM3U\n#EXT-X-TARGETDURATION:4\n#EXTINF:4,\nen0.vtt\n");
  const peers::NginxServer server(served_.path().string(), serverLines());
  ASSERT_TRUE(server.running());
  const std::string master = server.url("/master.m3u8");
  SegmentFetcher fetcher({http::PageHeaders(master, {kCookie})});
  PlanReader reader(fetcher, Protocol::Hls, master, {}, [](const TextTrack& track) { return track.language == "en"; });
  const PlanReading first = reader.read([] { return false; });
  ASSERT_TRUE(std::holds_alternative<StreamPlan>(first));
  EXPECT_TRUE(std::get<StreamPlan>(first).live);
  EXPECT_EQ(std::get<StreamPlan>(first).texts.at(0).segments.size(), 1u);

  writeFile(served_ / "subs/en.m3u8", "#EXTM3U\n#EXT-X-TARGETDURATION:4\n#EXTINF:4,\nen0.vtt\n#EXTINF:4,\nen1.vtt\n");
  const PlanReading second = reader.read([] { return false; });
  ASSERT_TRUE(std::holds_alternative<StreamPlan>(second));
  const TextTrack& english = std::get<StreamPlan>(second).texts.at(0);
  ASSERT_EQ(english.segments.size(), 2u);
  EXPECT_EQ(english.segments[1].url, server.url("/subs/en1.vtt"));
  const std::vector<std::string> paths = requested(fetcher, server);
  EXPECT_EQ(std::count(paths.begin(), paths.end(), "/master.m3u8"), 1);
  EXPECT_EQ(std::count(paths.begin(), paths.end(), "/subs/en.m3u8"), 2);
}

}  // namespace
}  // namespace quillix::stream
