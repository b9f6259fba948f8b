// Subtitles of streams and pages through the download threads, against nginx serving streams that
// ffmpeg makes at test time.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/folders.h"
#include "engine/http_download_thread.h"
#include "engine/job_naming.h"
#include "engine/job_table.h"
#include "engine/stream_download_thread.h"
#include "platform/sys/processes.h"
#include "platform/sys/time_service.h"
#include "subtitles/webvtt.h"
#include "tests/engine/stream_support.h"
#include "tests/peers/http_peers.h"
#include "tests/support/files.h"
#include "tests/support/media.h"

namespace quillix {
namespace {

namespace fs = std::filesystem;
using test::readFile;
using test::writeFile;

void runFfmpeg(std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), {"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-y"});
  ASSERT_EQ(sys::runProcess(arguments), 0) << "ffmpeg could not make a fixture";
}

// The first presentation time of a transport stream segment in 90 kHz ticks, as ffprobe finds it.
int64_t startTicks(const std::string& segment) {
  const std::string seconds = test::ffprobeOutput({"-show_entries", "format=start_time", "-of", "csv=p=0"}, segment);
  return std::llround(std::stod(seconds) * 90000);
}

std::string vttTime(int64_t ms) {
  char text[32];
  std::snprintf(text, sizeof text, "00:%02lld:%02lld.%03lld", static_cast<long long>(ms / 60000),
                static_cast<long long>(ms / 1000 % 60), static_cast<long long>(ms % 1000));
  return text;
}

// One WebVTT segment of an HLS subtitle playlist: one cue, its times local to the map, which says
// that local 0 is MPEG-TS time `mapTicks`.
std::string vttSegment(int64_t mapTicks, int64_t startMs, const std::string& text) {
  return "WEBVTT\nX-TIMESTAMP-MAP=MPEGTS:" + std::to_string(mapTicks) + ",LOCAL:00:00:00.000\n\n" + vttTime(startMs) +
         " --> " + vttTime(startMs + 400) + "\n" + text + "\n";
}

std::string mediaPlaylist(const std::vector<std::string>& segments, bool live) {
  std::string text = "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXT-X-MEDIA-SEQUENCE:0\n";
  if (!live) text += "#EXT-X-PLAYLIST-TYPE:VOD\n";
  for (size_t i = 0; i < segments.size(); ++i) {
    if (i == 2) text += "#EXT-X-DISCONTINUITY\n";
    text += "#EXTINF:2.000,\n" + segments[i] + "\n";
  }
  return live ? text : text + "#EXT-X-ENDLIST\n";
}

// A cue as the tests compare it: where it starts in the finished file and what it says.
struct PlacedCue {
  int64_t startMs;
  std::string text;
};

