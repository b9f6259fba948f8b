// The whole road of a video a page plays over HTTPS: a real browser with the extension loaded
// from browser/, the native host started by the browser, `quillix-cli run` listening on the
// user's socket, and a local nginx that refuses the media (a clip, or a stream's playlists, keys
// and segments) to anyone without the page's cookie and referer. Skipped with a message where
// the browser or a page's player is not installed.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <iomanip>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "capture/detection_table.h"
#include "capture/joined_text_tracks.h"
#include "capture/known_streams.h"
#include "companion/browser_detection.h"
#include "companion/browser_message.h"
#include "engine/offer_facts.h"
#include "platform/sys/processes.h"
#include "tests/companion/browser_site.h"
#include "tests/companion/headless_chromium.h"
#include "tests/companion/live_stream.h"
#include "tests/companion/piece_pages.h"
#include "tests/companion/recording_program.h"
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
const std::string WebExt = Source + "/tests/companion/web-ext/node_modules/.bin/web-ext";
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

class BrowserEndToEndTest : public ::testing::Test {
 protected:
  // Starts `quillix-cli run` in its own program folder, listening on a runtime folder of the test
  // and trusting the site's authority, with `options` (such as a format) after its own.
  std::unique_ptr<peers::ChildProcess> startProgram(const GuardedSite& site,
                                                    const std::vector<std::string>& options = {}) {
    fs::create_directories(program_.path() / "converted");
    std::vector<std::pair<std::string, std::string>> trusting = environment();
    trusting.emplace_back("CURL_CA_BUNDLE", site.authority());
    std::vector<std::string> argv = {Bin + "/quillix-cli", "run", "--keep-flv", "--folder", program_ / "converted"};
    argv.insert(argv.end(), {"--read", emptyCapture(program_)});
    argv.insert(argv.end(), options.begin(), options.end());
    auto run = std::make_unique<peers::ChildProcess>(
        peers::ChildProcess::Options{argv, trusting, program_.path().string(), false});
    EXPECT_TRUE(waitForFile(socketPath(), 10s)) << "the program does not listen";
    return run;
  }

  std::vector<std::pair<std::string, std::string>> environment() const {
    return {{"XDG_RUNTIME_DIR", runtime_.path().string()}, {"HOME", home_.path().string()}};
  }

  std::string socketPath() const { return runtime_ / "quillix-dodar-browser.sock"; }

  // The browser starts the host through this script, which notes that it ran. The extension
  // connects to its host as the last step of its start, once its listeners are in place: a browser
  // may show the extension well before then, and a request made in between passes unseen.
  std::string hostLauncher() const {
    const std::string path = launcher_ / "quillix-browser-host";
    writeFile(path,
              "#!/bin/sh\n: > '" + (launcher_ / "started") + "'\nexec '" + Bin + "/quillix-browser-host' \"$@\"\n");
    fs::permissions(path, fs::perms::owner_all);
    return path;
  }

  // Lets the site's gated page go on to the video page once the extension runs.
  bool openGateOnceExtensionRuns(const GuardedSite& site) const {
    if (!waitForFile(launcher_ / "started", 60s)) return false;
    site.openGate();
    return true;
  }

  // Headless Chromium with the extension and its host, showing the site's video page once the
  // extension runs; empty when it never does.
  std::unique_ptr<HeadlessChromium> openInChromium(const GuardedSite& site) {
    std::unique_ptr<HeadlessChromium> chromium = startChromium(site, "about:blank");
    const bool opened = chromium && chromium->open(site.gatedPageUrl()) && openGateOnceExtensionRuns(site);
    return opened ? std::move(chromium) : nullptr;
  }

  // Headless Chromium with the extension and its host, starting on `page`; empty when the host
  // cannot be installed.
  std::unique_ptr<HeadlessChromium> startChromium(const GuardedSite& site, const std::string& page) {
    if (sys::runProcess({Source + "/scripts/install-browser-host.sh", hostLauncher(), "--chromium",
                         profile_ / "NativeMessagingHosts"}) != 0) {
      return nullptr;
    }
    HeadlessChromium::Options options{profile_.path().string(), site.publicKeyHash(), environment()};
    options.startPage = page;
    return std::make_unique<HeadlessChromium>(options);
  }

  // Why Firefox cannot run here, or nothing when it can.
  static std::string firefoxMissing() {
    if (!fs::exists("/usr/bin/firefox-esr")) return "Debian's firefox-esr is not installed";
    if (!fs::exists(WebExt)) return "web-ext is not installed (tests/companion/web-ext/install.sh)";
    return {};
  }

  // Firefox ESR run by web-ext (installed by tests/companion/web-ext/install.sh), which loads the
  // extension as a temporary add-on into a profile that trusts the site's authority, with the host
  // installed for the test's user, showing the site's video page once the extension runs; empty
  // when it never does.
  std::unique_ptr<peers::ChildProcess> openInFirefox(const GuardedSite& site) {
    std::unique_ptr<peers::ChildProcess> firefox = startFirefox(site, site.gatedPageUrl());
    if (!firefox || openGateOnceExtensionRuns(site)) return firefox;
    closeFirefox(*firefox);
    return nullptr;
  }

