// `quillix-cli run`: usage errors, and the whole chain from the project's capture fixtures (read
// with --read, so no capture privileges are involved) to converted files, against nginx and its RTMP
// module listening where the recorded clients talked to. The servers run in a network namespace of
// the test's own, so those fixed ports cannot clash with anything.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/peers/child_process.h"
#include "tests/peers/namespace_nginx.h"
#include "tests/peers/nginx_rtmp_server.h"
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
// Where the fixtures' clients found their servers (tests/fixtures/make_captures.sh).
constexpr int FixtureHttpPort = 28431;
constexpr int FixtureRtmpPort = 28435;

TEST(RunCommand, UsageErrorsEndWithStatusTwoBeforeAnythingRuns) {
  const TempFolder program;
  writeFile(program / "notes.txt", "not a capture file\n");
  const std::vector<std::vector<std::string>> mistakes = {
      {"--name", "x"},          {"--read"},   {"--read", "--keep-flv"}, {"--read", "missing.pcap"},
      {"--read", "notes.txt"},  {"leftover"}, {"--format", "26"},       {"--folder", "5"},
      {"--folder", "missing/"}, {"--stats"},
  };
  for (std::vector<std::string> args : mistakes) {
    const std::string shown = args.front();
    args.insert(args.begin(), {Cli, "run"});
    peers::ChildProcess run({args, {}, program.path().string(), false});
    EXPECT_EQ(run.readRest(10s), "") << shown;
    EXPECT_EQ(run.waitExit(10s), 2) << shown;
  }
  EXPECT_FALSE(fs::exists(program / "video"));
}

// The clip every fixture request gets: a real FLV whatever name the request asked for.
void serveFixtureMedia(const TempFolder& sites) {
  fs::create_directories(sites.path() / "www/media");
  fs::create_directories(sites.path() / "rtmp");
  ASSERT_TRUE(peers::makeFlvClip(sites / "rtmp/clip.flv", peers::FlvClip::H263Mp3, 2));
  for (const char* name : {"clip.flv", "clip.mp4", "CLIP.FLV", "p1.flv"}) {
    fs::copy_file(sites / "rtmp/clip.flv", sites.path() / "www/media" / name);
  }
}

TEST(RunCommand, CaptureFilesLeadToConvertedFilesFromTheServersTheyRecorded) {
  const peers::PrivateNetwork space;
  ASSERT_TRUE(space.ready() && space.loopbackUp());
  const TempFolder sites;
  serveFixtureMedia(sites);
  const peers::NamespaceNginx nginx(space, {FixtureHttpPort, sites / "www", FixtureRtmpPort, sites / "rtmp"});
  ASSERT_TRUE(nginx.running());
  const TempFolder program;
  const std::string output = program / "converted";
  fs::create_directories(output);
  const std::vector<std::string> read = {"--read", Fixtures + "http-clients.pcap", Fixtures + "rtmp-ffmpeg.pcap",
                                         Fixtures + "rtmp-rtmpdump.pcap"};
  std::vector<std::string> command = {Cli, "run", "--format", "1", "--folder", output};
  command.insert(command.end(), read.begin(), read.end());
  peers::ChildProcess run({space.inside(command), {}, program.path().string(), false});
  RunOutput lines(run);

  const std::string http = "http://127.0.0.1:28431/media/";
  const std::string rtmp = "rtmp://127.0.0.1:28435/";
  for (const std::string& url : {http + "clip.flv", http + "clip.mp4", http + "CLIP.FLV?start=0", http + "p1.flv",
                                 rtmp + "vod", rtmp + "archive"}) {
    ASSERT_TRUE(lines.waitForOutput(url, 90s)) << url << "\n" << lines.transcript();
    EXPECT_EQ(lines.stateOf(url), "Done");
    const std::string converted = lines.outputOf(url);
    EXPECT_EQ(fs::path(converted).parent_path(), output) << url;
    EXPECT_EQ(probe(converted).videoStreams, 1) << converted;
  }
  // The videos on hosts nobody serves are jobs too; they retry rather than end.
  EXPECT_EQ(lines.stateOf("http://www.lurvo.com/media/a.flv"), "Downloading") << lines.transcript();

  // A second start ends at once without doing anything: one instance runs at a time.
  peers::ChildProcess second({space.inside({Cli, "run"}), {}, program.path().string(), false});
  EXPECT_EQ(second.waitExit(5s), 0);
  EXPECT_EQ(second.readRest(1s), "");

  kill(run.pid(), SIGTERM);
  EXPECT_EQ(run.waitExit(5s), 0);
}

}  // namespace
}  // namespace quillix::test
