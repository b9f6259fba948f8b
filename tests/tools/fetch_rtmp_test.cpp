#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/peers/nginx_rtmp_server.h"
#include "tests/support/files.h"
#include "tests/support/media.h"
#include "tests/tools/cli_fetch.h"

namespace quillix {
namespace {

class FetchRtmpTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    media = new test::TempFolder();
    ASSERT_TRUE(peers::makeFlvClip(*media / "clip.flv", peers::FlvClip::H263Mp3, 3));
    nginx = new peers::NginxRtmpServer(media->path());
  }
  static void TearDownTestSuite() {
    delete nginx;
    delete media;
  }

  test::CliRun fetch(const std::vector<std::string>& args) { return test::runFetch(program_.path(), args); }

  static test::TempFolder* media;
  static peers::NginxRtmpServer* nginx;
  test::TempFolder program_;
};

test::TempFolder* FetchRtmpTest::media = nullptr;
peers::NginxRtmpServer* FetchRtmpTest::nginx = nullptr;

TEST_F(FetchRtmpTest, DownloadsAStreamThroughOfferDispatcherAndRtmpThread) {
  ASSERT_TRUE(nginx->running());
  const std::vector<std::vector<std::string>> requests = {
      {nginx->url("vod/clip.flv"), "--name", "My stream", "--pageUrl", "http://example.com/watch", "--keep-flv"},
      {nginx->url("elsewhere/other.flv"), "--name", "My stream", "--app", "vod", "--playpath", "clip.flv",
       "--keep-flv"},
  };
  // The second run finds the first run's files in the same folder and writes beside them; the
  // output's free name is chosen when the conversion writes it.
  std::string firstDownload;
  for (size_t run = 0; run < requests.size(); ++run) {
    const std::vector<std::string>& request = requests[run];
    const std::string numbered = run == 0 ? "" : " (2)";
    SCOPED_TRACE(request[0]);
    const test::CliRun fetched = fetch(request);
    EXPECT_EQ(fetched.status, 0);
    const std::string download = program_ / ("video/QX0" + numbered + ".flv");
    const std::string output = program_ / ("video/My stream" + numbered + ".wmv");
    const std::string expectedStart = "job 0: " + nginx->url("vod") + "\n  name: My stream\n  download: " + download +
                                      "\nstate Queued\nstate Downloading\nstate RtmpDownloading\n";
    EXPECT_TRUE(fetched.output.starts_with(expectedStart)) << fetched.output;
    EXPECT_NE(fetched.output.find("\nstate ConvertQueued\nstate Converting\n"), std::string::npos) << fetched.output;
    EXPECT_TRUE(fetched.output.ends_with("state Done\noutput " + output + "\n")) << fetched.output;
    EXPECT_GT(test::readFile(output).size(), 0u);
    EXPECT_NE(fetched.output.find("\nprogress "), std::string::npos) << fetched.output;
    const std::string file = test::readFile(download);
    ASSERT_GT(file.size(), 13u);
    EXPECT_EQ(file.substr(0, 3), "FLV");
    EXPECT_EQ(file[4], 0x05);
    EXPECT_EQ(test::probePackets(download).packets, test::probePackets(*media / "clip.flv").packets);
    if (firstDownload.empty()) firstDownload = file;
  }
  EXPECT_EQ(test::readFile(program_ / "video/QX0.flv"), firstDownload);
}

TEST_F(FetchRtmpTest, AStreamTheServerDoesNotHaveEndsFailed) {
  ASSERT_TRUE(nginx->running());
  const test::CliRun run = fetch({nginx->url("vod/missing.flv")});
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(run.output.ends_with("state RtmpDownloading\nreason the server sent no video\nstate RtmpFailed\n"))
      << run.output;
  EXPECT_NE(run.output.find("name: RTMP_video_0\n"), std::string::npos) << run.output;
}

TEST_F(FetchRtmpTest, UnusableRtmpRequestsEndWithStatusTwo) {
  const std::vector<std::vector<std::string>> mistakes = {
      {"rtmp://127.0.0.1/vod"},
      {"rtmp://127.0.0.1/vod/"},
      {"rtmp:///vod/clip.flv"},
      {"rtmp://127.0.0.1:99999/vod/clip.flv"},
      {"rtmp://127.0.0.1:x/vod/clip.flv"},
      {"rtmp://127.0.0.1/vod/clip.flv", "--playpath", "a\tb"},
      {"rtmp://127.0.0.1/vod/clip.flv", "--swfUrl"},
      {"http://127.0.0.1/x.flv", "--swfUrl", "http://127.0.0.1/player.swf"},
  };
  test::expectUsageErrors(program_.path(), mistakes);
}

}  // namespace
}  // namespace quillix
