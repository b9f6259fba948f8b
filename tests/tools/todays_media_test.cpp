// Today's media files from real clients to converted files: the capture of curl fetching a WebM and
// an Opus file and of Chromium playing another WebM (tests/fixtures/media-clients.pcap), and the
// captures of ffmpeg and of Chromium through hls.js playing an HLS stream, are read by
// `quillix-cli run`, whose downloads go to nginx serving the same files where the clients found
// them; and `quillix-cli convert` turns both kinds into video and sound formats.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/sys/processes.h"
#include "tests/engine/stream_support.h"
#include "tests/peers/child_process.h"
#include "tests/peers/namespace_nginx.h"
#include "tests/peers/private_network.h"
#include "tests/support/files.h"
#include "tests/support/media.h"
#include "tests/tools/run_output.h"

namespace quillix::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string Cli = std::string(QUILLIX_BIN_DIR) + "/quillix-cli";
const std::string Fixtures = std::string(QUILLIX_SOURCE_DIR) + "/tests/fixtures/";
// Where the captured clients found their server (tests/fixtures/make_stream_captures.sh).
constexpr int CapturePort = 28441;

// The files the captured clients fetched, made by the script that recorded them.
bool makeCapturedMedia(const fs::path& folder) {
  return sys::runProcess({Fixtures + "make_stream_captures.sh", "make_media", folder.string()}) == 0;
}

// A folder served by nginx where the captured clients found their server, inside a private network.
class CapturedSite {
 public:
  CapturedSite() {
    if (!space_.ready() || !space_.loopbackUp() || !makeCapturedMedia(site_.path())) return;
    peers::NamespaceNginx::Sites served;
    served.httpPort = CapturePort;
    served.webRoot = site_.path().string();
    nginx_ = std::make_unique<peers::NamespaceNginx>(space_, served);
  }
  bool running() const { return nginx_ && nginx_->running(); }
  const peers::PrivateNetwork& space() const { return space_; }
  std::string operator/(const std::string& name) const { return site_ / name; }

 private:
  peers::PrivateNetwork space_;
  TempFolder site_;
  std::unique_ptr<peers::NamespaceNginx> nginx_;
};

std::string fileStartingWith(const std::string& folder, const std::string& prefix) {
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path().filename().string().starts_with(prefix)) return entry.path().string();
  }
  return {};
}

TEST(TodaysMedia, CapturedHlsPlayersGiveOneOfferThatDownloadsTheWholeVariantAndConverts) {
  const CapturedSite site;
  ASSERT_TRUE(site.running());
  // The master has one variant, video and sound together.
  const Packets served = countPackets(site / "hls/v0/index.m3u8");
  ASSERT_GT(served.video, 0);
  const std::string master = "http://127.0.0.1:28441/hls/master.m3u8";
  for (const char* capture : {"hls-ffmpeg.pcap", "hls-chromium.pcap"}) {
    SCOPED_TRACE(capture);
    const TempFolder program;
    const std::string output = program / "converted";
    fs::create_directories(output);
    // Format 22 is "MP4"; the joined download stays beside the converted file.
    peers::ChildProcess run({site.space().inside({Cli, "run", "--keep-flv", "--format", "22", "--folder", output,
                                                  "--read", Fixtures + capture}),
                             {},
                             program.path().string(),
                             false});
    RunOutput lines(run);
    ASSERT_TRUE(lines.waitForOutput(master, 90s)) << lines.transcript();
    EXPECT_EQ(lines.stateOf(master), "Done");
    const Probe converted = probe(lines.outputOf(master));
    EXPECT_EQ(converted.videoStreams, 1);
    EXPECT_EQ(converted.audioStreams, 1);
    EXPECT_EQ(countPackets(fileStartingWith(output, "QX0.")), served);
    kill(run.pid(), SIGTERM);
    const std::string rest = run.readRest(5s);
    EXPECT_EQ((lines.transcript() + rest).find("job 1"), std::string::npos) << "one job:\n"
                                                                            << lines.transcript() << rest;
  }
}

TEST(TodaysMedia, CapturedWebmAndOpusFetchesAreOfferedOnceAndConvert) {
  const peers::PrivateNetwork space;
  ASSERT_TRUE(space.ready() && space.loopbackUp());
  const TempFolder site;
  ASSERT_TRUE(makeCapturedMedia(site.path()));
  peers::NamespaceNginx::Sites served;
  served.httpPort = CapturePort;
  served.webRoot = site.path().string();
  const peers::NamespaceNginx nginx(space, served);
  ASSERT_TRUE(nginx.running());
  const TempFolder program;
  const std::string output = program / "converted";
  fs::create_directories(output);
  // Format 22 is "MP4": video and sound.
  peers::ChildProcess run(
      {space.inside({Cli, "run", "--format", "22", "--folder", output, "--read", Fixtures + "media-clients.pcap"}),
       {},
       program.path().string(),
       false});
  RunOutput lines(run);

  const std::string server = "http://127.0.0.1:28441/media/";
  for (const std::string name : {"clip.webm", "tone.opus", "page.webm"}) {
    ASSERT_TRUE(lines.waitForOutput(server + name, 90s)) << name << "\n" << lines.transcript();
    EXPECT_EQ(lines.stateOf(server + name), "Done") << name;
    const Probe converted = probe(lines.outputOf(server + name));
    EXPECT_EQ(converted.audioStreams, 1) << name;
    EXPECT_EQ(converted.videoStreams, name.ends_with(".webm") ? 1 : 0) << name;
  }
  EXPECT_EQ(lines.transcript().find("job 3"), std::string::npos) << "one job each:\n" << lines.transcript();
  kill(run.pid(), SIGTERM);
  EXPECT_EQ(run.waitExit(5s), 0);
  // The downloads kept their own types until they were converted and deleted or moved.
  EXPECT_NE(lines.transcript().find("video/QX0.webm"), std::string::npos) << lines.transcript();
  EXPECT_NE(lines.transcript().find("video/QX1.opus"), std::string::npos) << lines.transcript();
}

struct FormatCase {
  int format;
  const char* extension;
  bool video;  // whether the format keeps a picture: the video's, or a sound file's cover
};

TEST(TodaysMedia, WebmAndOpusConvertIntoVideoAndSoundFormats) {
  const TempFolder site;
  ASSERT_TRUE(makeCapturedMedia(site.path()));
  const std::vector<FormatCase> formats = {
      {22, "mp4", true}, {16, "3gp", true}, {1, "avi", true}, {0, "wmv", true}, {21, "mp3", true}, {23, "wav", false},
  };
  for (const char* source : {"clip.webm", "tone.opus"}) {
    const bool sourceHasVideo = std::string(source).ends_with(".webm");
    for (const FormatCase& format : formats) {
      SCOPED_TRACE(std::string(source) + " to " + format.extension);
      const TempFolder program;
      fs::copy_file(site.path() / "media" / source, program.path() / source);
      const std::string name = "out";
      peers::ChildProcess convert({{Cli, "convert", source, "--format", std::to_string(format.format), "--folder",
                                    program.path().string(), "--name", name},
                                   {},
                                   program.path().string(),
                                   false});
      EXPECT_EQ(convert.waitExit(60s), 0) << convert.readRest(1s);
      const Probe converted = probe((program.path() / (name + "." + format.extension)).string());
      EXPECT_EQ(converted.audioStreams, 1);
      EXPECT_EQ(converted.videoStreams, format.video && sourceHasVideo ? 1 : 0);
    }
  }
}

}  // namespace
}  // namespace quillix::test
