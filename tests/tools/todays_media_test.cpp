// Today's media files from real clients to converted files: the capture of curl fetching a WebM and
// an Opus file and of Chromium playing another WebM (tests/fixtures/media-clients.pcap) is read by
// `quillix-cli run`, whose downloads go to nginx serving the same files where the clients found
// them; and `quillix-cli convert` turns both kinds into video and sound formats.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/sys/processes.h"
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
  bool video;  // whether the format keeps a picture
};

TEST(TodaysMedia, WebmAndOpusConvertIntoVideoAndSoundFormats) {
  const TempFolder site;
  ASSERT_TRUE(makeCapturedMedia(site.path()));
  const std::vector<FormatCase> formats = {
      {22, "mp4", true}, {16, "3gp", true}, {1, "avi", true}, {0, "wmv", true}, {21, "mp3", false}, {23, "wav", false},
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
