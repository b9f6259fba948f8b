// Captures of real HTTP/3 clients made at test time (tcpdump on the loopback device, the clients'
// own key log) read by quillix-cli detect. The oracle for what was asked is the HTTP/3 server's own
// debug output, which prints every field of every request it decodes; tshark with the same key log
// confirms that the connections were QUIC and that the key log opens them. Headless Chromium
// (forced to QUIC) and Firefox (sent to HTTP/3 by nginx's Alt-Svc) play a page's MP4 and an HLS
// stream; ngtcp2's example client makes the connections whose faults a browser does not make on
// demand: a key update, early data taken and refused, a Retry, a second connection, and a path
// that reorders and loses datagrams.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <thread>

#include "platform/sys/processes.h"
#include "tests/peers/child_process.h"
#include "tests/peers/http_peers.h"
#include "tests/peers/test_authority.h"
#include "tests/quic/quic_peers.h"
#include "tests/support/files.h"
#include "tests/tls/detected_requests.h"

namespace quillix {
namespace {

using namespace std::chrono_literals;
using peers::ChildProcess;
using test::beginsAnOffer;
using test::outputOf;
using test::SeenRequest;

const std::string Bin = QUILLIX_BIN_DIR;

// The GETs of the server's log that begin an offer. A player may ask for the same file again; it
// is one video, offered once.
std::vector<SeenRequest> mediaRequestsServed(const peers::Http3Server& server) {
  std::vector<SeenRequest> requests;
  for (const peers::ServedRequest& request : server.requests()) {
    if (request.field(":method") != "GET" || !beginsAnOffer(request.field(":path"))) continue;
    requests.push_back({"https://" + request.field(":authority"), request.field(":path"), request.field("referer"),
                        request.field("cookie")});
  }
  std::sort(requests.begin(), requests.end());
  requests.erase(std::unique(requests.begin(), requests.end()), requests.end());
  return requests;
}

std::vector<std::string> pathsOf(const std::vector<SeenRequest>& requests) {
  std::vector<std::string> paths;
  for (const SeenRequest& request : requests) paths.push_back(request.path);
  std::sort(paths.begin(), paths.end());
  return paths;
}

// What quillix-cli detect printed: its offers, sorted, and its counts on stderr.
struct Detection {
  std::vector<SeenRequest> offers;
  std::string statistics;
};

Detection detect(const std::vector<std::string>& arguments) {
  test::TempFolder folder;
  std::vector<std::string> argv = {"sh", "-c", "exec \"$0\" detect \"$@\" 2>\"$STATISTICS\"", Bin + "/quillix-cli"};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  Detection detection;
  detection.offers = test::offersIn(outputOf(argv, {{"STATISTICS", folder / "statistics"}}));
  detection.statistics = test::readFile(folder / "statistics");
  return detection;
}

// The count the TLS line gives when the key log opened every one of `connections`.
std::string allQuicConnectionsRead(size_t connections) {
  return ", " + std::to_string(connections) + " QUIC connections read, 0 not read";
}

// What tshark makes of one QUIC connection, as it numbers them, with the key log.
struct QuicConnectionSeen {
  int packetsNotDecrypted = 0;
  int shortHeaderPacketsRead = 0;  // with their frames decoded
  int zeroRttPacketsRead = 0;
  bool retry = false;
  bool clientKeyPhaseOne = false;
  std::set<std::string> http3StreamTypes;
  std::vector<uint64_t> clientPacketNumbers;  // of its 1-RTT packets, in the capture's order

