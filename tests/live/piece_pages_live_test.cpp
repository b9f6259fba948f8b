// The pages whose players fetch their files in pieces, served over plain HTTP inside a network
// namespace of the test's own and played there by a headless browser without the companion:
// `quillix-cli run` capturing live on the namespace's loopback gives the same offers as capture
// and companion give over HTTPS. Needs root (CI runs as root); skipped otherwise.
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/sys/processes.h"
#include "tests/companion/piece_pages.h"
#include "tests/peers/child_process.h"
#include "tests/peers/private_network.h"
#include "tests/support/files.h"
#include "tests/support/media.h"
#include "tests/tools/run_output.h"

namespace quillix::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The namespace's loopback is its own, so any port will do.
constexpr int HttpPort = 18080;
// Fetched until capture has come up; its job comes before the page's.
const std::string ProbeUrl = "http://127.0.0.1:18080/probe.flv";

struct LivePageCase {
  const char* name;
  PiecePageKind kind;
  const char* browser;  // "chromium" or "firefox-esr"
};

class LivePiecePageTest : public ::testing::TestWithParam<LivePageCase> {
 protected:
  // The browser inside the namespace, with a fresh profile, showing `url`.
  std::unique_ptr<peers::ChildProcess> openBrowser(const peers::PrivateNetwork& space, const std::string& url) {
    const std::string browser = std::string("/usr/bin/") + GetParam().browser;
    std::vector<std::string> argv = {browser,
                                     "--headless=new",
                                     "--no-sandbox",
                                     "--no-first-run",
                                     "--user-data-dir=" + profile_.path().string(),
                                     "--autoplay-policy=no-user-gesture-required",
                                     url};
    if (browser.ends_with("firefox-esr")) {
      argv = {browser, "--headless", "--no-remote", "--profile", profile_.path().string(), url};
    }
    return std::make_unique<peers::ChildProcess>(
        peers::ChildProcess::Options{space.inside(argv), {{"HOME", home_.path().string()}}, {}, false});
  }

  TempFolder profile_, home_, program_;
};

// Capture comes up in its own time after the start: repeat the probe until its job appears.
bool probeUntilAccepted(const peers::PrivateNetwork& space, RunOutput& lines) {
  for (int attempt = 0; attempt < 30; ++attempt) {
    sys::runProcess(space.inside({"curl", "-sf", "-o", "/dev/null", "--max-time", "5", ProbeUrl}));
    if (lines.waitForJob(ProbeUrl, 500ms)) return true;
  }
  return false;
}

TEST_P(LivePiecePageTest, CaptureAloneGivesTheSameOffersAsOverHttps) {
  if (geteuid() != 0) GTEST_SKIP() << "capturing inside a network namespace needs root";
  if (!fs::exists(std::string("/usr/bin/") + GetParam().browser)) GTEST_SKIP() << GetParam().browser << " is missing";
  const peers::PrivateNetwork space;
  ASSERT_TRUE(space.ready() && space.loopbackUp());
  PiecePage page = piecePage(GetParam().kind, StreamFixtures::get() / "source.mp4", mediaFile(Media::MainMp4));
  page.media.files.emplace_back("probe.flv", readFile(mediaFile(Media::H263Flv)));
  const GuardedSite site("A guarded clip", page.media, space, HttpPort);
  ASSERT_TRUE(site.running());
  const std::string output = program_ / "converted";
  fs::create_directories(output);
  peers::ChildProcess run(
      {space.inside({std::string(QUILLIX_BIN_DIR) + "/quillix-cli", "run", "--keep-flv", "--folder", output}),
       {},
       program_.path().string(),
       false});
  RunOutput lines(run);
  ASSERT_TRUE(probeUntilAccepted(space, lines)) << lines.transcript();
  const std::unique_ptr<peers::ChildProcess> browser = openBrowser(space, site.gatedPageUrl());
  site.openGate();

  for (const PieceOffer& offer : page.offers) {
    const std::string url = site.origin() + offer.path;
    ASSERT_TRUE(lines.waitForState(url, "Done", 120s)) << url << "\n" << lines.transcript() << site.log();
    EXPECT_EQ(countPackets(keptDownload(output, *lines.slotOf(url))), packetsOf(offer)) << url;
  }
  std::this_thread::sleep_for(3s);
  kill(run.pid(), SIGINT);
  const std::string rest = run.readRest(5s);
  const std::string nextJob = "job " + std::to_string(page.offers.size() + 1) + ":";
  EXPECT_EQ((lines.transcript() + rest).find(nextJob), std::string::npos) << lines.transcript() << rest;
  EXPECT_TRUE(site.playingSince()) << "the page's video never played\n" << site.log();
  if (!page.secondPlayed.empty()) {
    EXPECT_NE(site.log().find(" 204 " + page.secondPlayed), std::string::npos);
  }
}

const LivePageCase LivePageCases[] = {
    {"ChromiumQueryRanges", PiecePageKind::QueryRanges, "chromium"},
    {"ChromiumRangeHeaders", PiecePageKind::RangeHeaders, "chromium"},
    {"ChromiumVideoAndAudioInPieces", PiecePageKind::VideoAndAudio, "chromium"},
    {"ChromiumTwoUnrelatedVideos", PiecePageKind::TwoVideos, "chromium"},
    {"FirefoxQueryRanges", PiecePageKind::QueryRanges, "firefox-esr"},
    {"FirefoxRangeHeaders", PiecePageKind::RangeHeaders, "firefox-esr"},
    {"FirefoxVideoAndAudioInPieces", PiecePageKind::VideoAndAudio, "firefox-esr"},
    {"FirefoxTwoUnrelatedVideos", PiecePageKind::TwoVideos, "firefox-esr"},
};

INSTANTIATE_TEST_SUITE_P(Pages, LivePiecePageTest, ::testing::ValuesIn(LivePageCases),
                         [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace quillix::test
