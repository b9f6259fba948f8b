/*
 * Runs quillix-cli against nginx serving prepared stream fixtures, or segments that ffmpeg writes
 * live, and checks what downloads, merges and conversions leave on disk. Each test gives the
 * program its own temporary folder and compares the packet counts of the result with those of the
 * source. Fixed fixtures check that every kind of stream ends as one joined file. Live HLS and
 * DASH check that recording keeps every segment until the playlist ends or the manifest turns
 * static. Other cases check that headers, planted programs and playlist pieces are not misused.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/engine/stream_support.h"
#include "tests/peers/http_peers.h"
#include "tests/peers/namespace_nginx.h"
#include "tests/peers/private_network.h"
#include "tests/support/private_media.h"
#include "tests/tools/cli_fetch.h"
#include "tests/tools/run_output.h"

namespace quillix {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The files of a folder whose names end in `suffix`.
std::vector<std::string> filesEndingIn(const std::string& folder, const std::string& suffix) {
  std::vector<std::string> found;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path().string().ends_with(suffix)) found.push_back(entry.path().string());
  }
  // Directory order is unspecified; sorting keeps results and failure messages stable.
  std::sort(found.begin(), found.end());
  return found;
}

TEST(StreamFetch, EveryKindOfStreamBecomesOneFileWithAllTheSourcePacketsAndConverts) {
  const test::StreamFixtures& fixtures = test::StreamFixtures::get();
  // The loop below covers exactly these ten fixtures, so adding or removing one must change this
  // count.
  ASSERT_EQ(fixtures.streams().size(), 10u);
  // The source's video and audio packet counts are what every joined download must match exactly.
  const test::Packets best = test::countPackets(fixtures / "source.mp4");
  ASSERT_GT(best.video, 0);
  ASSERT_GT(best.audio, 0);
  peers::NginxServer nginx(fixtures.root());
  for (const auto& [name, path] : fixtures.streams()) {
    SCOPED_TRACE(name);
    test::TempFolder program;
    const std::string out = program / "out";
    fs::create_directories(out);
    // Format 8 converts to MP3, the quickest of the encoder's formats.
    const test::CliRun run = test::runFetch(program.path(), {nginx.url(path), "--format", "8", "--folder", out});
    EXPECT_EQ(run.status, 0) << run.output;
    // ", parts " shows the stream was fetched as segments rather than as a single file.
    EXPECT_NE(run.output.find(", parts "), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("state Converting\n"), std::string::npos) << run.output;
    // The joined download is kept beside its conversion under the job's slot name.
    const std::vector<std::string> joined = filesEndingIn(
        out, name.starts_with("hls-") && name != "hls-fmp4" && name != "hls-master" ? "QX0.ts" : "QX0.mp4");
    ASSERT_EQ(joined.size(), 1u) << run.output;
    EXPECT_EQ(test::countPackets(joined[0]), best);
    const std::vector<std::string> converted = filesEndingIn(out, ".mp3");
    ASSERT_EQ(converted.size(), 1u);
    EXPECT_GT(fs::file_size(converted[0]), 0u);
    // Nothing stays in the program's own video folder, because --folder sent everything to out.
    EXPECT_TRUE(fs::is_empty(program / "video"));
  }
}

TEST(StreamFetch, HeadersAreTakenOnOneLineOnlyAndNeverPrinted) {
  test::TempFolder program;
  // Each is refused as a usage error: no colon, an empty name, CR LF or a bare LF in the value,
  // and a missing value.
  test::expectUsageErrors(program.path(), {
                                              {"http://127.0.0.1/a.m3u8", "--header", "Referer"},
                                              {"http://127.0.0.1/a.m3u8", "--header", ": value"},
                                              {"http://127.0.0.1/a.m3u8", "--header", "Cookie: a=1\r\nX: y"},
                                              {"http://127.0.0.1/a.m3u8", "--header", "Cookie: a=1\nX: y"},
                                              {"http://127.0.0.1/a.m3u8", "--header"},
                                          });
  test::TempFolder served;
  // A SAMPLE-AES key makes the stream protected, so the run stops with status 1 after reading the
  // playlist with the header set.
  test::writeFile(served / "drm.m3u8", "#EXTM3U\n#EXT-X-KEY:METHOD=SAMPLE-AES,URI=\"skd://k\"\n#EXTINF:2,\ns.ts\n");
  peers::NginxServer nginx(served.path());
  const test::CliRun run =
      test::runFetch(program.path(), {nginx.url("/drm.m3u8"), "--header", "Cookie: session=secret-42"});
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(run.output.ends_with("state StreamProtected\n")) << run.output;
  // The cookie value must not appear anywhere in the output, even on failure.
  EXPECT_EQ(run.output.find("secret-42"), std::string::npos);
}

// Empty when no fixture has that name.
std::string pathOfStream(const std::string& name) {
  for (const auto& [stream, path] : test::StreamFixtures::get().streams()) {
    if (stream == name) return path;
  }
  return {};
}

std::vector<std::string> namesIn(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
  return names;
}

// A piece whose body is an HLS playlist naming a private file starts the joined track, and
// ffmpeg, taking the format from the content, would copy that file into the merge. The merge
// reads each track as its own container instead: the job fails, nothing of the file is anywhere
// and no merged file that looks finished is left, only the pieces for a restart.
TEST(StreamFetch, APieceThatIsAPlaylistFailsTheMergeWithoutReadingWhatItNames) {
  struct Case {
    const char* stream;
    const char* piece;
  };
  const Case cases[] = {
      {"hls-master", "stream_2_000.ts"},    // the first segment of an MPEG-TS audio track
      {"dash-number", "init-stream1.m4s"},  // the init segment of an fMP4 audio track
  };
  const test::StreamFixtures& fixtures = test::StreamFixtures::get();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stream);
    test::TempFolder served;
    test::TempFolder home;
    test::TempFolder program;
    // A copy, so the piece can be overwritten without touching the shared fixtures.
    fixtures.copyStream(c.stream, served / c.stream);
    const std::string privatePath = home / "private.mp4";
    const std::string secret = test::makePrivateMedia(test::PrivateMedia::AacMp4, privatePath);
    // The piece's body becomes a playlist naming the private file, which only a reader that
    // follows it would reach.
    test::writeFile(served / (std::string(c.stream) + "/" + c.piece), test::playlistNaming("file://" + privatePath));
    peers::NginxServer nginx(served.path());
    const test::CliRun run =
        test::runFetch(program.path(), {nginx.url(pathOfStream(c.stream)), "--no-conversion"}, {{"HOME", home / ""}});
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_TRUE(run.output.ends_with("state StreamFailed\n")) << run.output;
    // No file under the program's folder may hold any piece of the private file's content.
    EXPECT_THAT(test::filesHoldingPieceOf(program.path(), secret), ::testing::IsEmpty());
    // Only the pieces folder is left for a restart; no merged file is present.
    EXPECT_THAT(namesIn(program / "video"), ::testing::ElementsAre("QX0.parts"));
  }
}

// Another user may plant programs named ffmpeg and ffprobe in a shared folder where the person runs
// quillix-cli, and PATH may name the current folder (an empty entry, or "."). The merge of a
// stream's video and audio and its conversion still run the real ones.
TEST(StreamFetch, ProgramsPlantedInTheWorkingFolderNeverRun) {
  test::TempFolder program;
  const std::string marker = program / "planted-ran";
  for (const char* name : {"ffmpeg", "ffprobe"}) {
    // Each planted script appends its own path to the marker and fails, so a run of either one
    // leaves evidence.
    test::writeFile(program / name, "#!/bin/sh\necho \"$0\" >> '" + marker + "'\nexit 1\n");
    fs::permissions(program / name, fs::perms::owner_all);
  }
  fs::create_directories(program / "out");
  peers::NginxServer nginx(test::StreamFixtures::get().root());
  const test::CliRun run =
      test::runFetch(program.path(), {nginx.url(pathOfStream("hls-master")), "--format", "8", "--folder", "out"},
                     {{"PATH", std::string(":.:") + std::getenv("PATH")}});
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_TRUE(run.output.ends_with("state Done\noutput " + program / "out/0.0_video_0.mp3\n")) << run.output;
  EXPECT_FALSE(fs::exists(marker)) << test::readFile(marker);
  // The merged video and audio keep every packet of the source.
  EXPECT_EQ(test::countPackets(program / "out/QX0.mp4"),
            test::countPackets(test::StreamFixtures::get() / "source.mp4"));
}

// ffmpeg plays the part of a live encoder, writing one-second segments into a folder in real
// time and ending the playlist when it stops.
class LiveEncoder {
 public:
  // -re writes in real time for the given number of seconds; with 25 frames a second, -g 25 puts a
  // keyframe every second so each segment can be cut at one second; only three segments stay
  // listed, so a reader that falls behind loses some.
  explicit LiveEncoder(int seconds)
      : encoder_({{"ffmpeg",
                   "-nostdin",
                   "-loglevel",
                   "error",
                   "-re",
                   "-f",
                   "lavfi",
                   "-i",
                   "testsrc2=size=320x180:rate=25",
                   "-f",
                   "lavfi",
                   "-i",
                   "sine=frequency=440",
                   "-t",
                   std::to_string(seconds),
                   "-c:v",
                   "libx264",
                   "-preset",
                   "ultrafast",
                   "-g",
                   "25",
                   "-c:a",
                   "aac",
                   "-f",
                   "hls",
                   "-hls_time",
                   "1",
                   "-hls_list_size",
                   "3",
                   folder_ / "live.m3u8"},
                  {},
                  {},
                  false}) {}

  // Polls every 50 ms for up to 20 s until ffmpeg has written its first playlist.
  bool waitForPlaylist() {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!fs::exists(folder_ / "live.m3u8")) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(50ms);
    }
    return true;
  }
  std::string folder() const { return folder_.path().string(); }
  bool finish() { return encoder_.waitExit(60s) == 0; }
  // Every segment the encoder wrote, joined in order, as a recording that missed none would be.
  std::string everySegmentJoined() const {
    std::string joined;
    // Segments are numbered from live0.ts; both this loop and segmentCount stop at the first
    // missing number.
    for (int i = 0; i < segmentCount(); ++i) joined += test::readFile(folder_ / ("live" + std::to_string(i) + ".ts"));
    // Written to a file because countPackets takes a path.
    test::writeFile(folder_ / "all.ts", joined);
    return folder_ / "all.ts";
  }
  int segmentCount() const {
    int count = 0;
    while (fs::exists(folder_ / ("live" + std::to_string(count) + ".ts"))) ++count;
    return count;
  }

 private:
  test::TempFolder folder_;
  peers::ChildProcess encoder_;
};

TEST(StreamFetch, ALiveStreamIsRecordedWithEverySegmentOnceUntilItsPlaylistEnds) {
  // Twelve seconds of one-second segments; the check below asks for at least ten.
  LiveEncoder live(12);
  ASSERT_TRUE(live.waitForPlaylist());
  peers::NginxServer nginx(live.folder());
  test::TempFolder program;
  const std::string out = program / "out";
  fs::create_directories(out);
  const test::CliRun run =
      test::runFetch(program.path(), {nginx.url("/live.m3u8"), "--no-conversion", "--folder", out});
  // runFetch returns only once the program exits, which the ended playlist allows; then the
  // encoder must exit cleanly too.
  ASSERT_TRUE(live.finish());
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_NE(run.output.find("state StreamRecording\n"), std::string::npos) << run.output;
  const int segments = live.segmentCount();
  EXPECT_GE(segments, 10);
  // "parts N/N", with N the number of segments on disk, means no segment was skipped or fetched
  // twice.
  EXPECT_NE(run.output.find(", parts " + std::to_string(segments) + "/" + std::to_string(segments) + "\n"),
            std::string::npos)
      << run.output;
  EXPECT_EQ(test::countPackets(out + "/QX0.ts"), test::countPackets(live.everySegmentJoined()));
}

TEST(StreamFetch, ADynamicDashManifestIsRecordedUntilItTurnsStatic) {
  test::TempFolder served;
  // Four one-second segments stay listed and six on the disk: a recording that fell behind would
  // lose segments, one that read the manifest as a whole file would have only the last ones.
  peers::ChildProcess encoder({{"ffmpeg",
                                "-nostdin",
                                "-loglevel",
                                "error",
                                "-re",
                                "-f",
                                "lavfi",
                                "-i",
                                "testsrc2=size=320x180:rate=25",
                                "-f",
                                "lavfi",
                                "-i",
                                "sine",
                                "-t",
                                "12",
                                "-map",
                                "0:v",
                                "-map",
                                "1:a",
                                "-c:v",
                                "libx264",
                                "-preset",
                                "ultrafast",
                                "-g",
                                "25",
                                "-c:a",
                                "aac",
                                "-f",
                                "dash",
                                "-seg_duration",
                                "1",
                                "-window_size",
                                "4",
                                "-extra_window_size",
                                "2",
                                "-use_timeline",
                                "1",
                                "-use_template",
                                "1",
                                "-adaptation_sets",
                                "id=0,streams=v id=1,streams=a",
                                served / "live.mpd"},
                               {},
                               {},
                               false});
  // Unlike waitForPlaylist, this goes on after the 20 s deadline; a missing manifest then shows up
  // as a failed run.
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (!fs::exists(served / "live.mpd") && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(50ms);
  }
  peers::NginxServer nginx(served.path());
  test::TempFolder program;
  const std::string out = program / "out";
  fs::create_directories(out);
  const test::CliRun run = test::runFetch(program.path(), {nginx.url("/live.mpd"), "--no-conversion", "--folder", out});
  EXPECT_EQ(encoder.waitExit(30s), 0);
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_NE(run.output.find("state StreamRecording\n"), std::string::npos) << run.output;
  const test::Packets recorded = test::countPackets(out + "/QX0.mp4");
  // Twelve seconds at 25 frames a second gives exactly 300 video packets when nothing is lost or
  // repeated.
  EXPECT_EQ(recorded.video, 12 * 25);
  EXPECT_GT(recorded.audio, 0);
}

// A capture file with one frame: a player's GET for `path` from the server on the loopback port.
std::string captureOfRequest(const std::string& file, int port, const std::string& path) {
  const std::string request =
      "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nUser-Agent: player\r\n\r\n";
  // Writes the lowest `bytes` bytes of `value` in little-endian order.
  const auto little = [](uint32_t value, int bytes) {
    std::string out;
    for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
    return out;
  };
  const auto big16 = [](uint32_t value) {
    return std::string{static_cast<char>(value >> 8), static_cast<char>(value)};
  };
  // Ethernet header: both addresses zero, and type 0x0800 for IPv4.
  const std::string ethernet = std::string(12, '\0') + big16(0x0800);
  const std::string ip = "\x45" + std::string(1, '\0') + big16(40 + static_cast<uint32_t>(request.size())) +
                         std::string(4, '\0') + "\x40\x06" + std::string(2, '\0') + "\x7f\x00\x00\x01\x7f\x00\x00\x01";
  // TCP header from port 40000 to `port`: offset 5 words (20 bytes), flags PSH and ACK, checksum
  // zero.
  const std::string tcp = big16(40000) + big16(static_cast<uint32_t>(port)) + little(1, 4) + little(1, 4) + "\x50\x18" +
                          big16(65535) + std::string(4, '\0');
  const std::string frame = ethernet + ip + tcp + request;
  // pcap file header: magic number, version 2.4, snapshot length 65535 and link type 1 (Ethernet).
  const std::string header =
      little(0xa1b2c3d4, 4) + little(2, 2) + little(4, 2) + std::string(8, '\0') + little(65535, 4) + little(1, 4);
  const auto size = static_cast<uint32_t>(frame.size());
  // One record header, time 1 s, with captured and original length both the frame size.
  test::writeFile(file, header + little(1, 4) + little(0, 4) + little(size, 4) + little(size, 4) + frame);
  return file;
}

TEST(StreamFetch, SigtermDuringALiveRecordingLeavesAPlayableFile) {
  // quillix-cli run holds a lock per network namespace, so it runs in one of the test's own.
  const peers::PrivateNetwork space;
  ASSERT_TRUE(space.ready() && space.loopbackUp());
  LiveEncoder live(60);
  ASSERT_TRUE(live.waitForPlaylist());
  constexpr int Port = 28441;
  const peers::NamespaceNginx nginx(space, {Port, live.folder(), 0, "", 0});
  ASSERT_TRUE(nginx.running());
  test::TempFolder program;
  // Reading this capture, the program sees a player fetching the playlist and starts a job for it.
  const std::string capture = captureOfRequest(program / "player.pcap", Port, "/live.m3u8");
  peers::ChildProcess run(
      {space.inside({std::string(QUILLIX_BIN_DIR) + "/quillix-cli", "run", "--no-conversion", "--read", capture}),
       {},
       program.path().string(),
       false});
  test::RunOutput lines(run);
  const std::string url = "http://127.0.0.1:" + std::to_string(Port) + "/live.m3u8";
  ASSERT_TRUE(lines.waitForState(url, "StreamRecording", 30s)) << lines.transcript();
  // Records five more seconds before SIGTERM, then expects a clean exit within 10 s.
  std::this_thread::sleep_for(5s);
  kill(run.pid(), SIGTERM);
  EXPECT_EQ(run.waitExit(10s), 0);

  const std::string recorded = program / "video/QX0.ts";
  // At least three seconds of 25-frame-a-second video, so 75 packets.
  EXPECT_GE(test::countPackets(recorded).video, 25 * 3);
  peers::ChildProcess player({{"ffmpeg", "-nostdin", "-v", "error", "-i", recorded, "-f", "null", "-"}, {}, {}, false});
  // With -v error, decoding to the null muxer prints nothing when the file plays without errors.
  EXPECT_EQ(player.readRest(60s), "");
  EXPECT_EQ(player.waitExit(10s), 0);
}

}  // namespace
}  // namespace quillix