  bool clientPacketsOutOfOrder() const {
    return !std::is_sorted(clientPacketNumbers.begin(), clientPacketNumbers.end());
  }
  // Whether packet numbers between the client's lowest and highest never reached the capture.
  bool clientPacketsMissing() const {
    const std::set<uint64_t> numbers(clientPacketNumbers.begin(), clientPacketNumbers.end());
    return !numbers.empty() && *numbers.rbegin() - *numbers.begin() + 1 > numbers.size();
  }
};

std::vector<std::string> valuesOf(const nlohmann::json& layers, const char* field) {
  return layers.contains(field) ? layers[field].get<std::vector<std::string>>() : std::vector<std::string>();
}

bool contains(const std::vector<std::string>& values, const std::string& value) {
  return std::find(values.begin(), values.end(), value) != values.end();
}

// The QUIC connections of a capture as tshark reads them with the key log, by tshark's number.
std::map<std::string, QuicConnectionSeen> quicConnections(const std::string& capture, const std::string& keys,
                                                          int serverPort) {
  const std::string text = outputOf({"tshark", "-n",
                                     "-r",     capture,
                                     "-o",     "tls.keylog_file:" + keys,
                                     "-Y",     "quic",
                                     "-T",     "json",
                                     "-e",     "udp.srcport",
                                     "-e",     "quic.connection.number",
                                     "-e",     "quic.header_form",
                                     "-e",     "quic.long.packet_type",
                                     "-e",     "quic.key_phase",
                                     "-e",     "quic.packet_number",
                                     "-e",     "quic.frame_type",
                                     "-e",     "quic.decryption_failed",
                                     "-e",     "http3.stream_type"});
  std::map<std::string, QuicConnectionSeen> connections;
  for (const nlohmann::json& packet : nlohmann::json::parse(text)) {
    const nlohmann::json& layers = packet["_source"]["layers"];
    const std::vector<std::string> number = valuesOf(layers, "quic.connection.number");
    QuicConnectionSeen& connection = connections[number.empty() ? "" : number[0]];
    const bool fromClient = valuesOf(layers, "udp.srcport") != std::vector<std::string>{std::to_string(serverPort)};
    const std::vector<std::string> headerForms = valuesOf(layers, "quic.header_form");
    const std::vector<std::string> longTypes = valuesOf(layers, "quic.long.packet_type");
    const std::vector<std::string> keyPhases = valuesOf(layers, "quic.key_phase");
    const size_t failed = valuesOf(layers, "quic.decryption_failed").size();
    const bool framesRead = failed == 0 && layers.contains("quic.frame_type");
    connection.packetsNotDecrypted += static_cast<int>(failed);
    if (framesRead && contains(headerForms, "0")) ++connection.shortHeaderPacketsRead;
    if (framesRead && contains(longTypes, "1")) ++connection.zeroRttPacketsRead;
    if (contains(longTypes, "3")) connection.retry = true;
    if (fromClient && (contains(keyPhases, "1") || contains(keyPhases, "True"))) connection.clientKeyPhaseOne = true;
    for (const std::string& type : valuesOf(layers, "http3.stream_type")) connection.http3StreamTypes.insert(type);
    // A datagram of one 1-RTT packet: its packet number is that packet's.
    const std::vector<std::string> packetNumbers = valuesOf(layers, "quic.packet_number");
    if (fromClient && failed == 0 && headerForms == std::vector<std::string>{"0"} && packetNumbers.size() == 1) {
      connection.clientPacketNumbers.push_back(std::stoull(packetNumbers[0]));
    }
  }
  return connections;
}

// Every connection tshark saw was QUIC, opened by the key log through to its 1-RTT packets.
void expectEveryConnectionDecrypted(const std::map<std::string, QuicConnectionSeen>& connections) {
  for (const auto& [number, connection] : connections) {
    EXPECT_NE(number, "") << "a packet tshark gave no QUIC connection";
    EXPECT_EQ(connection.packetsNotDecrypted, 0) << "connection " << number;
    EXPECT_GT(connection.shortHeaderPacketsRead, 0) << "connection " << number;
  }
}

// Base64 of the SHA-256 of a certificate's public key, as Chromium names a key to trust.
std::string publicKeyHash(const std::string& certificate) {
  std::string hash = outputOf({"sh", "-c",
                               "openssl x509 -in \"$0\" -pubkey -noout | openssl pkey -pubin -outform der |"
                               " openssl dgst -sha256 -binary | base64",
                               certificate});
  while (!hash.empty() && hash.back() == '\n') hash.pop_back();
  return hash;
}

// A page that gives itself a cookie, waits until its own requests go over HTTP/3 (Firefox learns
// of it from the page's Alt-Svc header and connects while the page loads), then plays the MP4
// `video` and, through hls.js, the HLS stream `playlist`. Their requests carry the page as Referer.
std::string playerPage(const std::string& name, const std::string& video, const std::string& playlist) {
  return "<!DOCTYPE html><video id=\"file\" autoplay muted></video><video id=\"stream\" autoplay muted></video>\n"
         "<script src=\"/hls.min.js\"></script>\n<script>\n"
         "document.cookie = \"player=" +
         name +
         "; path=/\";\n"
         "(async function overHttp3(attempt) {\n"
         "  const probe = \"/probe.txt?\" + attempt;\n"
         "  await fetch(probe, {cache: \"no-store\"}).then(answer => answer.text()).catch(() => null);\n"
         "  const timing = performance.getEntriesByType(\"resource\").find(entry => entry.name.endsWith(probe));\n"
         "  if (timing?.nextHopProtocol !== \"h3\") return setTimeout(() => overHttp3(attempt + 1), 100);\n"
         "  file.src = \"" +
         video +
         "\";\n"
         "  const hls = new Hls();\n  hls.loadSource(\"" +
         playlist + "\");\n  hls.attachMedia(stream);\n})(0);\n</script>\n";
}

// nginx with HTTPS over TCP and the HTTP/3 server on the UDP port of the same number, serving the
// same files: pages, each browser's MP4 and HLS stream, hls.js. nginx gives the pages a cookie and
// announces HTTP/3 on every answer.
class Http3BrowserOracleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(peers::makeTestCertificates(work_, "IP:127.0.0.1"));
    std::filesystem::create_directories(root_ / "media");
    test::writeFile(root_ / "media/chromium.mp4", test::randomBytes(200'000, 1));
    test::writeFile(root_ / "media/firefox.mp4", test::randomBytes(200'000, 2));
    test::writeFile(root_ / "probe.txt", "probe\n");
    const std::string hlsJs = std::string(QUILLIX_SOURCE_DIR) + "/tests/peers/web/node_modules/hls.js/dist/hls.min.js";
    ASSERT_TRUE(std::filesystem::exists(hlsJs)) << "tests/peers/web/install.sh installs hls.js";
    std::filesystem::copy_file(hlsJs, root_ / "hls.min.js");
    std::filesystem::create_directories(root_ / "hls/chromium");
    ASSERT_EQ(outputOf({"ffmpeg", "-nostdin", "-loglevel", "error", "-f", "lavfi", "-i",
                        "testsrc=duration=3:size=160x120:rate=10", "-f", "hls", "-hls_time", "1", "-hls_playlist_type",
                        "vod", root_ / "hls/chromium/index.m3u8"}),
              "");
    std::filesystem::copy(root_ / "hls/chromium", root_ / "hls/firefox");
    for (const std::string browser : {"chromium", "firefox"}) {
      test::writeFile(root_ / (browser + ".html"),
                      playerPage(browser, "/media/" + browser + ".mp4", "/hls/" + browser + "/index.m3u8"));
    }
    nginx_ = peers::startNginx(
        work_,
        [&](int port) {
          const std::string altSvc = "add_header Alt-Svc 'h3=\":" + std::to_string(port) + "\"; ma=60' always;";
          std::string configuration = peers::nginxConfiguration(
              work_.path().string(), root_.path().string(), port, 0,
              "    access_log " + nginxLog_ + " " + peers::RangeLogFormat + ";\n    " + altSvc +
                  "\n    location ~ \\.html$ { add_header Set-Cookie \"visit=42; Path=/\"; " + altSvc + " }\n");
          const std::string plain = "listen 127.0.0.1:" + std::to_string(port) + ";";
          configuration.replace(configuration.find(plain), plain.size(),
                                "listen 127.0.0.1:" + std::to_string(port) + " ssl http2;\n    ssl_certificate " +
                                    (work_ / "cert.pem") + ";\n    ssl_certificate_key " + (work_ / "key.pem") + ";");
          return configuration;
        },
        port_);
    ASSERT_TRUE(nginx_);
    server_ = std::make_unique<peers::Http3Server>(root_.path().string(), work_.path().string(), port_);
    ASSERT_TRUE(server_->running()) << "UDP port " << port_ << " is taken";
  }

  std::string url(const std::string& path) const { return "https://127.0.0.1:" + std::to_string(port_) + path; }

  // Runs a browser showing `page` until the HTTP/3 server has answered its requests for `media`.
  void runUntilServed(const std::vector<std::string>& argv, const std::vector<std::string>& media) {
    ChildProcess browser({argv, {{"SSLKEYLOGFILE", keys_}, {"HOME", home_.path()}}, "", false});
    EXPECT_TRUE(server_->waitUntilServed(media, 60s)) << argv[0] << " did not ask for its media over HTTP/3";
    kill(browser.pid(), SIGTERM);
    EXPECT_TRUE(browser.waitExit(10s)) << argv[0] << " does not end on SIGTERM";
  }

  // Headless Chromium, which speaks QUIC to the test's origin from its first request, and trusts
  // the server's key there.
  std::vector<std::string> chromium(const std::string& path) const {
    return {"chromium",
            "--headless=new",
            "--no-sandbox",
            "--user-data-dir=" + (profile_ / "chromium"),
            "--origin-to-force-quic-on=127.0.0.1:" + std::to_string(port_),
            "--ignore-certificate-errors-spki-list=" + publicKeyHash(work_ / "cert.pem"),
            url(path)};
  }

  // Headless Firefox with a fresh profile that trusts the test authority and speaks HTTP/3 though
  // that authority is not one of its own.
  std::vector<std::string> firefox(const std::string& path) const {
    const std::string profile = profile_ / "firefox";
    std::filesystem::create_directories(profile);
    const std::string nss = "sql:" + profile;
    EXPECT_EQ(sys::runProcess({"certutil", "-N", "-d", nss, "--empty-password"}), 0);
    EXPECT_EQ(sys::runProcess({"certutil", "-A", "-n", "quillix-test", "-t", "C,,", "-i", work_ / "ca.pem", "-d", nss}),
              0);
    test::writeFile(profile + "/user.js",
                    "user_pref(\"network.http.http3.disable_when_third_party_roots_found\", false);\n");
    return {"firefox-esr", "--headless", "--no-remote", "--profile", profile, url(path)};
  }

  test::TempFolder work_;
  test::TempFolder root_;
  test::TempFolder results_;
  test::TempFolder profile_;
  test::TempFolder home_;
  std::unique_ptr<ChildProcess> nginx_;
  std::unique_ptr<peers::Http3Server> server_;
  int port_ = 0;
  const std::string capture_ = results_ / "http3.pcap";
  const std::string keys_ = results_ / "keys.log";
  const std::string nginxLog_ = results_ / "nginx.log";
};

TEST_F(Http3BrowserOracleTest, EveryMediaRequestTheServerGotIsOfferedWithItsHeadersAndNothingElse) {
  peers::LoopbackCapture capture(capture_, "port " + std::to_string(port_));
  ASSERT_TRUE(capture.started());
  runUntilServed(chromium("/chromium.html"), {"/media/chromium.mp4", "/hls/chromium/index0.ts"});
  runUntilServed(firefox("/firefox.html"), {"/media/firefox.mp4", "/hls/firefox/index0.ts"});
  capture.stop();

  const std::vector<SeenRequest> expected = mediaRequestsServed(*server_);
  ASSERT_EQ(pathsOf(expected), (std::vector<std::string>{"/hls/chromium/index.m3u8", "/hls/firefox/index.m3u8",
                                                         "/media/chromium.mp4", "/media/firefox.mp4"}));
  for (const SeenRequest& request : expected) {
    EXPECT_NE(request.referer, "") << request;
    EXPECT_NE(request.cookie.find("player="), std::string::npos) << request;
  }
  // Over TCP nginx served Firefox its page and nothing that begins an offer.
  std::istringstream served(test::readFile(nginxLog_));
  for (std::string line; std::getline(served, line);) {
    std::istringstream requestLine(line);  // "GET /firefox.html HTTP/2.0|..."
    std::string method;
    std::string path;
    requestLine >> method >> path;
    EXPECT_FALSE(beginsAnOffer(path)) << line;
  }
  const std::map<std::string, QuicConnectionSeen> connections = quicConnections(capture_, keys_, port_);
  ASSERT_GE(connections.size(), 2u) << "a connection of each browser";
  expectEveryConnectionDecrypted(connections);
  std::set<std::string> streamTypes;
  for (const auto& [number, connection] : connections) streamTypes.merge(std::set(connection.http3StreamTypes));
  EXPECT_EQ(streamTypes, (std::set<std::string>{"0", "2", "3"})) << "control, QPACK encoder and decoder streams";

  const Detection detection = detect({"--tls-keys", keys_, capture_});
  EXPECT_EQ(detection.offers, expected);
  EXPECT_NE(detection.statistics.find(allQuicConnectionsRead(connections.size())), std::string::npos)
      << detection.statistics;

  // The same secrets inside the capture, as a Decryption Secrets Block, give the same offers.
  const std::string withSecrets = results_ / "http3.pcapng";
  ASSERT_EQ(outputOf({"editcap", "--inject-secrets", "tls," + keys_, capture_, withSecrets}), "");
  EXPECT_EQ(detect({withSecrets}).offers, expected);
}

// The example client's requests carry neither Referer nor Cookie: its offers are its URLs.
struct ClientRun {
  std::vector<std::string> options;
  std::vector<std::string> paths;
  bool throughShufflingPath = false;
  bool restartServerFirst = false;
};

// What a case's capture shows, for its claims.
struct Observed {
  std::map<std::string, QuicConnectionSeen> connections;
  std::string serverLog;
  std::string keys;
  const peers::ShufflingRelay* relay;

  bool any(const std::function<bool(const QuicConnectionSeen&)>& holds) const {
    return std::any_of(connections.begin(), connections.end(), [&](const auto& entry) { return holds(entry.second); });
  }
};

struct ClientCase {
  std::string name;
  std::vector<std::string> serverOptions;
  std::vector<ClientRun> runs;
  size_t connections;
  std::function<void(const Observed&)> claims;
};

std::ostream& operator<<(std::ostream& out, const ClientCase& clientCase) { return out << clientCase.name; }

// The session and transport parameters a first run keeps, for a second run's early data.
const std::vector<std::string> Resumable = {"--session-file=session", "--tp-file=parameters"};

// Whether the server took a request from early data: its debug output shows a frame of a
// bidirectional stream read from a 0-RTT packet ("frm rx 0 0RTT STREAM(0x0b) id=0x0 ... uni=0").
bool serverReadRequestFromEarlyData(const std::string& log) {
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    if (line.find(" frm rx ") != std::string::npos && line.find(" 0RTT STREAM(") != std::string::npos &&
        line.ends_with(" uni=0")) {
      return true;
    }
  }
  return false;
}

const ClientCase ClientCases[] = {
    {"KeyUpdate",
     {},
     // The client updates its keys before it sends the requests, which go in key phase 1.
     {{{"--key-update=10ms", "--delay-stream=100ms"}, {"/media/a.mp4", "/media/b.mp4"}}},
     1,
     [](const Observed& seen) {
       EXPECT_TRUE(seen.any([](const auto& connection) { return connection.clientKeyPhaseOne; }));
     }},
    {"EarlyDataTaken",
     {},
     {{Resumable, {"/probe.txt"}}, {Resumable, {"/media/c.mp4"}}},
     2,
     [](const Observed& seen) {
       EXPECT_NE(seen.keys.find("CLIENT_EARLY_TRAFFIC_SECRET"), std::string::npos);
       EXPECT_TRUE(seen.any([](const auto& connection) { return connection.zeroRttPacketsRead > 0; }));
       EXPECT_TRUE(serverReadRequestFromEarlyData(seen.serverLog));
     }},
    {"EarlyDataRefused",
     {},
     // A new server process does not know the session, refuses the early data, and the client
     // sends its request again after the handshake.
     {{Resumable, {"/probe.txt"}}, {Resumable, {"/media/d.mp4"}, false, true}},
     2,
     [](const Observed& seen) {
       EXPECT_NE(seen.keys.find("CLIENT_EARLY_TRAFFIC_SECRET"), std::string::npos);
       EXPECT_TRUE(seen.any([](const auto& connection) { return connection.zeroRttPacketsRead > 0; }));
       EXPECT_FALSE(serverReadRequestFromEarlyData(seen.serverLog));
     }},
    {"Retry",
     {"--validate-addr"},
     {{{}, {"/media/e.mp4"}}},
     1,
     [](const Observed& seen) { EXPECT_TRUE(seen.any([](const auto& connection) { return connection.retry; })); }},
    {"SecondConnectionOfTheSameClient",
     {},
     {{{}, {"/media/f.mp4"}}, {{}, {"/media/g.mp4", "/hls/index.m3u8"}}},
     2,
     [](const Observed&) {}},
    {"ReorderedAndLost",
     {"--initial-rtt=50ms"},
     {{{"--initial-rtt=50ms"},
       {"/media/h.mp4", "/media/i.mp4?part=2", "/media/j.mp4", "/media/k.mp4", "/hls/index.m3u8"},
       true}},
     1,
     [](const Observed& seen) {
       EXPECT_GT(seen.relay->dropped(), 0);
       EXPECT_GT(seen.relay->heldBack(), 0);
       EXPECT_TRUE(seen.any([](const auto& connection) { return connection.clientPacketsOutOfOrder(); }));
       EXPECT_TRUE(seen.any([](const auto& connection) { return connection.clientPacketsMissing(); }));
     }},
};

class Http3ClientOracleTest : public ::testing::TestWithParam<ClientCase> {};

TEST_P(Http3ClientOracleTest, EachRequestIsOfferedOnce) {
  const ClientCase& clientCase = GetParam();
  test::TempFolder work;
  ASSERT_TRUE(peers::makeTestCertificates(work, "IP:127.0.0.1"));
  const std::string root = work / "www";
  std::filesystem::create_directories(root + "/media");
  std::filesystem::create_directories(root + "/hls");
  for (const char name : std::string("abcdefghijk")) {
    test::writeFile(root + "/media/" + name + ".mp4", test::randomBytes(30'000, static_cast<unsigned>(name)));
  }
  test::writeFile(root + "/hls/index.m3u8",
                  "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1,\nindex0.ts\n#EXT-X-ENDLIST\n");
  test::writeFile(root + "/probe.txt", "probe\n");
  const int port = peers::freeLoopbackPort();
  peers::Http3Server server(root, work.path().string(), port, clientCase.serverOptions);
  ASSERT_TRUE(server.running());
  peers::ShufflingRelay relay(port);
  ASSERT_TRUE(relay.running());
  const std::string capture = work / "http3.pcap";
  const std::string keys = work / "keys.log";
  test::writeFile(keys, "");

  peers::LoopbackCapture tcpdump(capture, "udp port " + std::to_string(port));
  ASSERT_TRUE(tcpdump.started());
  std::vector<std::string> wanted;
  for (const ClientRun& run : clientCase.runs) {
    if (run.restartServerFirst) {
      ASSERT_TRUE(server.restart());
    }
    std::vector<std::string> argv = {"gtlsclient", "-q", "--exit-on-all-streams-close"};
    argv.insert(argv.end(), run.options.begin(), run.options.end());
    argv.insert(argv.end(), {"127.0.0.1", std::to_string(run.throughShufflingPath ? relay.port() : port)});
    for (const std::string& path : run.paths) {
      argv.push_back("https://127.0.0.1:" + std::to_string(port) + path);
      if (beginsAnOffer(path)) wanted.push_back(path);
    }
    ChildProcess client({argv, {{"SSLKEYLOGFILE", keys}}, work.path().string(), false});
    EXPECT_EQ(client.waitExit(30s), 0) << "run " << &run - clientCase.runs.data();
  }
  tcpdump.stop();

  const std::vector<SeenRequest> expected = mediaRequestsServed(server);
  std::sort(wanted.begin(), wanted.end());
  ASSERT_EQ(pathsOf(expected), wanted) << "the server got each request";
  const Observed observed{quicConnections(capture, keys, port), server.log(), test::readFile(keys), &relay};
  EXPECT_EQ(observed.connections.size(), clientCase.connections);
  expectEveryConnectionDecrypted(observed.connections);
  clientCase.claims(observed);

  const Detection detection = detect({"--tls-keys", keys, capture});
  EXPECT_EQ(detection.offers, expected);
  EXPECT_NE(detection.statistics.find(allQuicConnectionsRead(clientCase.connections)), std::string::npos)
      << detection.statistics;
}

INSTANTIATE_TEST_SUITE_P(RealClient, Http3ClientOracleTest, ::testing::ValuesIn(ClientCases),
                         [](const auto& test) { return test.param.name; });

}  // namespace
}  // namespace quillix