  // Firefox as above, starting on `page`; empty when the profile or the host cannot be prepared.
  std::unique_ptr<peers::ChildProcess> startFirefox(const GuardedSite& site, const std::string& page) {
    const std::string nss = "sql:" + profile_.path().string();
    const bool prepared = sys::runProcess({"certutil", "-N", "-d", nss, "--empty-password"}) == 0 &&
                          sys::runProcess({"certutil", "-A", "-n", "quillix-test", "-t", "C,,", "-i", site.authority(),
                                           "-d", nss}) == 0 &&
                          sys::runProcess({Source + "/scripts/install-browser-host.sh", hostLauncher(), "--firefox",
                                           home_ / ".mozilla/native-messaging-hosts"}) == 0;
    if (!prepared) return nullptr;
    return std::make_unique<peers::ChildProcess>(peers::ChildProcess::Options{
        {WebExt, "run", "--source-dir=" + Source + "/browser", "--firefox=/usr/bin/firefox-esr",
         "--firefox-profile=" + profile_.path().string(), "--arg=--headless", "--no-input", "--no-reload",
         "--start-url=" + page},
        environment(),
        {},
        false});
  }

  // web-ext closes its Firefox on an interrupt; a plain stop would leave the browser behind.
  static void closeFirefox(peers::ChildProcess& firefox) {
    kill(firefox.pid(), SIGINT);
    EXPECT_TRUE(firefox.waitExit(20s));
  }

  // The download kept beside the converted file (`--keep-flv`), under its slot name.
  std::string keptDownload(int slot = 0) const { return test::keptDownload(program_ / "converted", slot); }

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

  TempFolder runtime_, home_, program_, profile_, launcher_;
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
    {"ProgressiveMp4", [] { return progressiveMedia(mediaFile(Media::MainMp4)); },
     [] { return mediaFile(Media::MainMp4); }},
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
  const std::unique_ptr<HeadlessChromium> chromium = openInChromium(site);
  ASSERT_TRUE(chromium) << "the extension's worker did not start";
  expectOneConvertedOffer(*run, site, GetParam().source());
}

INSTANTIATE_TEST_SUITE_P(Pages, ChromiumPageTest, ::testing::ValuesIn(PageCases),
                         [](const auto& test) { return std::string(test.param.name); });

TEST_F(BrowserEndToEndTest, FirefoxPlayingAGuardedMp4GivesOneOfferThatEndsConverted) {
  if (const std::string missing = firefoxMissing(); !missing.empty()) GTEST_SKIP() << missing;
  const GuardedSite site(PageTitle, progressiveMedia(mediaFile(Media::MainMp4)));
  ASSERT_TRUE(site.running());
  const std::unique_ptr<peers::ChildProcess> run = startProgram(site);
  const std::unique_ptr<peers::ChildProcess> firefox = openInFirefox(site);
  ASSERT_TRUE(firefox);
  expectOneConvertedOffer(*run, site, mediaFile(Media::MainMp4));
  closeFirefox(*firefox);
}

// A page as video sites make them: four guarded previews that loop muted, each a small file the
// browser fetches whole, and the main video, which starts once every preview plays so that the
// browser has seen the previews before it.
SiteMedia pageWithPreviews() {
  SiteMedia media = progressiveMedia(mediaFile(Media::MainMp4));
  const std::string preview = readFile(mediaFile(Media::PreviewMp4));
  std::string previews;
  for (int n = 1; n <= 4; ++n) {
    const std::string path = "media/preview-" + std::to_string(n) + ".mp4";
    media.files.emplace_back(path, preview);
    previews += "<video autoplay muted loop playsinline src=\"/" + path + "\"></video>";
  }
  media.locations += "    location = /previews-playing { return 204; }\n";
  media.startPlayer = "document.body.insertAdjacentHTML('beforeend', '" + previews +
                      "');\n"
                      "const playing = (p) => new Promise((r) => p.addEventListener('playing', r, {once: true}));\n"
                      "Promise.all([...document.querySelectorAll('video[loop]')].map(playing)).then(() => {\n"
                      "  fetch('/previews-playing');\n" +
                      media.startPlayer + "});\n";
  return media;
}

class PreviewsPageTest : public BrowserEndToEndTest {
 protected:
  // The one offer is the main video's, and the previews did play before it.
  void expectOnlyTheMainVideoOffered(peers::ChildProcess& run, const GuardedSite& site) {
    expectOneConvertedOffer(run, site, mediaFile(Media::MainMp4));
    EXPECT_NE(site.log().find(" 204 /previews-playing"), std::string::npos) << "the previews never played\n"
                                                                            << site.log();
  }
};

TEST_F(PreviewsPageTest, ChromiumOffersTheMainVideoAndNoneOfTheLoopingPreviews) {
  if (!fs::exists("/usr/bin/chromium")) GTEST_SKIP() << "Debian's chromium is not installed (apt-get install chromium)";
  const GuardedSite site(PageTitle, pageWithPreviews());
  ASSERT_TRUE(site.running());
  const std::unique_ptr<peers::ChildProcess> run = startProgram(site);
  const std::unique_ptr<HeadlessChromium> chromium = openInChromium(site);
  ASSERT_TRUE(chromium) << "the extension's worker did not start";
  expectOnlyTheMainVideoOffered(*run, site);
}

TEST_F(PreviewsPageTest, FirefoxOffersTheMainVideoAndNoneOfTheLoopingPreviews) {
  if (const std::string missing = firefoxMissing(); !missing.empty()) GTEST_SKIP() << missing;
  const GuardedSite site(PageTitle, pageWithPreviews());
  ASSERT_TRUE(site.running());
  const std::unique_ptr<peers::ChildProcess> run = startProgram(site);
  const std::unique_ptr<peers::ChildProcess> firefox = openInFirefox(site);
  ASSERT_TRUE(firefox);
  expectOnlyTheMainVideoOffered(*run, site);
  closeFirefox(*firefox);
}

// Requests a page makes beside its video, each answered by the site as `location` says. Only GETs
// the server answered 2xx with media may leave the browser with the page's cookie; each refused
// request has a media name and is refused for one reason alone.
struct Probe {
  const char* path;
  const char* method;
  const char* location;  // the nginx directives that answer it
  bool forwarded;
};