// An HLS master of a video in two discontinuity domains, its picture starting at MPEG-TS times
// far from 0 (about 11.4 s and 101.4 s), with English and forced French subtitles in WebVTT
// segments whose X-TIMESTAMP-MAP puts local 0 at the domain's first picture in the first domain
// and one second after it in the second.
class HlsSubtitleStream {
 public:
  explicit HlsSubtitleStream(const std::string& folder, bool live = false) : folder_(folder) {
    const std::string source = folder + "/source.mp4";
    runFfmpeg({"-f",      "lavfi",     "-i",   "testsrc2=size=160x90:rate=25",
               "-f",      "lavfi",     "-i",   "sine=duration=4",
               "-t",      "4",         "-c:v", "libx264",
               "-preset", "ultrafast", "-g",   "50",
               "-bf",     "0",         "-c:a", "aac",
               source});
    for (const auto& [name, offset] : {std::pair{"a", "10"}, std::pair{"b", "100"}}) {
      runFfmpeg({"-i", source, "-c", "copy", "-f", "hls", "-hls_time", "2", "-hls_playlist_type", "vod",
                 "-output_ts_offset", offset, "-hls_segment_filename", folder + "/" + name + "%d.ts",
                 folder + "/" + name + ".m3u8"});
    }
    const int64_t domain0 = startTicks(folder + "/a0.ts");
    const int64_t domain1 = startTicks(folder + "/b0.ts");
    writeFile(folder + "/video.m3u8", mediaPlaylist({"a0.ts", "a1.ts", "b0.ts", "b1.ts"}, live));
    const std::vector<int64_t> maps = {domain0, domain0, domain1 + 90000, domain1 + 90000};
    for (const std::string language : {"en", "fr"}) {
      std::vector<std::string> names;
      for (size_t i = 0; i < 4; ++i) {
        names.push_back(language + std::to_string(i) + ".vtt");
        writeFile(folder + "/" + names.back(),
                  vttSegment(maps[i], LocalStartsMs[i], language + " " + std::to_string(i)));
      }
      writeFile(folder + "/" + language + ".m3u8", mediaPlaylist(names, live));
    }
    writeFile(folder + "/master.m3u8",
              "#EXTM3U\n"
              "#EXT-X-MEDIA:TYPE=SUBTITLES,GROUP-ID=\"subs\",NAME=\"English\",LANGUAGE=\"en\",DEFAULT=YES,"
              "AUTOSELECT=YES,URI=\"en.m3u8\"\n"
              "#EXT-X-MEDIA:TYPE=SUBTITLES,GROUP-ID=\"subs\",NAME=\"Francais force\",LANGUAGE=\"fr\",FORCED=YES,"
              "URI=\"fr.m3u8\"\n"
              "#EXT-X-STREAM-INF:BANDWIDTH=300000,RESOLUTION=160x90,CODECS=\"avc1.64000c,mp4a.40.2\","
              "SUBTITLES=\"subs\"\nvideo.m3u8\n");
  }

  // Where each language's cues belong in the finished file: the second domain begins at 4 s, and
  // its map moves its cues one second later still.
  static std::vector<PlacedCue> expected(const std::string& language) {
    const int64_t domainStarts[] = {0, 0, 5000, 5000};
    std::vector<PlacedCue> cues;
    for (size_t i = 0; i < 4; ++i) {
      cues.push_back({domainStarts[i] + LocalStartsMs[i], language + " " + std::to_string(i)});
    }
    return cues;
  }

 private:
  static constexpr int64_t LocalStartsMs[] = {500, 2500, 500, 1500};
  std::string folder_;
};

std::vector<PlacedCue> cuesIn(const std::string& vttPath) {
  const std::optional<subtitles::WebVttFile> file = subtitles::readWebVtt(readFile(vttPath));
  std::vector<PlacedCue> cues;
  if (!file) return cues;
  for (const subtitles::Cue& cue : file->cues) cues.push_back({cue.startMs, cue.text});
  return cues;
}

void expectPlacedWithin(const std::vector<PlacedCue>& actual, const std::vector<PlacedCue>& expected, int64_t ms) {
  ASSERT_EQ(actual.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(actual[i].text, expected[i].text);
    EXPECT_NEAR(static_cast<double>(actual[i].startMs), static_cast<double>(expected[i].startMs),
                static_cast<double>(ms))
        << expected[i].text;
  }
}

