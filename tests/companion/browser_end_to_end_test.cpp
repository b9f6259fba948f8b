// The whole road of a video a page plays over HTTPS: a real browser with the extension loaded
// from browser/, the native host started by the browser, `quillix-cli run` listening on the
// user's socket, and a local nginx that refuses the media (a clip, or a stream's playlists, keys
// and segments) to anyone without the page's cookie and referer. Skipped with a message where
// the browser or a page's player is not installed.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "platform/sys/processes.h"
#include "tests/companion/browser_site.h"
#include "tests/engine/stream_support.h"
#include "tests/peers/child_process.h"
#include "tests/support/files.h"
#include "tests/support/media.h"
#include "tests/tools/run_output.h"

namespace quillix::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string Bin = QUILLIX_BIN_DIR;
const std::string Source = QUILLIX_SOURCE_DIR;
constexpr const char* PageTitle = "A guarded clip: take 1/2";

// A capture file with no frames, so that `run` captures nothing and needs no privileges.
std::string emptyCapture(const TempFolder& folder) {
  const unsigned char header[] = {0xd4, 0xc3, 0xb2, 0xa1, 2,    0,    4, 0, 0, 0, 0, 0,
                                  0,    0,    0,    0,    0xff, 0xff, 0, 0, 1, 0, 0, 0};
  return writeFile(folder / "empty.pcap", std::string(reinterpret_cast<const char*>(header), sizeof(header))),
         folder / "empty.pcap";
}

bool waitForFile(const std::string& path, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!fs::exists(path)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// Headless Chromium with the extension loaded. A page opened while the extension is still being
// loaded may never load, so the browser starts on a blank page and the test opens the site's page
// through the DevTools endpoint once the extension's worker runs.
class HeadlessChromium {
 public:
  HeadlessChromium(const std::string& profile, const std::string& keyHash,
                   const std::vector<std::pair<std::string, std::string>>& environment)
      : profile_(profile),
        process_(
            {{"/usr/bin/chromium", "--headless=new", "--no-sandbox", "--no-first-run", "--user-data-dir=" + profile,
              "--remote-debugging-port=0", "--ignore-certificate-errors-spki-list=" + keyHash,
              "--autoplay-policy=no-user-gesture-required", "--disable-extensions-except=" + Source + "/browser",
              "--load-extension=" + Source + "/browser", "about:blank"},
             environment,
             {},
             false}) {}

  // Opens `url` in a new tab once the extension's worker is there; false when it never comes.
  bool open(const std::string& url) {
    const std::string activePort = profile_ + "/DevToolsActivePort", targets = profile_ + "/targets.json";
    if (!waitForFile(activePort, 30s)) return false;
    const std::string port = readFile(activePort);
    const std::string endpoint = "http://127.0.0.1:" + port.substr(0, port.find('\n'));
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (readFile(targets).find("chrome-extension://" + std::string(ExtensionId)) == std::string::npos) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(200ms);
      sys::runProcess({"curl", "-s", "-o", targets, endpoint + "/json/list"});
    }
    return sys::runProcess({"curl", "-s", "-o", "/dev/null", "-X", "PUT", endpoint + "/json/new?" + url}) == 0;
  }

 private:
  static constexpr const char* ExtensionId = "jfamppehipmhcffdppbejleahglihkda";
  std::string profile_;
  peers::ChildProcess process_;
};

class BrowserEndToEndTest : public ::testing::Test {
 protected:
  // Starts `quillix-cli run` in its own program folder, listening on a runtime folder of the test
  // and trusting the site's authority.
  std::unique_ptr<peers::ChildProcess> startProgram(const GuardedSite& site) {
    fs::create_directories(program_.path() / "converted");
    std::vector<std::pair<std::string, std::string>> trusting = environment();
    trusting.emplace_back("CURL_CA_BUNDLE", site.authority());
    auto run = std::make_unique<peers::ChildProcess>(
        peers::ChildProcess::Options{{Bin + "/quillix-cli", "run", "--keep-flv", "--folder", program_ / "converted",
                                      "--read", emptyCapture(program_)},
                                     trusting,
                                     program_.path().string(),
                                     false});
    EXPECT_TRUE(waitForFile(runtime_ / "quillix-dodar-browser.sock", 10s)) << "the program does not listen";
    return run;
  }

  std::vector<std::pair<std::string, std::string>> environment() const {
    return {{"XDG_RUNTIME_DIR", runtime_.path().string()}, {"HOME", home_.path().string()}};
  }

  // The download kept beside the converted file (`--keep-flv`), under its slot name.
  std::string keptDownload() const {
    for (const auto& entry : fs::directory_iterator(program_ / "converted")) {
      if (entry.path().filename().string().starts_with("QX0.")) return entry.path().string();
    }
    return {};
  }

