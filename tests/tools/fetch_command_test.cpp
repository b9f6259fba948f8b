#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/peers/http_peers.h"
#include "tests/support/files.h"
#include "tests/tools/cli_fetch.h"

namespace quillix {
namespace {

class FetchCommandTest : public ::testing::Test {
 protected:
  test::CliRun fetch(const std::vector<std::string>& args) { return test::runFetch(program_.path(), args); }

  test::TempFolder served_;
  test::TempFolder program_;
};

TEST_F(FetchCommandTest, DownloadsAnHttpUrlThroughOfferDispatcherAndDownloadThread) {
  const std::string bytes = test::writeFile(served_ / "clip.mp4", test::randomBytes(1'500'000, 1));
  peers::NginxServer nginx(served_.path());
  ASSERT_TRUE(nginx.running());
  const std::string output = program_ / "out";
  std::filesystem::create_directories(output);
  const test::CliRun run =
      fetch({nginx.url("/clip.mp4"), "--name", "My clip", "--format", "8", "--folder", output, "--no-conversion"});
  EXPECT_EQ(run.status, 0);
  const std::string expectedStart = "job 0: " + nginx.url("/clip.mp4") +
                                    "\n  name: My clip\n  download: " + program_.withSlash() +
                                    "video/QX0.mp4\nstate Queued\nstate Downloading\n";
  EXPECT_TRUE(run.output.starts_with(expectedStart)) << run.output;
  EXPECT_TRUE(run.output.ends_with(
      "progress 1464 kb, total 1500000 bytes, retry 0/20\nstate ConvertQueued\nstate Converting\nstate Done\n"))
      << run.output;
  EXPECT_EQ(test::readFile(output + "/QX0.mp4"), bytes);
}

TEST_F(FetchCommandTest, AJobThatCannotWriteItsFileEndsFailed) {
  peers::NginxServer nginx(served_.path());
  std::filesystem::create_directories(program_ / "video/QX0.flv");  // a folder where the file belongs
  const test::CliRun run = fetch({nginx.url("/x.flv")});
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(run.output.ends_with("state HttpFailed\n")) << run.output;
  EXPECT_NE(run.output.find("name: 0.0_video_0\n"), std::string::npos) << run.output;
}

TEST_F(FetchCommandTest, UsageAndUrlErrorsEndWithStatusTwo) {
  const std::vector<std::vector<std::string>> mistakes = {
      {},
      {"rtmp://127.0.0.1/app"},
      {"https://127.0.0.1/x.flv"},
      {"http:///x.flv"},
      {"http://127.0.0.1/a b.flv"},
      {"http://127.0.0.1/x.flv", "--format", "26"},
      {"http://127.0.0.1/x.flv", "--format", "two"},
      {"http://127.0.0.1/x.flv", "--folder", "5"},
      {"http://127.0.0.1/x.flv", "--name"},
      {"http://127.0.0.1/x.flv", "http://127.0.0.1/y.flv"},
      {"http://127.0.0.1/x.flv", "--speed", "9"},
  };
  test::expectUsageErrors(program_.path(), mistakes);
}

}  // namespace
}  // namespace quillix