const Probe Probes[] = {
    // A TypeScript source served as the script it is.
    {"/probe/main.ts", "GET", "types { application/javascript ts; }", false},
    // Sent data, answered with a video type.
    {"/probe/clip.mp4", "POST", "return 201 'stored';", false},
    // Refused, with an audio type.
    {"/probe/report.ogg", "GET", "return 403 'refused';", false},
    // A segment name with the type a plain Python server gives every .ts.
    {"/probe/lesson.ts", "GET", "types { text/vnd.trolltech.linguist ts; }", false},
    // nginx's own type for .ts.
    {"/probe/segment.ts", "GET", "", true},
    // A media name the server knows no type for, or sends none for.
    {"/probe/piece.m4s", "GET", "default_type application/octet-stream;", true},
    {"/probe/untyped.ts", "GET", "types { } default_type \"\";", true},
    // A playlist known by its type alone.
    {"/probe/live", "GET", "default_type application/vnd.apple.mpegurl;", true},
};

// The guarded clip, played once the page has made every probe request one after the other, so
// that anything the extension forwards for a probe reaches the program before the clip does.
SiteMedia probingMedia() {
  SiteMedia media = progressiveMedia(mediaFile(Media::Mp4));
  std::string requests;
  for (const Probe& probe : Probes) {
    requests += std::string("['") + probe.path + "', '" + probe.method + "'], ";
    media.locations += std::string("    location = ") + probe.path + " { " + probe.location + " }\n";
    media.files.emplace_back(std::string(probe.path).substr(1), "bytes of " + std::string(probe.path) + "\n");
  }
  media.startPlayer = "(async () => {\n  for (const [path, method] of [" + requests +
                      "]) {\n"
                      "    const headers = {Authorization: 'Bearer t0ken'};\n"
                      "    await fetch(path, {method, headers}).then((r) => r.arrayBuffer()).catch(() => {});\n"
                      "  }\n" +
                      media.startPlayer + "})();\n";
  return media;
}

// The fields of a media message, each one read by the program.
const std::set<std::string> MessageFields = {"type",        "url",           "method",       "headers",   "status",
                                             "contentType", "contentLength", "contentRange", "pageTitle", "tabId"};

std::vector<nlohmann::json> mediaMessages(RecordingProgram& program) {
  std::vector<nlohmann::json> messages;
  for (const std::string& text : program.received()) {
    nlohmann::json message = nlohmann::json::parse(text, nullptr, false);
    if (message.value("type", "") == "media") messages.push_back(std::move(message));
  }
  return messages;
}

// Waits for the clip, then checks that nothing but the probes answered with media came before it,
// and that the clip came with the page's cookie and title and without anything the program does
// not read.
void expectOnlyAnsweredMediaForwarded(RecordingProgram& program, const GuardedSite& site) {
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  const auto isClip = [&](const nlohmann::json& m) { return m.value("url", "") == site.mediaUrl(); };
  std::vector<nlohmann::json> messages;
  while (std::ranges::none_of(messages = mediaMessages(program), isClip)) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline)
        << "the clip never reached the program, which got " << ::testing::PrintToString(program.received()) << "\n"
        << site.log();
    std::this_thread::sleep_for(100ms);
  }
  std::this_thread::sleep_for(2s);  // in case the clip's own messages overtook another
  std::set<std::string> forwarded, expected = {site.mediaUrl()};
  for (const nlohmann::json& message : mediaMessages(program)) forwarded.insert(message.value("url", ""));
  for (const Probe& probe : Probes) {
    if (probe.forwarded) expected.insert(site.origin() + probe.path);
  }
  EXPECT_EQ(forwarded, expected) << site.log();
  const nlohmann::json clip = *std::ranges::find_if(messages, isClip);
  std::set<std::string> fields;
  for (const auto& [name, value] : clip.items()) fields.insert(name);
  EXPECT_EQ(fields, MessageFields) << clip.dump();
  EXPECT_EQ(clip.value("pageTitle", ""), PageTitle);
  EXPECT_TRUE(clip["headers"].contains("Cookie")) << clip.dump();
}

class ExtensionFilterTest : public BrowserEndToEndTest {};

TEST_F(ExtensionFilterTest, ChromiumForwardsOnlyGetsAnsweredWithMedia) {
  if (!fs::exists("/usr/bin/chromium")) GTEST_SKIP() << "Debian's chromium is not installed (apt-get install chromium)";
  const GuardedSite site(PageTitle, probingMedia());
  ASSERT_TRUE(site.running());
  RecordingProgram program(socketPath());
  const std::unique_ptr<HeadlessChromium> chromium = openInChromium(site);
  ASSERT_TRUE(chromium) << "the extension's worker did not start";
  expectOnlyAnsweredMediaForwarded(program, site);
}

TEST_F(ExtensionFilterTest, FirefoxForwardsOnlyGetsAnsweredWithMedia) {
  if (const std::string missing = firefoxMissing(); !missing.empty()) GTEST_SKIP() << missing;
  const GuardedSite site(PageTitle, probingMedia());
  ASSERT_TRUE(site.running());
  RecordingProgram program(socketPath());
  const std::unique_ptr<peers::ChildProcess> firefox = openInFirefox(site);
  ASSERT_TRUE(firefox);
  expectOnlyAnsweredMediaForwarded(program, site);
  closeFirefox(*firefox);
}

// A page whose video names a subtitle file: in the page's markup, so that the file is known before
// the video's request leaves, or added once the video plays, after the program took the video.
struct SubtitledPageCase {
  const char* name;
  bool trackAddedOncePlaying;
};

const SubtitledPageCase SubtitledPageCases[] = {{"TrackInTheMarkup", false}, {"TrackAddedOncePlaying", true}};