  // Checks the one offer the page gave: accepted, downloaded whole with the page's headers (every
  // packet of `source`), converted.
  void expectOneConvertedOffer(peers::ChildProcess& run, const GuardedSite& site, const std::string& source) {
    RunOutput lines(run);
    ASSERT_TRUE(lines.waitForJob(site.mediaUrl(), 60s)) << lines.transcript() << site.log();
    const auto offered = std::chrono::system_clock::now();
    ASSERT_TRUE(lines.waitForState(site.mediaUrl(), "Done", 120s)) << lines.transcript() << site.log();
    ASSERT_TRUE(lines.waitForOutput(site.mediaUrl(), 10s)) << lines.transcript();
    EXPECT_EQ(probe(lines.outputOf(site.mediaUrl())).videoStreams, 1);
    EXPECT_EQ(countPackets(keptDownload()), countPackets(source)) << keptDownload();
    EXPECT_NE(lines.transcript().find("  name: A guarded clip: take 12\n"), std::string::npos) << lines.transcript();
    // Whatever else the page fetches in the next seconds must not become a second offer.
    std::this_thread::sleep_for(3s);
    kill(run.pid(), SIGTERM);
    const std::string rest = run.readRest(5s);
    EXPECT_EQ((lines.transcript() + rest).find("job 1:"), std::string::npos) << lines.transcript() << rest;
    if (const auto playing = site.playingSince()) {
      const auto delay = std::chrono::duration_cast<std::chrono::milliseconds>(offered - *playing);
      std::cout << "from the page playing to the offer: " << delay.count() << " ms\n";
      RecordProperty("playing_to_offer_ms", static_cast<int>(delay.count()));
    }
    EXPECT_EQ(site.refusedMediaRequests(), 0) << "every request must carry the page's cookie and referer";
  }

  TempFolder runtime_, home_, program_, profile_;
};

// A page of each kind a person meets: the media of the page and the file whose packets a whole
// download holds.
struct PageCase {
  const char* name;
  SiteMedia (*media)();
  std::string (*source)();
};

std::string streamSource() { return StreamFixtures::get() / "source.mp4"; }

const PageCase PageCases[] = {
    {"ProgressiveMp4", [] { return progressiveMedia(mediaFile(Media::Mp4)); }, [] { return mediaFile(Media::Mp4); }},
    // AES-128, so that the key is guarded like the playlist and the segments.
    {"HlsThroughHlsJs", [] { return hlsMedia(StreamFixtures::get() / "hls-aes-iv", "index.m3u8"); }, streamSource},
    // SegmentTemplate with a SegmentTimeline, video and audio apart.
    {"DashThroughDashJs", [] { return dashMedia(StreamFixtures::get() / "dash-timeline", "manifest.mpd"); },
     streamSource},
};

class ChromiumPageTest : public BrowserEndToEndTest, public ::testing::WithParamInterface<PageCase> {};

TEST_P(ChromiumPageTest, PlayingAGuardedPageGivesOneOfferThatEndsWholeAndConverted) {
  if (!fs::exists("/usr/bin/chromium")) GTEST_SKIP() << "Debian's chromium is not installed (apt-get install chromium)";
  const SiteMedia media = GetParam().media();
  if (!media.playerScript.empty() && !fs::exists(media.playerScript)) {
    GTEST_SKIP() << media.playerScript << " is not installed (tests/peers/web/install.sh)";
  }
  const GuardedSite site(PageTitle, media);
  ASSERT_TRUE(site.running());
  const std::unique_ptr<peers::ChildProcess> run = startProgram(site);
  ASSERT_EQ(sys::runProcess({Source + "/scripts/install-browser-host.sh", Bin + "/quillix-browser-host", "--chromium",
                             profile_ / "NativeMessagingHosts"}),
            0);
  HeadlessChromium chromium(profile_.path().string(), site.publicKeyHash(), environment());
  ASSERT_TRUE(chromium.open(site.pageUrl())) << "the extension's worker did not start";
  expectOneConvertedOffer(*run, site, GetParam().source());
}

INSTANTIATE_TEST_SUITE_P(Pages, ChromiumPageTest, ::testing::ValuesIn(PageCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Firefox ESR run by web-ext (installed by tests/companion/web-ext/install.sh), which loads the
// extension as a temporary add-on into a profile that trusts the site's authority.
TEST_F(BrowserEndToEndTest, FirefoxPlayingAGuardedMp4GivesOneOfferThatEndsConverted) {
  const std::string webExt = Source + "/tests/companion/web-ext/node_modules/.bin/web-ext";
  if (!fs::exists("/usr/bin/firefox-esr")) GTEST_SKIP() << "Debian's firefox-esr is not installed";
  if (!fs::exists(webExt)) GTEST_SKIP() << "web-ext is not installed (tests/companion/web-ext/install.sh)";
  const GuardedSite site(PageTitle, progressiveMedia(mediaFile(Media::Mp4)));
  ASSERT_TRUE(site.running());
  const std::string nss = "sql:" + profile_.path().string();
  ASSERT_EQ(sys::runProcess({"certutil", "-N", "-d", nss, "--empty-password"}), 0);
  ASSERT_EQ(sys::runProcess({"certutil", "-A", "-n", "quillix-test", "-t", "C,,", "-i", site.authority(), "-d", nss}),
            0);
  const std::unique_ptr<peers::ChildProcess> run = startProgram(site);
  ASSERT_EQ(sys::runProcess({Source + "/scripts/install-browser-host.sh", Bin + "/quillix-browser-host", "--firefox",
                             home_ / ".mozilla/native-messaging-hosts"}),
            0);
  peers::ChildProcess firefox({{webExt, "run", "--source-dir=" + Source + "/browser", "--firefox=/usr/bin/firefox-esr",
                                "--firefox-profile=" + profile_.path().string(), "--arg=--headless", "--no-input",
                                "--no-reload", "--start-url=" + site.waitingPageUrl()},
                               environment(),
                               {},
                               false});
  expectOneConvertedOffer(*run, site, mediaFile(Media::Mp4));
  // web-ext closes its Firefox on an interrupt; a plain stop would leave the browser behind.
  kill(firefox.pid(), SIGINT);
  EXPECT_TRUE(firefox.waitExit(20s));
}

}  // namespace
}  // namespace quillix::test
