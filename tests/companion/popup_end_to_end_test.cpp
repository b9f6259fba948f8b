// The companion's popup in real browsers, driven as a person would: a guarded page plays its
// video, the program (a stand-in that dismisses the first offer) dismisses it, the popup opened
// for that tab lists it as dismissed, a mouse click on its "Offer again" has the program offer it
// once more, and that offer is accepted and downloaded whole. Before the program runs, the popup
// says so. Skipped with a message where the browser or Node's WebSocket is missing. With
// QUILLIX_POPUP_SHOTS naming a folder, the Chromium test leaves its screenshots of the popup there.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/sys/processes.h"
#include "tests/companion/browser_site.h"
#include "tests/companion/headless_chromium.h"
#include "tests/peers/child_process.h"
#include "tests/support/files.h"

namespace quillix::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Paths fixed at build time through QUILLIX_BIN_DIR and QUILLIX_SOURCE_DIR.
const std::string Bin = QUILLIX_BIN_DIR;
const std::string Source = QUILLIX_SOURCE_DIR;
const std::string WebExt = Source + "/tests/companion/web-ext/node_modules/.bin/web-ext";
const std::string Driver = Source + "/tests/companion/popup_driver.mjs";
// The popup's address in the extension as Chromium loads it; each use appends ?tab=.
constexpr const char* ChromiumPopup = "chrome-extension://jfamppehipmhcffdppbejleahglihkda/popup.html";
// Passed to the driver's --addon so it can find the extension in Firefox.
constexpr const char* FirefoxAddon = "companion@quillix-dodar.org";
constexpr const char* PageTitle = "A clip dismissed by mistake";

// Checks done every 50 ms and returns true as soon as it holds. It returns false once a check
// fails after the deadline.
bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

// Two seconds of noise, so that the file is larger than a page's preview (1 MiB) and its offer is
// made.
std::string largeClip(const TempFolder& folder) {
  // Random noise at 320x240 with quantizer 10 keeps the two seconds over 1 MiB; +faststart writes
  // the index before the media data.
  const std::string clip = folder / "clip.mp4";
  sys::runProcess({"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
                   "nullsrc=size=320x240:rate=25:duration=2,geq=random(1)*255:128:128", "-f", "lavfi", "-i",
                   "sine=frequency=440:sample_rate=44100:duration=2", "-c:v", "libx264", "-qp", "10", "-pix_fmt",
                   "yuv420p", "-c:a", "aac", "-movflags", "+faststart", clip});
  return clip;
}

int freePort() {
  // Binding port 0 on the loopback address lets the kernel choose a port. getsockname reads that
  // port back, and the socket is closed before the number is returned.
  const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  ::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof(address));
  ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(probe);
  return ntohs(address.sin_port);
}

class PopupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Exits 1 when WebSocket is not a function under the flag, and the test is then skipped.
    if (sys::runProcess({"node", "--experimental-websocket", "-e", "if (typeof WebSocket !== 'function') process.exit(1)"}) !=
        0) {
      GTEST_SKIP() << "node with a WebSocket is not installed";
    }
  }

  std::vector<std::pair<std::string, std::string>> environment() const {
    // Every child gets these two values, so the program, the browser host and the browsers share
    // one runtime folder and one home inside the test's folders.
    return {{"XDG_RUNTIME_DIR", runtime_.path().string()}, {"HOME", home_.path().string()}};
  }

  // The socket lies in the runtime folder that environment() hands to each child.
  std::string socketPath() const { return runtime_ / "quillix-dodar-browser.sock"; }

  void startProgram(const GuardedSite& site) {
    std::vector<std::pair<std::string, std::string>> trusting = environment();
    // CURL_CA_BUNDLE names the site's authority file so the program's downloads from the HTTPS
    // site verify.
    trusting.emplace_back("CURL_CA_BUNDLE", site.authority());
    program_ = std::make_unique<peers::ChildProcess>(
        peers::ChildProcess::Options{{Bin + "/popup-test-program"}, trusting, programFolder_.path().string(), false});
    // The socket file appearing within 10 s is taken as the program listening.
    ASSERT_TRUE(waitFor([&] { return fs::exists(socketPath()); }, 10s)) << "the program does not listen";
  }

  // Reads the program's lines until one starts with `start`; its rest, or nothing.
  std::optional<std::string> programLine(const std::string& start, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      // Each read waits up to 1 s; an empty read just loops until the deadline.
      const std::optional<std::string> line = program_->readLine(1s);
      if (!line) continue;
      // Every line read, including those skipped here, is kept in transcript_ for failure
      // messages.
      transcript_ += *line + "\n";
      if (line->starts_with(start)) return line->substr(start.size());
    }
    return std::nullopt;
  }

  // The tab of the dismissed offer of the site's clip.
  std::optional<std::string> dismissedTab(const GuardedSite& site) {
    // The program prints "dismissed <media URL> tab <id>", and the id is what remains.
    const std::optional<std::string> rest = programLine("dismissed " + site.mediaUrl() + " tab ", 90s);
    return rest;
  }

  // Runs the popup driver; its output, and whether every step came.
  bool drive(const std::vector<std::string>& arguments, std::string& output) {
    std::vector<std::string> argv = {"node", "--experimental-websocket", Driver};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    peers::ChildProcess driver({argv, environment(), {}, false});
    // Reads all of the driver's output for up to 120 s, then requires exit status 0 within 10 s.
    output = driver.readRest(120s);
    return driver.waitExit(10s) == 0;
  }

  // The accepted second offer ends done, with the whole clip in the program's video folder.
  void expectAcceptedAndDownloaded(const GuardedSite& site, const std::string& clip) {
    // The job number from "accepted <media URL> job <n>" selects the state line to wait for.
    const std::optional<std::string> job = programLine("accepted " + site.mediaUrl() + " job ", 30s);
    ASSERT_TRUE(job) << transcript_;
    ASSERT_TRUE(programLine("job " + *job + " state 8", 90s)) << transcript_ << site.log();
    bool whole = false;
    // Any regular file of exactly the clip's size, at any depth in the video folder, counts as the
    // whole download.
    for (const fs::directory_entry& file : fs::recursive_directory_iterator(programFolder_ / "video")) {
      whole = whole || (file.is_regular_file() && file.file_size() == fs::file_size(clip));
    }
    EXPECT_TRUE(whole) << "no file of the clip's size in the video folder";
  }

  void stopProgram() {
    // SIGTERM, then up to 10 s for the program to exit.
    kill(program_->pid(), SIGTERM);
    program_->waitExit(10s);
  }

  // The browser starts the host through this script, which notes that it ran.
  std::string hostLauncher() const {
    const std::string path = launcher_ / "quillix-browser-host";
    // The script truncates or creates started, then replaces itself with the real host and passes
    // on the browser's arguments; both paths are single-quoted.
    writeFile(path,
              "#!/bin/sh\n: > '" + (launcher_ / "started") + "'\nexec '" + Bin + "/quillix-browser-host' \"$@\"\n");
    // owner_all makes the script executable for the owner, so the browser can run it.
    fs::permissions(path, fs::perms::owner_all);
    return path;
  }

  // started appears only once a browser has launched the host through the script.
  bool hostStarted() const { return waitFor([&] { return fs::exists(launcher_ / "started"); }, 60s); }

  TempFolder runtime_, home_, programFolder_, profile_, launcher_, media_;
  std::unique_ptr<peers::ChildProcess> program_;
  std::string transcript_;
};

TEST_F(PopupTest, ChromiumBringsBackADismissedVideoWithAClick) {
  if (!fs::exists("/usr/bin/chromium")) GTEST_SKIP() << "Debian's chromium is not installed (apt-get install chromium)";
  const std::string clip = largeClip(media_);
  const GuardedSite site(PageTitle, progressiveMedia(clip));
  ASSERT_TRUE(site.running());
  // Registers the launcher as the native messaging host in the profile's NativeMessagingHosts
  // folder.
  ASSERT_EQ(sys::runProcess({Source + "/scripts/install-browser-host.sh", hostLauncher(), "--chromium",
                             profile_ / "NativeMessagingHosts"}),
            0);
  HeadlessChromium chromium({profile_.path().string(), site.publicKeyHash(), environment()});
  ASSERT_TRUE(chromium.open(site.gatedPageUrl()));
  ASSERT_TRUE(hostStarted());
  const std::string port = readFile(profile_ / "DevToolsActivePort");
  // DevToolsActivePort holds the port on its first line, so the text is cut at the first newline.
  const std::string endpoint = "http://127.0.0.1:" + port.substr(0, port.find('\n'));
  std::string shown;
  // Before the program runs, the popup for tab 1 must show that it is not running.
  EXPECT_TRUE(drive({"chromium", endpoint, std::string(ChromiumPopup) + "?tab=1", "--wait", "Quillix Dodar is not running"},
                    shown))
      << shown;

  startProgram(site);
  // The gate opens only after the program listens, so the page's video is detected by a running
  // program.
  site.openGate();
  const std::optional<std::string> tab = dismissedTab(site);
  ASSERT_TRUE(tab) << transcript_ << site.log();
  const char* shots = std::getenv("QUILLIX_POPUP_SHOTS");
  // Screenshots go to QUILLIX_POPUP_SHOTS when set, otherwise to the media folder.
  const std::string shotFolder = shots != nullptr ? shots : media_.path().string();
  const std::string popup = std::string(ChromiumPopup) + "?tab=" + *tab;
  // The driver waits for "dismissed" and saves a shot. It then clicks the row with the page title
  // and waits for "Offered again".
  ASSERT_TRUE(drive({"chromium", endpoint, popup, "--wait", "dismissed", "--shot", shotFolder + "/popup-dismissed.png",
                     "--click-row", PageTitle, "--then", "Offered again"},
                    shown))
      << shown;
  EXPECT_NE(shown.find(std::string(PageTitle) + "\nfile · 4."), std::string::npos) << shown;
  expectAcceptedAndDownloaded(site, clip);
  EXPECT_TRUE(drive({"chromium", endpoint, popup, "--wait", "downloaded", "--shot", shotFolder + "/popup-downloaded.png"},
                    shown))
      << shown;
  stopProgram();
}