constexpr const char* SubtitleTrack = R"(<track src="/media/subs.vtt" srclang="en" label="English" default>)";

SiteMedia subtitledClip(bool trackAddedOncePlaying) {
  SiteMedia media = progressiveMedia(mediaFile(Media::MainMp4));
  media.files.emplace_back("media/subs.vtt", "WEBVTT\n\n00:00.000 --> 00:01.500\nHello from the page\n");
  if (trackAddedOncePlaying) {
    media.startPlayer += "v.addEventListener('playing', () => v.insertAdjacentHTML('beforeend', '" +
                         std::string(SubtitleTrack) + "'), {once: true});\n";
  } else {
    media.videoChildren = SubtitleTrack;
  }
  return media;
}

class SubtitledPageTest : public BrowserEndToEndTest, public ::testing::WithParamInterface<SubtitledPageCase> {
 protected:
  void SetUp() override {
    clearDetections();
    forgetKnownStreams();
  }

  // Whether the extension has sent what the page makes it send: the clip, and its file with it or
  // in a note. A file in the markup may still come in a note: a browser may hand over the clip's
  // request before the page's watcher has read the markup.
  static bool sentEverything(RecordingProgram& program, const GuardedSite& site) {
    bool clip = false, file = false;
    for (const std::string& text : program.received()) {
      const nlohmann::json message = nlohmann::json::parse(text, nullptr, false);
      const bool isClip = message.value("type", "") == "media" && message.value("url", "") == site.mediaUrl();
      clip = clip || isClip;
      file = file || (isClip && message.contains("textTracks")) || message.value("type", "") == "textTracks";
    }
    return clip && file;
  }

  // Hands the extension's messages, in the order they came, to the program's intake, and checks
  // that the video's detection has the page's file as the page described it.
  void expectTheVideoToHaveThePagesSubtitles(RecordingProgram& program, const GuardedSite& site) {
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!sentEverything(program, site)) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << ::testing::PrintToString(program.received()) << "\n"
                                                            << site.log();
      std::this_thread::sleep_for(100ms);
    }
    std::this_thread::sleep_for(2s);  // whatever else the page makes the extension send
    std::optional<bool> firstClipHadTracks;
    for (const std::string& text : program.received()) {
      const companion::BrowserMessage parsed = companion::parseBrowserMessage(text);
      if (const auto* request = std::get_if<companion::BrowserRequest>(&parsed)) {
        if (request->url == site.mediaUrl() && !firstClipHadTracks) firstClipHadTracks = !request->textTracks.empty();
        companion::offerBrowserRequest(*request);
      }
      if (const auto* note = std::get_if<companion::TextTracksNote>(&parsed)) companion::joinTextTracks(*note);
    }
    const auto offered = std::ranges::find_if(DetectionTable, [&](const Detection& row) {
      return row.offerPending.load() == 1 && row.host + row.path == site.mediaUrl();
    });
    ASSERT_NE(offered, DetectionTable.end()) << ::testing::PrintToString(program.received());
    const PageTextTrack expected{site.origin() + "/media/subs.vtt", "en", "English", true};
    EXPECT_EQ(offered->pageTextTracks, std::vector<PageTextTrack>{expected})
        << ::testing::PrintToString(program.received());
    if (GetParam().trackAddedOncePlaying) {
      EXPECT_EQ(firstClipHadTracks, false) << "the file came before the video's request";
    }
    std::cout << GetParam().name
              << ": the clip's first message carried the file: " << firstClipHadTracks.value_or(false) << "\n";
  }
};

TEST_P(SubtitledPageTest, ChromiumHandsTheVideoOverWithItsSubtitleFile) {
  if (!fs::exists("/usr/bin/chromium")) GTEST_SKIP() << "Debian's chromium is not installed (apt-get install chromium)";
  const GuardedSite site(PageTitle, subtitledClip(GetParam().trackAddedOncePlaying));
  ASSERT_TRUE(site.running());
  RecordingProgram program(socketPath());
  const std::unique_ptr<HeadlessChromium> chromium = openInChromium(site);
  ASSERT_TRUE(chromium) << "the extension's worker did not start";
  expectTheVideoToHaveThePagesSubtitles(program, site);
}

// Disabled: Firefox hands the page's markup file over in about one run of three here (its
// watcher's report does not reach the background in the others), and may name a file added once
// playing in the clip's first message.
TEST_P(SubtitledPageTest, DISABLED_FirefoxHandsTheVideoOverWithItsSubtitleFile) {
  if (const std::string missing = firefoxMissing(); !missing.empty()) GTEST_SKIP() << missing;
  const GuardedSite site(PageTitle, subtitledClip(GetParam().trackAddedOncePlaying));
  ASSERT_TRUE(site.running());
  RecordingProgram program(socketPath());
  const std::unique_ptr<peers::ChildProcess> firefox = openInFirefox(site);
  ASSERT_TRUE(firefox);
  expectTheVideoToHaveThePagesSubtitles(program, site);
  closeFirefox(*firefox);
}

INSTANTIATE_TEST_SUITE_P(Pages, SubtitledPageTest, ::testing::ValuesIn(SubtitledPageCases),
                         [](const auto& test) { return std::string(test.param.name); });

// The streams of a file as ffprobe lists them: "codec_name,codec_type,language" each.
std::vector<std::string> streamsOf(const std::string& path) {
  std::istringstream lines(
      ffprobeOutput({"-show_entries", "stream=codec_type,codec_name:stream_tags=language", "-of", "csv=p=0"}, path));
  std::vector<std::string> streams;
  for (std::string line; std::getline(lines, line);) streams.push_back(line);
  return streams;
}

