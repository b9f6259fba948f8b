#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/engine/stream_support.h"
#include "tests/peers/child_process.h"
#include "tests/peers/http_peers.h"
#include "tests/peers/several_origins.h"
#include "tests/support/files.h"
#include "tests/tools/cli_fetch.h"

namespace quillix {
namespace {

namespace fs = std::filesystem;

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
      {"ftp://127.0.0.1/x.flv"},
      {"https:/127.0.0.1/x.flv"},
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

// Files and streams come over https alike, from a server whose certificate an authority of the
// test signed, trusted as every download of the program trusts one: through CURL_CA_BUNDLE.
TEST_F(FetchCommandTest, HttpsFilesAndStreamsComeFromAServerTheProgramTrusts) {
  const test::StreamFixtures& fixtures = test::StreamFixtures::get();
  const std::string clip = test::writeFile(fs::path(fixtures.root()) / "https-clip.mp4", test::randomBytes(300'000, 2));
  const peers::SeveralOrigins site(fixtures.root());
  ASSERT_TRUE(site.running());
  const std::vector<std::pair<std::string, std::string>> trusting = {{"CURL_CA_BUNDLE", site.authority()}};
  const std::string out = program_ / "out";
  fs::create_directories(out);

  test::CliRun run = test::runFetch(
      program_.path(), {site.url(peers::Origin::A, "/https-clip.mp4"), "--folder", out, "--no-conversion"}, trusting);
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(test::readFile(out + "/QX0.mp4"), clip);

  const std::string streamOut = program_ / "stream";
  fs::create_directories(streamOut);
  run = test::runFetch(program_.path(),
                       {site.url(peers::Origin::A, "/hls-fmp4/index.m3u8"), "--folder", streamOut, "--no-conversion"},
                       trusting);
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(test::countPackets(streamOut + "/QX0.mp4"), test::countPackets(fixtures / "source.mp4"));
}

TEST_F(FetchCommandTest, AnHttpsServerOfAnAuthorityNobodyTrustsGetsNoByteWritten) {
  test::writeFile(served_ / "clip.mp4", test::randomBytes(300'000, 3));
  const peers::SeveralOrigins site(served_.path());
  ASSERT_TRUE(site.running());
  peers::ChildProcess cli({{std::string(QUILLIX_BIN_DIR) + "/quillix-cli", "fetch",
                            site.url(peers::Origin::A, "/clip.mp4"), "--no-conversion"},
                           {},
                           program_.path(),
                           false});
  std::string output;
  while (const std::optional<std::string> line = cli.readLine(std::chrono::seconds(30))) {
    output += *line + "\n";
    if (line->find("retry 1/20") != std::string::npos) break;
  }
  EXPECT_NE(output.find("progress 0 kb, total 0 bytes, retry 1/20\n"), std::string::npos) << output;
  EXPECT_EQ(fs::file_size(program_ / "video/QX0.mp4"), 0u);
  EXPECT_TRUE(site.received().empty()) << "no request may pass an untrusted handshake";
}

}  // namespace
}  // namespace quillix