TEST_F(PopupTest, FirefoxBringsBackADismissedVideoWithAClick) {
  if (!fs::exists("/usr/bin/firefox-esr")) GTEST_SKIP() << "Debian's firefox-esr is not installed";
  if (!fs::exists(WebExt)) GTEST_SKIP() << "web-ext is not installed (tests/companion/web-ext/install.sh)";
  const std::string clip = largeClip(media_);
  const GuardedSite site(PageTitle, progressiveMedia(clip));
  ASSERT_TRUE(site.running());
  const std::string nss = "sql:" + profile_.path().string();
  // A new password-less NSS database in the profile. The site's authority is then added with trust
  // C,, so Firefox accepts the HTTPS site.
  ASSERT_EQ(sys::runProcess({"certutil", "-N", "-d", nss, "--empty-password"}), 0);
  ASSERT_EQ(sys::runProcess({"certutil", "-A", "-n", "quillix-test", "-t", "C,,", "-i", site.authority(), "-d", nss}), 0);
  ASSERT_EQ(sys::runProcess({Source + "/scripts/install-browser-host.sh", hostLauncher(), "--firefox",
                             home_ / ".mozilla/native-messaging-hosts"}),
            0);
  // The port for remote debugging; the driver connects to its /session WebSocket endpoint.
  const int port = freePort();
  // web-ext loads the extension from browser/ into the prepared profile, runs Firefox headless and
  // opens the gated page. --no-input and --no-reload keep it from reading the terminal or
  // reloading on file changes.
  peers::ChildProcess firefox({{WebExt, "run", "--source-dir=" + Source + "/browser", "--firefox=/usr/bin/firefox-esr",
                                "--firefox-profile=" + profile_.path().string(), "--arg=--headless",
                                "--arg=--remote-debugging-port=" + std::to_string(port), "--arg=--remote-allow-system-access", "--no-input", "--no-reload",
                                "--start-url=" + site.gatedPageUrl()},
                               environment(),
                               {},
                               false});
  ASSERT_TRUE(hostStarted());
  const std::string endpoint = "ws://127.0.0.1:" + std::to_string(port) + "/session";
  const std::string popupPage = "popup.html";
  std::string shown;
  EXPECT_TRUE(drive({"firefox", endpoint, popupPage + "?tab=1", "--addon", FirefoxAddon, "--wait",
                     "Quillix Dodar is not running"},
                    shown))
      << shown;

  startProgram(site);
  site.openGate();
  const std::optional<std::string> tab = dismissedTab(site);
  ASSERT_TRUE(tab) << transcript_ << site.log();
  ASSERT_TRUE(drive({"firefox", endpoint, popupPage + "?tab=" + *tab, "--addon", FirefoxAddon, "--wait", "dismissed",
                     "--click-row", PageTitle,
                     "--then", "Offered again"},
                    shown))
      << shown;
  expectAcceptedAndDownloaded(site, clip);
  stopProgram();
  // SIGINT asks web-ext to stop, and it must exit within 20 s.
  kill(firefox.pid(), SIGINT);
  EXPECT_TRUE(firefox.waitExit(20s));
}

}  // namespace
}  // namespace quillix::test