// The whole road of a subtitled page: one job holds the video and the page's subtitles, kept
// beside the MP4 output as "<name>.en.vtt" and inside it as an English text track.
TEST_P(SubtitledPageTest, ChromiumKeepsThePagesSubtitlesWithTheVideosJob) {
  if (!fs::exists("/usr/bin/chromium")) GTEST_SKIP() << "Debian's chromium is not installed (apt-get install chromium)";
  const GuardedSite site(PageTitle, subtitledClip(GetParam().trackAddedOncePlaying));
  ASSERT_TRUE(site.running());
  constexpr const char* IpodVideoMp4 = "6";
  const std::unique_ptr<peers::ChildProcess> run =
      startProgram(site, {"--format", IpodVideoMp4, "--subtitles", "en"});
  const std::unique_ptr<HeadlessChromium> chromium = openInChromium(site);
  ASSERT_TRUE(chromium) << "the extension's worker did not start";
  RunOutput lines(*run);
  ASSERT_TRUE(lines.waitForState(site.mediaUrl(), "Done", 120s)) << lines.transcript() << site.log();
  ASSERT_TRUE(lines.waitForOutput(site.mediaUrl(), 10s)) << lines.transcript();
  const fs::path output = lines.outputOf(site.mediaUrl());
  const fs::path sidecar = output.parent_path() / (output.stem().string() + ".en.vtt");
  EXPECT_NE(readFile(sidecar).find("Hello from the page"), std::string::npos) << sidecar;
  const std::vector<std::string> streams = streamsOf(output);
  EXPECT_EQ(std::ranges::count_if(streams, [](const std::string& s) { return s.starts_with("mov_text,subtitle,"); }), 1)
      << ::testing::PrintToString(streams);
  EXPECT_TRUE(std::ranges::any_of(streams, [](const std::string& s) { return s.ends_with(",eng"); }))
      << ::testing::PrintToString(streams);
  kill(run->pid(), SIGTERM);
  const std::string rest = run->readRest(5s);
  EXPECT_EQ((lines.transcript() + rest).find("job 1:"), std::string::npos) << "one job for the page";
}

// Pages whose player fetches its files in pieces: each video on the page is one offer, whose
// download holds every packet of its file, or of its video-only and audio-only files together.
// The download of a large file fetches its pieces after the first side by side.
struct PiecePageCase {
  const char* name;
  PiecePageKind kind;
  bool sideBySide = false;
};

const PiecePageCase PiecePageCases[] = {
    {"QueryRanges", PiecePageKind::LargeFileByQueryRanges, true},
    {"RangeHeaders", PiecePageKind::RangeHeaders},
    {"VideoAndAudioInPieces", PiecePageKind::VideoAndAudio},
    {"VideoAndAudioByBytePieces", PiecePageKind::VideoAndAudioByBytes},
    {"WebmByRanges", PiecePageKind::WebmByRange},
    {"TwoUnrelatedVideos", PiecePageKind::TwoVideos},
};

// The pieces after the first that the program asked for by "range=a-b": the page's player asks
// for 256 KiB only, and the program for at least 1 MiB (less only for the file's last piece), so a
// piece of any other length is the program's.
std::vector<SiteRequest> programPiecesAfterFirst(const GuardedSite& site, const std::string& path) {
  static const std::regex piece(R"(^range=(\d+)-(\d+)$)");
  std::vector<SiteRequest> pieces;
  for (const SiteRequest& request : site.requests()) {
    std::smatch match;
    if (request.uri != path || !std::regex_match(request.query, match, piece)) continue;
    const int64_t first = std::stoll(match[1]), length = std::stoll(match[2]) - first + 1;
    if (first > 0 && length != 256 * 1024) pieces.push_back(request);
  }
  return pieces;
}

// The most of `requests` the server was answering at one moment: each ran for its time until it
// ended.
size_t mostAtOnce(const std::vector<SiteRequest>& requests) {
  size_t most = 0;
  for (const SiteRequest& request : requests) {
    const double moment = request.endSeconds - request.seconds;
    most = std::max<size_t>(most, std::ranges::count_if(requests, [moment](const SiteRequest& other) {
                              return other.endSeconds - other.seconds <= moment && moment < other.endSeconds;
                            }));
  }
  return most;
}

class PiecePageTest : public BrowserEndToEndTest, public ::testing::WithParamInterface<PiecePageCase> {
 protected:
  static PiecePage page() { return piecePage(GetParam().kind, streamSource(), mediaFile(Media::MainMp4)); }

  void expectOneOfferPerVideo(peers::ChildProcess& run, const GuardedSite& site, const PiecePage& page) {
    RunOutput lines(run);
    for (const PieceOffer& offer : page.offers) {
      const std::string url = site.origin() + offer.path;
      ASSERT_TRUE(lines.waitForState(url, "Done", 120s)) << url << "\n" << lines.transcript() << site.log();
      EXPECT_EQ(countPackets(keptDownload(*lines.slotOf(url))), packetsOf(offer)) << url;
    }
    std::this_thread::sleep_for(3s);
    kill(run.pid(), SIGTERM);
    const std::string rest = run.readRest(5s);
    const std::string nextJob = "job " + std::to_string(page.offers.size()) + ":";
    EXPECT_EQ((lines.transcript() + rest).find(nextJob), std::string::npos) << lines.transcript() << rest;
    EXPECT_TRUE(site.playingSince()) << "the page's video never played\n" << site.log();
    if (!page.secondPlayed.empty()) {
      EXPECT_NE(site.log().find(" 204 " + page.secondPlayed), std::string::npos);
    }
    EXPECT_EQ(site.refusedMediaRequests(), 0) << "every request must carry the page's cookie and referer";
    if (GetParam().sideBySide) expectPiecesSideBySide(site, page.offers.front());
  }

