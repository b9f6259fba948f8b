// The desktop program reading HTTPS through the TLS key log, on a private X server and in a network
// namespace of the test's own: Chromium, started by `quillix-dodar --with-tls-keys` so that it
// writes its secrets where the program follows them, plays the video of a guarded page that nginx
// serves over HTTP/2 and TLS (the page sets the cookie the video needs). Capture reads the video's
// request through the key log and offers it once; Enter downloads it whole, with the page's cookie
// and referer. With the companion extension loaded too, the request the extension forwards and the
// one capture reads are still one offer. With QUIC on, an HTTP/3 server beside nginx serves the same
// files on the UDP port of the same number and Chromium speaks QUIC to the site from its first
// request: capture reads the video's request from the QUIC connection through the key log, while
// the download still goes to nginx over TCP, which checks the cookie the page set from script.
// Once Chromium has ended, the key log holds its secrets until the program quits, which empties
// it. Needs root (CI runs as root); skipped otherwise.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/sys/processes.h"
#include "tests/companion/browser_site.h"
#include "tests/companion/headless_chromium.h"
#include "tests/engine/stream_support.h"
#include "tests/live/desktop_windows.h"
#include "tests/peers/child_process.h"
#include "tests/peers/private_network.h"
#include "tests/quic/quic_peers.h"
#include "tests/support/files.h"
#include "tests/support/media.h"
#include "tests/ui/qt_support.h"
#include "tests/ui/x11_support.h"

namespace quillix::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string Bin = QUILLIX_BIN_DIR;
// The namespace's loopback is its own, so any port will do.
constexpr int HttpsPort = 18443;
constexpr const char* PageTitle = "A guarded clip";

struct KeyLogCase {
  const char* name;
  bool withCompanion;
  bool overQuic;
};

std::ostream& operator<<(std::ostream& out, const KeyLogCase& param) { return out << param.name; }

class DesktopKeyLog : public ::testing::TestWithParam<KeyLogCase> {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "capturing inside a network namespace needs root";
    if (!x11::available()) GTEST_SKIP() << "no X server";
    if (!fs::exists("/usr/bin/chromium")) GTEST_SKIP() << "Debian's chromium is not installed";
    if (GetParam().overQuic && !fs::exists("/usr/sbin/gtlsserver"))
      GTEST_SKIP() << "ngtcp2's example server is missing";
    ASSERT_TRUE(network_.ready() && network_.loopbackUp());
    site_ = std::make_unique<GuardedSite>(
        PageTitle, progressiveMedia(mediaFile(Media::MainMp4)), network_, HttpsPort,
        GetParam().overQuic ? GuardedSite::Protocol::Http2OverTlsBesideHttp3 : GuardedSite::Protocol::Http2OverTls);
    ASSERT_TRUE(site_->running());
    if (!GetParam().overQuic) return;
    http3_ = std::make_unique<peers::Http3Server>(site_->documentRoot(), site_->certificateFolder(), HttpsPort,
                                                  std::vector<std::string>{}, &network_);
    ASSERT_TRUE(http3_->running()) << http3_->log();
  }

  // The server logs, for failure messages.
  std::string logs() const {
    return "nginx:\n" + site_->log() + (http3_ ? "HTTP/3 server:\n" + http3_->log() : std::string());
  }

  // The desktop program in its own folder, trusting the site's authority for its downloads.
  std::unique_ptr<peers::ChildProcess> startProgram() {
    return std::make_unique<peers::ChildProcess>(peers::ChildProcess::Options{network_.inside({Bin + "/quillix"}),
                                                                              {{"CURL_CA_BUNDLE", site_->authority()}},
                                                                              program_.path().string(),
                                                                              false});
  }

  // The companion's host as Chromium starts it, through a script that notes that it ran and keeps
  // every message the extension hands it. The extension connects to its host as the last step of
  // its start, once its listeners are in place.
  bool installCompanionHost() const {
    const std::string script = host_ / "quillix-browser-host";
    writeFile(script, "#!/bin/sh\n: > '" + (host_ / "started") + "'\ntee -a '" + (host_ / "messages") + "' | '" + Bin +
                          "/quillix-browser-host' \"$@\"\n");
    fs::permissions(script, fs::perms::owner_all);
    return sys::runProcess({std::string(QUILLIX_SOURCE_DIR) + "/scripts/install-browser-host.sh", script, "--chromium",
                            profile_ / "NativeMessagingHosts"}) == 0;
  }

  // Chromium started through the launcher with the key log, showing the site's video page (once
  // the extension runs, when it is loaded); empty when it never does.
  std::unique_ptr<HeadlessChromium> openInChromium() {
    const bool companion = GetParam().withCompanion;
    if (companion && !installCompanionHost()) return nullptr;
    std::vector<std::string> switches;
    if (GetParam().overQuic) switches.push_back("--origin-to-force-quic-on=127.0.0.1:" + std::to_string(HttpsPort));
    auto chromium =
        std::make_unique<HeadlessChromium>(HeadlessChromium::Options{.profile = profile_.path().string(),
                                                                     .keyHash = site_->publicKeyHash(),
                                                                     .environment = {{"HOME", home_.path().string()}},
                                                                     .withCompanion = companion,
                                                                     .network = &network_,
                                                                     .starter = {QUILLIX_LAUNCHER, "--with-tls-keys"},
                                                                     .switches = switches});
    if (!companion) return chromium->open(site_->pageUrl()) ? std::move(chromium) : nullptr;
    if (!chromium->open(site_->gatedPageUrl()) || !waitFor([&] { return fs::exists(host_ / "started"); }, 60000)) {
      return nullptr;
    }
    site_->openGate();
    return chromium;
  }

  // The files of the output folder with this extension: the page's video is downloaded as an MP4
  // and kept beside its conversion.
  std::vector<fs::path> outputFiles(const std::string& extension) const {
    std::vector<fs::path> found;
    std::error_code missing;
    for (const fs::directory_entry& entry : fs::directory_iterator(program_ / "video", missing)) {
      if (entry.path().extension() == extension) found.push_back(entry.path());
    }
    return found;
  }

  // Once the conversion has written its file and left it, the job has ended.
  bool converted() const {
    const std::vector<fs::path> conversions = outputFiles(".wmv");
    return !conversions.empty() && probe(conversions.front().string()).videoStreams == 1;
  }

  // The requests of Chromium that nginx served: those that name what they fetch for.
  std::vector<SiteRequest> chromiumRequestsAtNginx() const {
    std::vector<SiteRequest> requests = site_->requests();
    std::erase_if(requests, [](const SiteRequest& request) { return request.destination == "-"; });
    return requests;
  }

  // Whether the page reported that its video plays, to the server it came from.
  bool played() const {
    if (!http3_) return site_->playingSince().has_value();
    return std::ranges::any_of(http3_->requests(),
                               [](const peers::ServedRequest& request) { return request.field(":path") == "/played"; });
  }

  peers::PrivateNetwork network_;
  std::unique_ptr<GuardedSite> site_;
  std::unique_ptr<peers::Http3Server> http3_;
  TempFolder program_, profile_, home_, host_;
};

