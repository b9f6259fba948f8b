// The desktop program as a person uses it, on a private X server and in a network namespace of the
// test's own: `quillix` starts, a browser's request (curl) for a video from nginx and a player
// (ffmpeg) of a stream from nginx's RTMP module each bring up the offer "Download from ...",
// Enter (a real key event) accepts it, the job shows in the download list while it downloads and
// ends converted in the output folder; a second start meanwhile ends at once; Escape on the main
// window ends the program. Needs root (CI runs as root); skipped otherwise.
//
// The disabled tests take the pictures of the windows that scripts/screenshots.sh collects: the
// same run with a few more videos in other states on the list, and the tips of failed rows.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QImage>
#include <QRect>
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/sys/processes.h"
#include "tests/live/desktop_windows.h"
#include "tests/peers/child_process.h"
#include "tests/peers/namespace_nginx.h"
#include "tests/peers/nginx_rtmp_server.h"
#include "tests/peers/private_network.h"
#include "tests/support/files.h"
#include "tests/support/media.h"
#include "tests/ui/qt_support.h"
#include "tests/ui/x11_support.h"

namespace quillix::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string Program = std::string(QUILLIX_BIN_DIR) + "/quillix";
constexpr int HttpPort = 18080;
constexpr int RtmpPort = 19350;
const std::string VideoUrl = "http://127.0.0.1:18080/media/clip.flv";
const std::string StreamUrl = "rtmp://127.0.0.1:19350/vod/clip.flv";
// Slow enough that the download stays on the list with its bar for about seven seconds.
constexpr int HttpBytesPerSecond = 75'000;

// The pixels of a download bar: red at 0 % through brown to green at 100 %, no blue.
bool isProgressBarColour(QRgb pixel) {
  const int green = qGreen(pixel);
  return qBlue(pixel) == 0 && green > 0 && green < 100 && qRed(pixel) == 200 - 2 * green;
}

int progressBarPixels(const QImage& image) {
  int count = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) count += isProgressBarColour(image.pixel(x, y)) ? 1 : 0;
  }
  return count;
}

// Whether any thread of the process still holds cap_net_raw or cap_net_admin, effective or
// permitted: capabilities belong to each thread, and the window system's threads count too.
bool anyThreadHoldsCaptureCapabilities(pid_t pid) {
  constexpr uint64_t CaptureCapabilities = (uint64_t{1} << 12) | (uint64_t{1} << 13);
  for (const fs::directory_entry& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
    std::ifstream status(task.path() / "status");
    for (std::string line; std::getline(status, line);) {
      if (!line.starts_with("CapEff:") && !line.starts_with("CapPrm:")) continue;
      if ((std::stoull(line.substr(7), nullptr, 16) & CaptureCapabilities) != 0) return true;
    }
  }
  return false;
}

class DesktopProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "capturing inside a network namespace needs root";
    if (!x11::available()) GTEST_SKIP() << "no X server";
    ASSERT_TRUE(network_.ready() && network_.loopbackUp());
    fs::create_directories(sites_.path() / "www/media");
    ASSERT_TRUE(peers::makeFlvClip(sites_ / "clip.flv", peers::FlvClip::H263Mp3, 10));
    fs::copy_file(sites_ / "clip.flv", sites_ / "www/media/clip.flv");
    nginx_ = std::make_unique<peers::NamespaceNginx>(
        network_,
        peers::NamespaceNginx::Sites{HttpPort, sites_ / "www", RtmpPort, sites_.path().string(), HttpBytesPerSecond});
    ASSERT_TRUE(nginx_->running());
  }

  std::unique_ptr<peers::ChildProcess> startProgram() {
    return std::make_unique<peers::ChildProcess>(
        peers::ChildProcess::Options{network_.inside({Program}), {}, program_.path().string(), false});
  }

  // Hands a request of a page to the program as the browser's extension does, through the real
  // native messaging host started beside the program (so with its runtime folder); true once the
  // program has taken it.
  bool forwardFromBrowser(const std::string& url, const std::string& pageTitle) {
    const std::string message = R"({"type":"media","method":"GET","status":200,"contentType":"video/x-flv","url":")" +
                                url + R"(","pageTitle":")" + pageTitle + R"("})";
    const auto length = static_cast<uint32_t>(message.size());
    const std::string input = messages_ / "message";
    writeFile(input, std::string(reinterpret_cast<const char*>(&length), sizeof(length)) + message);
    const std::string host = std::string(QUILLIX_BIN_DIR) + "/quillix-browser-host";
    const std::string reply = outputOf(network_.inside({"sh", "-c", "\"$1\" < \"$2\"", "sh", host, input}));
    return reply.find(R"("offered":true)") != std::string::npos;
  }

  // Makes the request again until its offer comes up (capture starts in its own time after the
  // program; repeats of a request already seen are not offered again). The offer's window; its
  // title names the host of an HTTP request, and no host for a stream.
  std::optional<std::string> requestUntilOffered(const std::vector<std::string>& request, const std::string& host) {
    for (int attempt = 0; attempt < 20; ++attempt) {
      peers::ChildProcess client({network_.inside(request), {}, {}, false});
      std::vector<std::string> offers;
      waitFor([&] { return !(offers = visibleWindowsNamed("^Download from " + host + "$")).empty(); }, 1500);
      if (!offers.empty()) return offers.front();
    }
    return std::nullopt;
  }

  // The converted file of a job, once the conversion has written and left it.
  bool waitForConverted(const std::string& name, int timeoutMs) {
    const std::string path = program_ / ("video/" + name + ".wmv");
    return waitFor([&] { return fs::exists(path) && probe(path).videoStreams == 1; }, timeoutMs);
  }

  peers::PrivateNetwork network_;
  TempFolder sites_;
  TempFolder program_;
  TempFolder messages_;
  std::unique_ptr<peers::NamespaceNginx> nginx_;
};

TEST_F(DesktopProgram, AVideoAndAStreamAreOfferedAcceptedWithEnterDownloadedAndConverted) {
  const std::unique_ptr<peers::ChildProcess> quillix = startProgram();
  std::vector<std::string> main;
  ASSERT_TRUE(waitFor([&] { return !(main = visibleWindowsNamed("^Quillix Dodar")).empty(); }, 15000));

  // A second start while the first runs ends at once and shows nothing.
  const std::unique_ptr<peers::ChildProcess> second = startProgram();
  EXPECT_EQ(second->waitExit(5s), 0);

  const std::optional<std::string> videoOffer =
      requestUntilOffered({"curl", "-sf", "-o", "/dev/null", "--max-time", "20", VideoUrl}, "http://127.0.0.1:18080");
  ASSERT_TRUE(videoOffer.has_value());
  // Started as root, it keeps every capability but the two capture ones, in all of its threads.
  EXPECT_FALSE(anyThreadHoldsCaptureCapabilities(quillix->pid()));
  ASSERT_TRUE(pressKey(*videoOffer, "Return"));
  // The list comes up beside the main window and shows the row with its bar while it downloads.
  // One look per round at every other window of the program keeps the rounds short on a busy machine.
  EXPECT_TRUE(waitFor(
      [&] {
        if (!visibleWindowsNamed("^Download from").empty()) return false;
        for (const std::string& window : visibleWindowsOf(quillix->pid())) {
          if (window != main.front() && progressBarPixels(x11::grabScreen(geometryOf(window))) > 50) return true;
        }
        return false;
      },
      10000));
  EXPECT_TRUE(waitForConverted("0.0_video_0", 60000));

  const std::optional<std::string> streamOffer =
      requestUntilOffered({"ffmpeg", "-nostdin", "-v", "error", "-i", StreamUrl, "-t", "1", "-f", "null", "-"}, "");
  ASSERT_TRUE(streamOffer.has_value());
  ASSERT_TRUE(pressKey(*streamOffer, "Return"));
  EXPECT_TRUE(waitForConverted("RTMP_video_1", 60000));

  ASSERT_TRUE(pressKey(main.front(), "Escape"));
  EXPECT_EQ(quillix->waitExit(5s), 0);
}