  // The site's log shows the download's pieces after the first (at least three: the file has four
  // or more) answered with 206, several at the same time, which over HTTP/1.1 means on several
  // connections.
  static void expectPiecesSideBySide(const GuardedSite& site, const PieceOffer& offer) {
    const std::vector<SiteRequest> pieces = programPiecesAfterFirst(site, offer.path.substr(0, offer.path.find('?')));
    for (const SiteRequest& piece : pieces) {
      EXPECT_EQ(piece.status, 206) << piece.query;
      std::cout << std::fixed << std::setprecision(3) << piece.endSeconds << " " << piece.status << " " << piece.uri
                << " connection " << piece.connection << " took " << piece.seconds << " s " << piece.query << "\n";
    }
    EXPECT_GE(pieces.size(), 3u) << site.log();
    EXPECT_GE(mostAtOnce(pieces), 2u) << site.log();
    std::cout << pieces.size() << " pieces after the first, at most " << mostAtOnce(pieces) << " at once\n";
  }
};

TEST_P(PiecePageTest, ChromiumGivesOneWholeOfferPerVideo) {
  if (!fs::exists("/usr/bin/chromium")) GTEST_SKIP() << "Debian's chromium is not installed (apt-get install chromium)";
  const PiecePage pieces = page();
  const GuardedSite site(PageTitle, pieces.media);
  ASSERT_TRUE(site.running());
  const std::unique_ptr<peers::ChildProcess> run = startProgram(site);
  const std::unique_ptr<HeadlessChromium> chromium = openInChromium(site);
  ASSERT_TRUE(chromium) << "the extension's worker did not start";
  expectOneOfferPerVideo(*run, site, pieces);
}

TEST_P(PiecePageTest, FirefoxGivesOneWholeOfferPerVideo) {
  if (const std::string missing = firefoxMissing(); !missing.empty()) GTEST_SKIP() << missing;
  const PiecePage pieces = page();
  const GuardedSite site(PageTitle, pieces.media);
  ASSERT_TRUE(site.running());
  const std::unique_ptr<peers::ChildProcess> run = startProgram(site);
  const std::unique_ptr<peers::ChildProcess> firefox = openInFirefox(site);
  ASSERT_TRUE(firefox);
  expectOneOfferPerVideo(*run, site, pieces);
  closeFirefox(*firefox);
}

INSTANTIATE_TEST_SUITE_P(Pages, PiecePageTest, ::testing::ValuesIn(PiecePageCases),
                         [](const auto& test) { return std::string(test.param.name); });

// What the offer of a fetch() player's page says of its size: the extension's messages, as a
// real browser sends them for the page, handed to the program's intake. One offer, showing the
// whole file's size (the video's, for a video-only file paired with its audio).
class OfferSizeTest : public BrowserEndToEndTest, public ::testing::WithParamInterface<PiecePageCase> {
 protected:
  void SetUp() override { clearDetections(); }

  // Waits until the page has played and its player had time to fetch every piece, then offers
  // what the extension forwarded.
  void expectOneOfferOfTheWholeSize(RecordingProgram& program, const GuardedSite& site, const PiecePage& page) {
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!site.playingSince() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(100ms);
    ASSERT_TRUE(site.playingSince()) << site.log();
    std::this_thread::sleep_for(3s);
    for (const nlohmann::json& message : mediaMessages(program)) {
      const companion::BrowserMessage parsed = companion::parseBrowserMessage(message.dump());
      ASSERT_TRUE(std::holds_alternative<companion::BrowserRequest>(parsed)) << message.dump();
      companion::offerBrowserRequest(std::get<companion::BrowserRequest>(parsed));
    }
    std::vector<int64_t> offeredSizes;
    for (int row = 0; row < UsableSlots; ++row) {
      if (DetectionTable[row].offerPending.load() != 1) continue;
      offeredSizes.push_back(describeRequest(copyRequest(DetectionTable[row])).sizeBytes.value_or(-1));
    }
    const auto wholeSize = static_cast<int64_t>(fs::file_size(page.offers.front().sources.front()));
    std::cout << GetParam().name << ": offered sizes " << ::testing::PrintToString(offeredSizes) << " for a file of "
              << wholeSize << " bytes\n";
    EXPECT_EQ(offeredSizes, std::vector<int64_t>{wholeSize}) << ::testing::PrintToString(program.received());
  }
};

TEST_P(OfferSizeTest, ChromiumOffersTheWholeFile) {
  if (!fs::exists("/usr/bin/chromium")) GTEST_SKIP() << "Debian's chromium is not installed (apt-get install chromium)";
  const PiecePage pieces = piecePage(GetParam().kind, streamSource(), mediaFile(Media::Mp4));
  const GuardedSite site(PageTitle, pieces.media);
  ASSERT_TRUE(site.running());
  RecordingProgram program(socketPath());
  const std::unique_ptr<HeadlessChromium> chromium = openInChromium(site);
  ASSERT_TRUE(chromium) << "the extension's worker did not start";
  expectOneOfferOfTheWholeSize(program, site, pieces);
}

TEST_P(OfferSizeTest, FirefoxOffersTheWholeFile) {
  if (const std::string missing = firefoxMissing(); !missing.empty()) GTEST_SKIP() << missing;
  const PiecePage pieces = piecePage(GetParam().kind, streamSource(), mediaFile(Media::Mp4));
  const GuardedSite site(PageTitle, pieces.media);
  ASSERT_TRUE(site.running());
  RecordingProgram program(socketPath());
  const std::unique_ptr<peers::ChildProcess> firefox = openInFirefox(site);
  ASSERT_TRUE(firefox);
  expectOneOfferOfTheWholeSize(program, site, pieces);
  closeFirefox(*firefox);
}