// The requests nginx answered, one "GET /path HTTP/1.1|...|status|bytes" line each.
std::vector<std::string> loggedRequests(const std::string& log) {
  std::vector<std::string> lines;
  std::istringstream in(readFile(log));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

bool requested(const std::vector<std::string>& log, const std::string& prefix) {
  return std::any_of(log.begin(), log.end(), [&prefix](const std::string& line) { return line.starts_with(prefix); });
}

class StreamSubtitlesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    clearTables();
    ProgramFolder = program_.withSlash();
    VideoFolder = ProgramFolder + "video/";
    fs::create_directories(VideoFolder);
    sys::setTimeSpeedUp(50);
  }
  void TearDown() override { sys::setTimeSpeedUp(1); }

  std::string logLine() const { return "    access_log " + (served_ / "access.log") + " ranges;\n"; }

  JobState runStreamJob(const std::string& url, const std::string& choice, StreamKind kind = StreamKind::Hls) {
    DownloadJob& job = JobTable[0];
    const size_t pathStart = url.find('/', url.find("//") + 2);
    job.host = url.substr(0, pathStart);
    job.path = url.substr(pathStart);
    job.stream = kind;
    job.subtitles = *parseSubtitleChoice(choice);
    job.subtitleFiles.clear();
    job.downloadPath = claimPartsFolder(VideoFolder + "QX0.parts");
    job.handOver(JobState::StreamDownloading);
    StreamDownloadThread(0);
    return job.currentState();
  }

  void clearVideoFolder() {
    fs::remove_all(VideoFolder);
    fs::create_directories(VideoFolder);
    fs::remove(served_ / "access.log");
  }

  test::TempFolder program_;
  test::TempFolder served_;
};

