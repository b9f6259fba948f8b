// `quillix-cli run` capturing live on the loopback device of a network namespace of the test's
// own: curl fetches a video from nginx and ffmpeg plays a stream from nginx's RTMP module, both
// inside the namespace, and each becomes a job that ends converted in the output folder. Needs
// root (CI runs as root); skipped otherwise.
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/sys/processes.h"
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

// The namespace's loopback is its own, so any ports will do.
constexpr int HttpPort = 18080;
constexpr int RtmpPort = 19350;
const std::string VideoUrl = "http://127.0.0.1:18080/media/clip.flv";
const std::string StreamUrl = "rtmp://127.0.0.1:19350/vod";

// Capture comes up in its own time after the start: repeat the request until its job appears.
// Repeats of a request already seen are not detected again.
bool requestUntilAccepted(const peers::PrivateNetwork& space, const std::vector<std::string>& request,
                          const std::string& url, RunOutput& lines) {
  for (int attempt = 0; attempt < 30; ++attempt) {
    sys::runProcess(space.inside(request));
    if (lines.waitForJob(url, 500ms)) return true;
  }
  return false;
}

TEST(LiveRun, RequestsOfABrowserAndAPlayerEndAsConvertedFiles) {
  if (geteuid() != 0) GTEST_SKIP() << "capturing inside a network namespace needs root";
  const peers::PrivateNetwork space;
  ASSERT_TRUE(space.ready() && space.loopbackUp());
  const TempFolder sites;
  fs::create_directories(sites.path() / "www/media");
  ASSERT_TRUE(peers::makeFlvClip(sites / "clip.flv", peers::FlvClip::H263Mp3, 2));
  fs::copy_file(sites / "clip.flv", sites / "www/media/clip.flv");
  const peers::NamespaceNginx nginx(space, {HttpPort, sites / "www", RtmpPort, sites.path().string()});
  ASSERT_TRUE(nginx.running());
  const TempFolder program;
  const std::string output = program / "converted";
  fs::create_directories(output);
  peers::ChildProcess run(
      {space.inside({std::string(QUILLIX_BIN_DIR) + "/quillix-cli", "run", "--format", "1", "--folder", output}),
       {},
       program.path().string(),
       false});
  RunOutput lines(run);

  ASSERT_TRUE(
      requestUntilAccepted(space, {"curl", "-sf", "-o", "/dev/null", "--max-time", "5", VideoUrl}, VideoUrl, lines))
      << lines.transcript();
  ASSERT_TRUE(lines.waitForOutput(VideoUrl, 60s)) << lines.transcript();
  ASSERT_TRUE(requestUntilAccepted(
      space, {"ffmpeg", "-nostdin", "-v", "error", "-i", StreamUrl + "/clip.flv", "-t", "1", "-f", "null", "-"},
      StreamUrl, lines))
      << lines.transcript();
  ASSERT_TRUE(lines.waitForOutput(StreamUrl, 60s)) << lines.transcript();
  for (const std::string& url : {VideoUrl, StreamUrl}) {
    EXPECT_EQ(lines.stateOf(url), "Done") << url;
    EXPECT_EQ(fs::path(lines.outputOf(url)).parent_path(), output);
    EXPECT_EQ(probe(lines.outputOf(url)).videoStreams, 1) << url;
  }

  kill(run.pid(), SIGINT);
  EXPECT_EQ(run.waitExit(5s), 0);
}

}  // namespace
}  // namespace quillix::test