const PiecePageCase FetchPlayerCases[] = {
    {"VideoAndAudioByBytePieces", PiecePageKind::VideoAndAudioByBytes},
    {"WebmByRanges", PiecePageKind::WebmByRange},
};

INSTANTIATE_TEST_SUITE_P(Pages, OfferSizeTest, ::testing::ValuesIn(FetchPlayerCases),
                         [](const auto& test) { return std::string(test.param.name); });

// A page the browser opens as it starts, before its extensions may have run, and a page played a
// second time, which a browser may play from its cache without asking the site again: each gives
// its offer and a whole file downloaded with the page's headers.
class PlayEveryTimeTest : public BrowserEndToEndTest {
 protected:
  static SiteMedia twicePlayedClip() {
    SiteMedia media = progressiveMedia(mediaFile(Media::MainMp4));
    media.playsTwice = true;
    return media;
  }

  // After the first play's offer: a program started anew, which knows nothing of the first one,
  // sees the page play the clip again.
  void expectTheSecondPlayOffered(const GuardedSite& site) {
    fs::rename(program_ / "converted", program_ / "converted-first");
    fs::remove(socketPath());
    const std::unique_ptr<peers::ChildProcess> run = startProgram(site);
    site.playAgain();
    expectOneConvertedOffer(*run, site, mediaFile(Media::MainMp4));
    EXPECT_EQ(site.timesPlayed(), 2) << site.log();
  }
};

TEST_F(PlayEveryTimeTest, ChromiumOffersThePageItStartsOn) {
  if (!fs::exists("/usr/bin/chromium")) GTEST_SKIP() << "Debian's chromium is not installed (apt-get install chromium)";
  const GuardedSite site(PageTitle, progressiveMedia(mediaFile(Media::MainMp4)));
  ASSERT_TRUE(site.running());
  const std::unique_ptr<peers::ChildProcess> run = startProgram(site);
  // The page is opened as soon as the browser listens, while its extensions are still starting.
  // A page named on the command line is not used: headless Chromium on a busy machine sometimes
  // leaves that first navigation pending for good, before any request leaves it.
  const std::unique_ptr<HeadlessChromium> chromium = startChromium(site, "about:blank");
  ASSERT_TRUE(chromium && chromium->open(site.pageUrl()));
  expectOneConvertedOffer(*run, site, mediaFile(Media::MainMp4));
}

TEST_F(PlayEveryTimeTest, FirefoxOffersThePageItStartsOn) {
  if (const std::string missing = firefoxMissing(); !missing.empty()) GTEST_SKIP() << missing;
  const GuardedSite site(PageTitle, progressiveMedia(mediaFile(Media::MainMp4)));
  ASSERT_TRUE(site.running());
  const std::unique_ptr<peers::ChildProcess> run = startProgram(site);
  const std::unique_ptr<peers::ChildProcess> firefox = startFirefox(site, site.pageUrl());
  ASSERT_TRUE(firefox);
  expectOneConvertedOffer(*run, site, mediaFile(Media::MainMp4));
  closeFirefox(*firefox);
}

TEST_F(PlayEveryTimeTest, ChromiumOffersAPagePlayedAgain) {
  if (!fs::exists("/usr/bin/chromium")) GTEST_SKIP() << "Debian's chromium is not installed (apt-get install chromium)";
  const GuardedSite site(PageTitle, twicePlayedClip());
  ASSERT_TRUE(site.running());
  const std::unique_ptr<peers::ChildProcess> run = startProgram(site);
  const std::unique_ptr<HeadlessChromium> chromium = openInChromium(site);
  ASSERT_TRUE(chromium) << "the extension's worker did not start";
  expectOneConvertedOffer(*run, site, mediaFile(Media::MainMp4));
  expectTheSecondPlayOffered(site);
}

TEST_F(PlayEveryTimeTest, FirefoxOffersAPagePlayedAgainFromItsCache) {
  if (const std::string missing = firefoxMissing(); !missing.empty()) GTEST_SKIP() << missing;
  const GuardedSite site(PageTitle, twicePlayedClip());
  ASSERT_TRUE(site.running());
  const std::unique_ptr<peers::ChildProcess> run = startProgram(site);
  const std::unique_ptr<peers::ChildProcess> firefox = openInFirefox(site);
  ASSERT_TRUE(firefox);
  expectOneConvertedOffer(*run, site, mediaFile(Media::MainMp4));
  expectTheSecondPlayOffered(site);
  closeFirefox(*firefox);
}

// A guarded page playing a live HLS stream. A player may fetch a segment or two before the playlist
// that names them (the page fetching segments first always does): the page gives one offer, the
// stream's, whose job records until the stream ends and holds every segment since it started, once.
struct LivePageCase {
  const char* name;
  bool segmentsFirst;
};

const LivePageCase LivePageCases[] = {
    {"HlsJsReadsThePlaylistFirst", false},
    {"PageFetchesSegmentsFirst", true},
};

// The requests under /media/ the site answered, in the order it answered them: status and path.
std::vector<std::pair<int, std::string>> mediaRequests(const GuardedSite& site) {
  std::vector<std::pair<int, std::string>> requests;
  for (const SiteRequest& request : site.requests()) {
    if (request.uri.starts_with("/media/")) requests.emplace_back(request.status, request.uri);
  }
  return requests;
}

// The URLs of the jobs `quillix-cli run` announced, and the last "parts done/total" of each slot.
struct RunJobs {
  std::vector<std::string> urls;
  std::map<int, std::pair<int, int>> parts;
};