// Only the chosen languages are fetched and kept, each cue placed on the finished file's timeline
// across the discontinuity; a language whose pieces fail is left out and the video goes on, and a
// live recording keeps its subtitles as a download does.
TEST_F(StreamSubtitlesTest, AStreamKeepsTheChosenLanguagesWithTheirCuesPlacedOnTheVideo) {
  struct Case {
    const char* what;
    const char* choice;
    bool live;
    bool frenchPieceMissing;
    std::vector<std::string> kept;
  };
  const Case cases[] = {
      {"English chosen", "en", false, false, {"en"}},
      {"all", "all", false, false, {"en", "fr"}},
      {"none", "none", false, false, {}},
      {"a French piece that never comes", "all", false, true, {"en"}},
      {"all, recorded live", "all", true, false, {"en", "fr"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(served_.path());
    fs::create_directories(served_.path());
    const HlsSubtitleStream stream(served_.path().string(), c.live);
    if (c.frenchPieceMissing) fs::remove(served_ / "fr1.vtt");
    clearVideoFolder();
    peers::NginxServer nginx(served_.path(), logLine());
    ASSERT_EQ(runStreamJob(nginx.url("/master.m3u8"), c.choice), JobState::ConvertQueued);
    const DownloadJob& job = JobTable[0];
    EXPECT_EQ(test::countPackets(job.downloadPath).video, 2 * test::countPackets(served_ / "source.mp4").video)
        << "the video is whole";
    EXPECT_FALSE(job.programWritten) << "a single joined track is the stream's own";

    std::vector<std::string> kept;
    for (const SubtitleFile& file : job.subtitleFiles) {
      kept.push_back(file.language);
      EXPECT_EQ(fs::path(file.path).parent_path(), fs::path(VideoFolder).parent_path());
      EXPECT_EQ(file.forced, file.language == "fr");
      EXPECT_EQ(file.isDefault, file.language == "en");
      EXPECT_EQ(file.name, file.language == "en" ? "English" : "Francais force");
      expectPlacedWithin(cuesIn(file.path), HlsSubtitleStream::expected(file.language), 10);
    }
    EXPECT_EQ(kept, c.kept);
    const std::vector<std::string> log = loggedRequests(served_ / "access.log");
    EXPECT_EQ(requested(log, "GET /en"), c.choice != std::string("none"));
    EXPECT_EQ(requested(log, "GET /fr"), c.choice == std::string("all"));
  }
}

// A DASH manifest of the fixtures' video and audio with a WebVTT adaptation set of one whole file,
// its Period starting at 10 s: the cues keep their times on the finished file's timeline, and the
// merge of video and audio is a file the program wrote.
TEST_F(StreamSubtitlesTest, ADashTextAdaptationSetBecomesASubtitleFile) {
  const test::StreamFixtures& fixtures = test::StreamFixtures::get();
  fixtures.copyStream("dash-timeline", served_ / "d");
  std::string manifest = readFile(served_ / "d/manifest.mpd");
  const size_t periodStart = manifest.find("start=\"PT0.0S\"");
  ASSERT_NE(periodStart, std::string::npos);
  manifest.replace(periodStart, 14, "start=\"PT10S\"");
  const size_t periodEnd = manifest.find("</Period>");
  ASSERT_NE(periodEnd, std::string::npos);
  manifest.insert(periodEnd,
                  "<AdaptationSet contentType=\"text\" mimeType=\"text/vtt\" lang=\"de\">"
                  "<Representation id=\"de\" bandwidth=\"256\"><BaseURL>de.vtt</BaseURL></Representation>"
                  "</AdaptationSet>\n");
  writeFile(served_ / "d/manifest.mpd", manifest);
  writeFile(served_ / "d/de.vtt",
            "WEBVTT\n\n00:00:01.000 --> 00:00:02.000\nerste\n\n"
            "00:00:04.250 --> 00:00:05.000\nzweite\n");
  peers::NginxServer nginx(served_.path());
  ASSERT_EQ(runStreamJob(nginx.url("/d/manifest.mpd"), "de", StreamKind::Dash), JobState::ConvertQueued);
  const DownloadJob& job = JobTable[0];
  EXPECT_TRUE(job.programWritten);
  ASSERT_EQ(job.subtitleFiles.size(), 1u);
  EXPECT_EQ(job.subtitleFiles[0].language, "de");
  expectPlacedWithin(cuesIn(job.subtitleFiles[0].path), {{1000, "erste"}, {4250, "zweite"}}, 10);
}

// A page's subtitle file joins an HTTP file job with the page's headers; one the job does not keep
// is not fetched, and one that cannot be had is left out.
TEST_F(StreamSubtitlesTest, APagesSubtitleFilesJoinItsVideo) {
  writeFile(served_ / "clip.mp4", readFile(test::mediaFile(test::Media::Mp4)));
  fs::create_directories(served_ / "guarded");
  writeFile(served_ / "guarded/de.vtt", "WEBVTT\n\n00:00:00.200 --> 00:00:00.800\nHallo\n");
  writeFile(served_ / "en.vtt", "WEBVTT\n\n00:00:00.200 --> 00:00:00.800\nHello\n");
  peers::NginxServer nginx(served_.path(), logLine() +
                                               "    location /guarded/ {\n"
                                               "      if ($http_cookie !~ \"session=42\") { return 403; }\n"
                                               "    }\n");
  DownloadJob& job = JobTable[5];
  const std::string url = nginx.url("/clip.mp4");
  job.host = url.substr(0, url.find('/', 7));
  job.path = "/clip.mp4";
  job.fromBrowser = true;
  job.pageHeaders = {{"Cookie", "session=42"}};
  job.downloadPath = VideoFolder + "QX5.mp4";
  job.subtitles = *parseSubtitleChoice("de");
  job.pageTextTracks = {{nginx.url("/guarded/de.vtt"), "de", "Deutsch", true},
                        {nginx.url("/missing.vtt"), "de-AT", "", false},
                        {nginx.url("/en.vtt"), "en", "English", false}};
  job.handOver(JobState::Queued);
  EXPECT_EQ(HttpDownloadThread(5), 0);
  EXPECT_EQ(readFile(job.downloadPath), readFile(served_ / "clip.mp4"));
  ASSERT_EQ(job.subtitleFiles.size(), 1u);
  EXPECT_EQ(job.subtitleFiles[0], (SubtitleFile{VideoFolder + "QX5.0.vtt", "de", "Deutsch", false, true}));
  expectPlacedWithin(cuesIn(job.subtitleFiles[0].path), {{200, "Hallo"}}, 0);
  const std::vector<std::string> log = loggedRequests(served_ / "access.log");
  EXPECT_TRUE(requested(log, "GET /missing.vtt"));
  EXPECT_FALSE(requested(log, "GET /en.vtt"));
}

}  // namespace
}  // namespace quillix