TEST_P(DesktopKeyLog, ChromiumPlayingAnHttpsPageGivesOneOfferThatDownloadsWhole) {
  const std::unique_ptr<peers::ChildProcess> quillix = startProgram();
  std::vector<std::string> main;
  ASSERT_TRUE(waitFor([&] { return !(main = visibleWindowsNamed("^Quillix Dodar")).empty(); }, 15000));
  std::unique_ptr<HeadlessChromium> chromium = openInChromium();
  ASSERT_TRUE(chromium) << "Chromium did not open the page";

  std::vector<std::string> offers;
  ASSERT_TRUE(waitFor(
      [&] { return !(offers = visibleWindowsNamed("^Download from " + site_->origin() + "$")).empty(); }, 30000))
      << logs();
  ASSERT_TRUE(pressKey(offers.front(), "Return"));
  const std::string source = mediaFile(Media::MainMp4);
  ASSERT_TRUE(waitFor([&] { return converted(); }, 60000)) << logs();
  const std::vector<fs::path> kept = outputFiles(".mp4");
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_TRUE(readFile(kept.front()) == readFile(source)) << kept.front();
  EXPECT_EQ(countPackets(kept.front()), countPackets(source));
  EXPECT_EQ(site_->refusedMediaRequests(), 0) << "the download must carry the page's cookie and referer\n" << logs();
  EXPECT_TRUE(played()) << "the page's video never played\n" << logs();
  // nginx serves the program's download either way; Chromium's own requests for the video reach it
  // only over TCP. Over QUIC, Chromium asks nginx for nothing at all.
  const std::vector<SiteRequest> chromiumAtNginx = chromiumRequestsAtNginx();
  const bool chromiumVideoAtNginx = std::ranges::any_of(
      chromiumAtNginx, [](const SiteRequest& request) { return request.uri.starts_with("/media/"); });
  EXPECT_EQ(chromiumVideoAtNginx, !GetParam().overQuic) << logs();
  if (GetParam().overQuic) {
    EXPECT_TRUE(chromiumAtNginx.empty()) << logs();
    const std::vector<peers::ServedRequest> overQuic = http3_->requests();
    const auto video = std::ranges::find_if(overQuic, [&](const peers::ServedRequest& request) {
      return site_->origin() + request.field(":path") == site_->mediaUrl();
    });
    ASSERT_NE(video, overQuic.end()) << "Chromium never asked for the video over QUIC\n" << logs();
    EXPECT_EQ(video->field("referer"), site_->pageUrl());
    EXPECT_NE(video->field("cookie"), "");
  }

  // Whatever else the page fetches, and the companion's report of the same video, must not become
  // a second offer.
  waitFor([] { return false; }, 3000);
  EXPECT_TRUE(visibleWindowsNamed("^Download from").empty());
  EXPECT_EQ(outputFiles(".mp4").size(), 1u);
  EXPECT_EQ(outputFiles(".wmv").size(), 1u);
  if (GetParam().withCompanion) {
    EXPECT_NE(readFile(host_ / "messages").find("\"url\":\"" + site_->mediaUrl() + "\""), std::string::npos)
        << "the extension never handed the video's request to the program";
  }
  const std::string keyLog = network_.runtimeFolder() + "/quillix-dodar-tls-keys.log";
  chromium.reset();
  EXPECT_NE(readFile(keyLog), "") << "Chromium wrote no secrets where the program follows them";
  ASSERT_TRUE(pressKey(main.front(), "Escape"));
  EXPECT_EQ(quillix->waitExit(5s), 0);
  EXPECT_EQ(readFile(keyLog), "") << "the program leaves the secrets behind when it quits";
}

const KeyLogCase KeyLogCases[] = {
    {"WithoutTheCompanion", false, false},
    {"WithTheCompanionToo", true, false},
    {"OverQuic", false, true},
};

INSTANTIATE_TEST_SUITE_P(Chromium, DesktopKeyLog, ::testing::ValuesIn(KeyLogCases),
                         [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace quillix::test