RunJobs jobsOf(const std::string& transcript) {
  static const std::regex announced(R"(^job \d+: (.*)$)"),
      progress(R"(^job (\d+) progress \d+ kb, parts (\d+)/(\d+)$)");
  RunJobs jobs;
  std::istringstream lines(transcript);
  std::smatch match;
  for (std::string line; std::getline(lines, line);) {
    if (std::regex_match(line, match, announced)) jobs.urls.push_back(match[1]);
    if (std::regex_match(line, match, progress)) {
      jobs.parts[std::stoi(match[1])] = {std::stoi(match[2]), std::stoi(match[3])};
    }
  }
  return jobs;
}

class LivePageTest : public BrowserEndToEndTest, public ::testing::WithParamInterface<LivePageCase> {
 protected:
  static std::string playerMissing() {
    const std::string player = liveHlsMedia(false).playerScript;
    return fs::exists(player) ? std::string() : player + " is not installed (tests/peers/web/install.sh)";
  }

  // The page's first segment request came before its first playlist request, as the page
  // fetching segments first makes it come.
  static bool segmentFetchedFirst(const std::vector<std::pair<int, std::string>>& requests) {
    const auto first = std::ranges::find_if(
        requests, [](const auto& r) { return r.second.ends_with(".ts") || r.second.ends_with(".m3u8"); });
    return first != requests.end() && first->second.ends_with(".ts");
  }

  // Lets the job record for ten seconds, ends the stream, and checks the recording and the offers.
  void expectOneWholeRecording(peers::ChildProcess& run, const GuardedSite& site, LiveHlsStream& live) {
    RunOutput lines(run);
    ASSERT_TRUE(lines.waitForState(site.mediaUrl(), "StreamRecording", 90s)) << lines.transcript() << site.log();
    const auto recording = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(10s);
    live.end();
    const int last = live.newest();
    ASSERT_TRUE(lines.waitForState(site.mediaUrl(), "Done", 120s)) << lines.transcript() << site.log();
    const auto recorded = std::chrono::duration<double>(std::chrono::steady_clock::now() - recording).count();
    // Whatever else the page fetches in the next seconds must not become a second offer.
    std::this_thread::sleep_for(4s);
    kill(run.pid(), SIGTERM);
    const std::string transcript = lines.transcript() + run.readRest(5s);
    const RunJobs jobs = jobsOf(transcript);
    EXPECT_EQ(jobs.urls, std::vector<std::string>{site.mediaUrl()}) << transcript;

    const int slot = lines.slotOf(site.mediaUrl()).value_or(-1);
    const auto [done, total] = jobs.parts.contains(slot) ? jobs.parts.at(slot) : std::pair{0, 0};
    EXPECT_EQ(done, total) << transcript;
    EXPECT_GE(done, 5) << transcript;
    const std::string kept = keptDownload(slot);
    ASSERT_TRUE(kept.ends_with(".ts")) << kept;
    const std::string since = live.segmentsJoined(last - done + 1, last, program_ / "expected.ts");
    EXPECT_EQ(countPackets(kept), countPackets(since)) << "segments " << last - done + 1 << " to " << last;
    const double duration = std::stod(probePackets(kept).duration);
    EXPECT_NEAR(duration, done * LiveHlsStream::SegmentSeconds, 0.5);

    EXPECT_TRUE(site.playingSince()) << "the page's player never played the stream\n" << site.log();
    const auto requests = mediaRequests(site);
    EXPECT_EQ(std::ranges::count(requests, 404, &std::pair<int, std::string>::first), 0) << site.log();
    EXPECT_EQ(site.refusedMediaRequests(), 0) << "every request must carry the page's cookie and referer";
    if (GetParam().segmentsFirst) {
      EXPECT_TRUE(segmentFetchedFirst(requests)) << site.log();
    }
    std::cout << "offers: " << ::testing::PrintToString(jobs.urls)
              << "; first media request a segment: " << segmentFetchedFirst(requests) << "; recorded for " << recorded
              << " s: parts " << done << "/" << total << ", duration " << duration << " s, " << countPackets(kept)
              << "\n";
  }
};

TEST_P(LivePageTest, ChromiumGivesOneOfferThatRecordsTheWholeStream) {
  if (!fs::exists("/usr/bin/chromium")) GTEST_SKIP() << "Debian's chromium is not installed (apt-get install chromium)";
  if (const std::string missing = playerMissing(); !missing.empty()) GTEST_SKIP() << missing;
  const GuardedSite site(PageTitle, liveHlsMedia(GetParam().segmentsFirst));
  ASSERT_TRUE(site.running());
  LiveHlsStream live(site.mediaFolder());
  const std::unique_ptr<peers::ChildProcess> run = startProgram(site);
  const std::unique_ptr<HeadlessChromium> chromium = openInChromium(site);
  ASSERT_TRUE(chromium) << "the extension's worker did not start";
  expectOneWholeRecording(*run, site, live);
}

TEST_P(LivePageTest, FirefoxGivesOneOfferThatRecordsTheWholeStream) {
  if (const std::string missing = firefoxMissing(); !missing.empty()) GTEST_SKIP() << missing;
  if (const std::string missing = playerMissing(); !missing.empty()) GTEST_SKIP() << missing;
  const GuardedSite site(PageTitle, liveHlsMedia(GetParam().segmentsFirst));
  ASSERT_TRUE(site.running());
  LiveHlsStream live(site.mediaFolder());
  const std::unique_ptr<peers::ChildProcess> run = startProgram(site);
  const std::unique_ptr<peers::ChildProcess> firefox = openInFirefox(site);
  ASSERT_TRUE(firefox);
  expectOneWholeRecording(*run, site, live);
  closeFirefox(*firefox);
}

INSTANTIATE_TEST_SUITE_P(Pages, LivePageTest, ::testing::ValuesIn(LivePageCases),
                         [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace quillix::test