// A video the browser companion forwards is offered like a captured one, and Enter names the job
// after the page's title.
TEST_F(DesktopProgram, AVideoFromTheBrowserIsOfferedAndEnterDownloadsItUnderThePageTitle) {
  const std::unique_ptr<peers::ChildProcess> quillix = startProgram();
  std::vector<std::string> main;
  ASSERT_TRUE(waitFor([&] { return !(main = visibleWindowsNamed("^Quillix Dodar")).empty(); }, 15000));
  ASSERT_TRUE(waitFor([&] { return forwardFromBrowser(VideoUrl, "Clip of the day: part 1/2"); }, 10000));
  std::vector<std::string> offers;
  ASSERT_TRUE(
      waitFor([&] { return !(offers = visibleWindowsNamed("^Download from http://127.0.0.1:18080$")).empty(); }, 5000));
  ASSERT_TRUE(pressKey(offers.front(), "Return"));
  EXPECT_TRUE(waitForConverted("Clip of the day: part 12", 60000));
  ASSERT_TRUE(pressKey(main.front(), "Escape"));
  EXPECT_EQ(quillix->waitExit(5s), 0);
}

// Sends one TCP segment from 10.0.0.5 to 10.0.0.7, two hosts that are not this machine, out of the
// device named first, carrying the request text given second: what any host on a shared network
// can put in front of a promiscuous capture.
constexpr const char* ForgeSegment = R"(
import socket, struct, sys
device, payload = sys.argv[1], sys.argv[2].encode()
def checksum(header):
    total = sum(struct.unpack("!%dH" % (len(header) // 2), header))
    total = (total >> 16) + (total & 0xFFFF)
    return ~(total + (total >> 16)) & 0xFFFF
tcp = struct.pack("!HHIIBBHHH", 40000, 80, 1000, 1, 0x50, 0x18, 502, 0, 0)
ip = struct.pack("!BBHHHBBH4s4s", 0x45, 0, 40 + len(payload), 1, 0x4000, 64, 6, 0,
                 socket.inet_aton("10.0.0.5"), socket.inet_aton("10.0.0.7"))
ip = ip[:10] + struct.pack("!H", checksum(ip)) + ip[12:]
ethernet = bytes.fromhex("020000000007" "020000000005") + b"\x08\x00"
sender = socket.socket(socket.AF_PACKET, socket.SOCK_RAW)
sender.bind((device, 0))
sender.send(ethernet + ip + tcp + payload)
)";

// A forged request heard from another host names a server on this machine's loopback. It is
// offered, but nothing reaches the server before the person says yes; the same request sent by
// this machine is probed while its offer waits.
TEST_F(DesktopProgram, AForgedRequestOfAnotherHostReachesNoServerBeforeEnterAndThisMachinesOwnIsProbed) {
  peers::PrivateNetwork attacker;
  ASSERT_TRUE(attacker.ready());
  ASSERT_TRUE(network_.cableTo(attacker, "qx0", "10.0.0.1/24", "qx1", "10.0.0.5/24"));
  constexpr int TargetPort = 18081;
  const std::string accessLog = sites_ / "target-access.log";
  peers::NamespaceNginx target(network_, {TargetPort, sites_ / "www", 0, "", 0, accessLog});
  ASSERT_TRUE(target.running());
  const std::string targetHost = "http://127.0.0.1:" + std::to_string(TargetPort);
  const std::string resetPath = "/router/admin/factory-reset.mp4";
  const auto logged = [&] { return fs::exists(accessLog) ? readFile(accessLog) : std::string(); };

  const std::unique_ptr<peers::ChildProcess> quillix = startProgram();
  std::vector<std::string> main;
  ASSERT_TRUE(waitFor([&] { return !(main = visibleWindowsNamed("^Quillix Dodar")).empty(); }, 15000));
  const std::string forged =
      "GET " + resetPath + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(TargetPort) + "\r\nRange: bytes=0-\r\n\r\n";
  const std::optional<std::string> forgedOffer =
      requestUntilOffered(attacker.inside({"python3", "-c", ForgeSegment, "qx1", forged}), targetHost);
  ASSERT_TRUE(forgedOffer.has_value());
  // A probe goes out as soon as its offer shows; three seconds leave it time enough to arrive.
  std::this_thread::sleep_for(3s);
  EXPECT_EQ(logged(), "") << "the forged request reached the server before the offer was answered";
  ASSERT_TRUE(pressKey(*forgedOffer, "Return"));
  // Once accepted it is fetched like any other: the server's log does see requests.
  EXPECT_TRUE(waitFor([&] { return logged().find("GET " + resetPath + " HTTP/1.1|") != std::string::npos; }, 10000))
      << logged();

  const std::string ownUrl = targetHost + resetPath + "?from=this-machine";
  const std::optional<std::string> ownOffer =
      requestUntilOffered({"curl", "-s", "-o", "/dev/null", "--max-time", "5", ownUrl}, targetHost);
  ASSERT_TRUE(ownOffer.has_value());
  // The probe asks for the first megabyte; curl itself asked for no range.
  EXPECT_TRUE(waitFor(
      [&] { return logged().find("GET " + resetPath + "?from=this-machine HTTP/1.1|bytes=0-") != std::string::npos; },
      10000))
      << logged();
  ASSERT_TRUE(pressKey(*ownOffer, "Escape"));
  ASSERT_TRUE(pressKey(main.front(), "Escape"));
  EXPECT_EQ(quillix->waitExit(5s), 0);
}

// Everything the program shows, the main window and the list lying over it.
QImage programWindows(pid_t pid) {
  QRect all;
  for (const std::string& window : visibleWindowsOf(pid)) all |= geometryOf(window);
  return x11::grabScreen(all);
}

bool saveScreenshot(const QImage& image, const std::string& name);

// Three downloads under way when Escape ends the program: the next start lists the three rows
// again, with their names and progress, and they go on from their bytes and are converted.
TEST_F(DesktopProgram, DownloadsCutByEscapeComeBackAtTheNextStartAndFinish) {
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
  // Under AddressSanitizer the program answers the offers' keys too slowly for this test's timing;
  // the plain build runs it.
  GTEST_SKIP() << "timing too slow under AddressSanitizer";
#endif
#endif
  const std::vector<std::string> clips = {"first.flv", "second.flv", "third.flv"};
  for (const std::string& clip : clips) {
    ASSERT_TRUE(peers::makeFlvClip(sites_ / ("www/media/" + clip), peers::FlvClip::H263Mp3, 30));
  }
  std::unique_ptr<peers::ChildProcess> quillix = startProgram();
  std::vector<std::string> main;
  ASSERT_TRUE(waitFor([&] { return !(main = visibleWindowsNamed("^Quillix Dodar")).empty(); }, 15000));
  for (const std::string& clip : clips) {
    const std::optional<std::string> offer = requestUntilOffered(
        {"curl", "-s", "-o", "/dev/null", "--max-time", "2", "http://127.0.0.1:18080/media/" + clip},
        "http://127.0.0.1:18080");
    ASSERT_TRUE(offer.has_value()) << clip;
    ASSERT_TRUE(pressKey(*offer, "Return"));
    // The next offer may come in the same window: it must be seen to close first, or the next look
    // could find this one again while it closes.
    ASSERT_TRUE(waitFor([&] { return visibleWindowsNamed("^Download from http://127.0.0.1:18080$").empty(); }, 5000));
  }
  // A download's file is made once its thread has started: until then it has no bytes.
  const auto downloaded = [&](int slot) -> uintmax_t {
    std::error_code missing;
    const uintmax_t size = fs::file_size(program_ / ("video/QX" + std::to_string(slot) + ".flv"), missing);
    return missing ? 0 : size;
  };
  ASSERT_TRUE(
      waitFor([&] { return downloaded(0) > 300'000 && downloaded(1) > 300'000 && downloaded(2) > 300'000; }, 90000));
  EXPECT_TRUE(saveScreenshot(programWindows(quillix->pid()), "kept-jobs-before-escape.png"));
  ASSERT_TRUE(pressKey(main.front(), "Escape"));
  EXPECT_EQ(quillix->waitExit(5s), 0);
  const uintmax_t clipSize = fs::file_size(sites_ / "www/media/first.flv");
  for (int slot : {0, 1, 2}) EXPECT_LT(downloaded(slot), clipSize) << slot;

  quillix = startProgram();
  ASSERT_TRUE(waitFor([&] { return visibleWindowsOf(quillix->pid()).size() >= 2; }, 15000));
  waitFor([] { return false; }, 1500);
  EXPECT_TRUE(saveScreenshot(programWindows(quillix->pid()), "kept-jobs-after-restart.png"));
  const auto converted = [&] {
    int count = 0;
    for (const auto& entry : fs::directory_iterator(program_ / "video")) {
      count += entry.path().extension() == ".wmv" && probe(entry.path().string()).videoStreams == 1 ? 1 : 0;
    }
    return count;
  };
  EXPECT_TRUE(waitFor([&] { return converted() == 3; }, 90000));
  EXPECT_TRUE(saveScreenshot(programWindows(quillix->pid()), "kept-jobs-finished.png"));
  ASSERT_TRUE(pressKey(visibleWindowsNamed("^Quillix Dodar v").front(), "Escape"));
  EXPECT_EQ(quillix->waitExit(5s), 0);
}

// The smallest rectangle around every pixel that is not the black of the empty screen.
QRect drawnArea(const QImage& screen) {
  QRect area;
  for (int y = 0; y < screen.height(); y += 2) {
    for (int x = 0; x < screen.width(); x += 2) {
      if ((screen.pixel(x, y) & 0xFFFFFF) != 0) area |= QRect(x - 2, y - 2, 5, 5);
    }
  }
  return area;
}

bool saveScreenshot(const QImage& image, const std::string& name) {
  const char* folder = std::getenv("QUILLIX_SCREENSHOTS");
  const std::string path = std::string(folder != nullptr ? folder : ".") + "/" + name;
  return image.save(QString::fromStdString(path));
}

TEST_F(DesktopProgram, DISABLED_PicturesOfEveryWindow) {
  // The splash shows for a tenth of a second before the main window: look until it is caught.
  std::unique_ptr<peers::ChildProcess> quillix;
  QImage splash;
  for (int attempt = 0; attempt < 10 && splash.isNull(); ++attempt) {
    quillix = startProgram();
    QRect area;
    waitFor([&] { return !(area = drawnArea(x11::grabScreen({0, 0, 1280, 1024}))).isEmpty(); }, 10000);
    if (area.width() < 150) splash = x11::grabScreen(area.adjusted(-8, -8, 8, 8));
    if (splash.isNull()) quillix.reset();
  }
  ASSERT_FALSE(splash.isNull());
  EXPECT_TRUE(saveScreenshot(splash, "splash.png"));
  std::vector<std::string> main;
  ASSERT_TRUE(waitFor([&] { return !(main = visibleWindowsNamed("^Quillix Dodar")).empty(); }, 15000));
  waitFor([] { return false; }, 1000);  // the buttons fade in
  EXPECT_TRUE(saveScreenshot(x11::grabScreen(geometryOf(main.front())), "main.png"));

  // Rows in several states: converted, downloading with its bar, retrying a missing file, and a
  // live stream that goes on.
  test::writeFile(sites_ / "www/media/lecture.flv", test::randomBytes(8'000'000, 7));
  const peers::ChildProcess publisher(
      {network_.inside(peers::liveClipPublisher("rtmp://127.0.0.1:19350/live/concert", 120)), {}, {}, false});
  const std::vector<std::string> curl = {"curl", "-s", "-o", "/dev/null", "--max-time", "2"};
  const auto accept = [&](std::vector<std::string> request, const std::string& host) {
    const std::optional<std::string> offer = requestUntilOffered(request, host);
    ASSERT_TRUE(offer.has_value()) << request.back();
    ASSERT_TRUE(pressKey(*offer, "Return"));
    waitFor([] { return false; }, 1500);
  };
  const auto withUrl = [](std::vector<std::string> command, const std::string& url) {
    command.push_back(url);
    return command;
  };
  accept(withUrl(curl, VideoUrl), "http://127.0.0.1:18080");
  accept({"ffmpeg", "-nostdin", "-v", "error", "-i", StreamUrl, "-t", "1", "-f", "null", "-"}, "");
  ASSERT_TRUE(waitForConverted("RTMP_video_1", 60000));
  accept(withUrl(curl, "http://127.0.0.1:18080/media/lecture.flv"), "http://127.0.0.1:18080");
  accept(withUrl(curl, "http://127.0.0.1:18080/media/missing.flv"), "http://127.0.0.1:18080");
  accept(
      {"ffmpeg", "-nostdin", "-v", "error", "-i", "rtmp://127.0.0.1:19350/live/concert", "-t", "2", "-f", "null", "-"},
      "");
  waitFor([] { return false; }, 6000);  // the retries and the stream move on
  // The list lies over the main window, as a window it owns, also after the accepted offers
  // brought the main window forward.
  QRect both;
  for (const std::string& window : visibleWindowsOf(quillix->pid())) both |= geometryOf(window);
  waitFor([] { return false; }, 300);
  EXPECT_TRUE(saveScreenshot(x11::grabScreen(both), "main-with-list.png"));

  // An offer open, the water stirred by the mouse.
  const std::optional<std::string> offer =
      requestUntilOffered(withUrl(curl, "http://127.0.0.1:18080/media/trailer.mp4"), "http://127.0.0.1:18080");
  ASSERT_TRUE(offer.has_value());
  const QRect dialog = geometryOf(*offer);
  for (int step = 0; step < 12; ++step) {
    const QPoint at = dialog.topLeft() + QPoint(40 + 12 * step, 60 + (step % 3) * 15);
    sys::runProcess({"xdotool", "mousemove", std::to_string(at.x()), std::to_string(at.y())});
    waitFor([] { return false; }, 40);
  }
  EXPECT_TRUE(saveScreenshot(x11::grabScreen(dialog), "options.png"));
  ASSERT_TRUE(pressKey(*offer, "Escape"));
  ASSERT_TRUE(pressKey(main.front(), "Escape"));
  EXPECT_EQ(quillix->waitExit(5s), 0);
}

// Where the pointer rests on the screen, the tip that comes up there: its area, or empty when
// none comes within two seconds. A tip is a window of the program beside the ones it had.
QRect tipAt(pid_t program, const std::vector<std::string>& windows, const QPoint& at) {
  sys::runProcess({"xdotool", "mousemove", std::to_string(at.x()), std::to_string(at.y())});
  QRect tip;
  waitFor(
      [&] {
        for (const std::string& window : visibleWindowsOf(program)) {
          if (std::find(windows.begin(), windows.end(), window) == windows.end()) tip = geometryOf(window);
        }
        return !tip.isEmpty();
      },
      2000);
  return tip;
}

// Three jobs that failed, each with the tip of its row, and an offer of a file named in Chinese.
TEST_F(DesktopProgram, DISABLED_PicturesOfTipsAndAFileNamedInChinese) {
  const std::unique_ptr<peers::ChildProcess> quillix = startProgram();
  std::vector<std::string> main;
  ASSERT_TRUE(waitFor([&] { return !(main = visibleWindowsNamed("^Quillix Dodar")).empty(); }, 15000));

  // A second site, at full speed: one file refused, one not media, and the site's files over HTTPS
  // with a certificate that signs itself.
  ASSERT_EQ(sys::runProcess({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                             "-nodes", "-days", "2", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1",
                             "-keyout", sites_ / "key.pem", "-out", sites_ / "cert.pem"}),
            0);
  test::writeFile(sites_ / "www/media/notes.flv", test::randomBytes(100'000, 3));
  const std::string guards = "    listen 127.0.0.1:18443 ssl;\n    ssl_certificate " + sites_ / "cert.pem" +
                             ";\n    ssl_certificate_key " + sites_ / "key.pem" +
                             ";\n    location = /media/locked.flv { return 403; }\n";
  const peers::NamespaceNginx guarded(network_, {18081, sites_ / "www", 0, "", 0, "", guards});
  ASSERT_TRUE(guarded.running());

  const std::vector<std::string> curl = {"curl", "-s", "-o", "/dev/null", "--max-time", "2"};
  const auto withUrl = [](std::vector<std::string> command, const std::string& url) {
    command.push_back(url);
    return command;
  };
  const std::optional<std::string> chinese = requestUntilOffered(
      withUrl(curl, "http://127.0.0.1:18080/media/%E8%A7%86%E9%A2%91.mp4"), "http://127.0.0.1:18080");
  ASSERT_TRUE(chinese.has_value());
  waitFor([] { return false; }, 500);
  EXPECT_TRUE(saveScreenshot(x11::grabScreen(geometryOf(*chinese)), "offer-chinese-name.png"));
  ASSERT_TRUE(pressKey(*chinese, "Escape"));

  const std::optional<std::string> locked =
      requestUntilOffered(withUrl(curl, "http://127.0.0.1:18081/media/locked.flv"), "http://127.0.0.1:18081");
  ASSERT_TRUE(locked.has_value());
  ASSERT_TRUE(pressKey(*locked, "Return"));
  waitFor([] { return false; }, 1500);
  ASSERT_TRUE(forwardFromBrowser("https://127.0.0.1:18443/media/clip.flv", "Signed by itself"));
  std::vector<std::string> secure;
  ASSERT_TRUE(waitFor([&] { return !(secure = visibleWindowsNamed("^Download from")).empty(); }, 5000));
  ASSERT_TRUE(pressKey(secure.front(), "Return"));
  waitFor([] { return false; }, 1500);
  const std::optional<std::string> notes =
      requestUntilOffered(withUrl(curl, "http://127.0.0.1:18081/media/notes.flv"), "http://127.0.0.1:18081");
  ASSERT_TRUE(notes.has_value());
  ASSERT_TRUE(pressKey(*notes, "Return"));
  // Each download is tried again every two seconds until its tries are used up.
  waitFor([] { return false; }, 50000);
  // A request made again while its first offer was still being probed may be offered once more.
  for (const std::string& offer : visibleWindowsNamed("^Download from")) pressKey(offer, "Escape");
  waitFor([] { return false; }, 500);

  // The rows, found by moving down the list until a tip comes up, and on until it changes.
  const std::vector<std::string> windows = visibleWindowsOf(quillix->pid());
  std::string list;
  for (const std::string& window : windows) {
    if (window != main.front()) list = window;
  }
  ASSERT_FALSE(list.empty());
  // Tips come up over the active window only.
  ASSERT_EQ(sys::runProcess({"xdotool", "windowfocus", "--sync", list}), 0);
  const QRect listArea = geometryOf(list);
  const int x = listArea.left() + 60;
  const int lowestFirstRow = listArea.top() + 120;
  int firstRow = listArea.top();
  QRect firstTip;
  while ((firstTip = tipAt(quillix->pid(), windows, {x, firstRow})).isEmpty() && firstRow < lowestFirstRow) {
    firstRow += 3;
  }
  ASSERT_FALSE(firstTip.isEmpty());
  int secondRow = firstRow;
  while (tipAt(quillix->pid(), windows, {x, secondRow}) == firstTip && secondRow < lowestFirstRow) secondRow += 2;
  const int pitch = secondRow - firstRow;
  const std::vector<std::string> names = {"tip-403.png", "tip-certificate.png", "tip-not-media.png"};
  for (size_t row = 0; row < names.size(); ++row) {
    sys::runProcess({"xdotool", "mousemove", std::to_string(listArea.right() + 50), std::to_string(listArea.top())});
    waitFor([] { return false; }, 800);
    const QRect tip = tipAt(quillix->pid(), windows, {x, firstRow + static_cast<int>(row) * pitch + pitch / 2 - 2});
    EXPECT_FALSE(tip.isEmpty()) << names[row];
    waitFor([] { return false; }, 300);
    EXPECT_TRUE(saveScreenshot(x11::grabScreen((listArea | tip).adjusted(-4, -4, 4, 4)), names[row]));
  }
  ASSERT_TRUE(pressKey(main.front(), "Escape"));
  EXPECT_EQ(quillix->waitExit(5s), 0);
}

}  // namespace
}  // namespace quillix::test
