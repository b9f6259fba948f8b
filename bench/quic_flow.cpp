// Cost per frame of the flow layer on a real HTTP/3 download. At set-up, Debian's ngtcp2 example
// client fetches a small media file and a large one from its example server on the loopback
// device, writing its secrets to a key log, while tcpdump captures the datagrams. The frames of
// that capture then go through the flow layer: with no key log in use, with the key log in use and
// holding the connection's secrets (its client's packets opened and its requests read), and with
// the key log in use but empty (the client's packets wait for secrets that never come, until the
// connection outgrows its room and is dropped). Needs root for tcpdump.
#include <benchmark/benchmark.h>
#include <pcap/pcap.h>

#include <array>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "capture/detection_table.h"
#include "capture/frame_headers.h"
#include "capture/tcp_flow.h"
#include "capture/tls_flows.h"
#include "tests/peers/child_process.h"
#include "tests/peers/test_authority.h"
#include "tests/quic/quic_peers.h"
#include "tests/support/files.h"
#include "tls/key_log.h"

namespace {

using namespace std::chrono_literals;
using Frame = std::vector<uint8_t>;

constexpr size_t DownloadBytes = 32 << 20;
constexpr size_t MediaBytes = 30'000;

struct RealCapture {
  int linkType = 0;
  std::vector<Frame> frames;
  size_t clientFrames = 0;  // those sent to the server, the only ones opened
  std::string keyLog;
};

std::optional<RealCapture> readCapture(const std::string& file, int serverPort, std::string keyLog) {
  std::array<char, PCAP_ERRBUF_SIZE> error{};
  pcap_t* capture = pcap_open_offline(file.c_str(), error.data());
  if (capture == nullptr) return std::nullopt;
  RealCapture read{pcap_datalink(capture), {}, 0, std::move(keyLog)};
  pcap_pkthdr* header = nullptr;
  const u_char* bytes = nullptr;
  while (pcap_next_ex(capture, &header, &bytes) == 1) {
    const Frame& frame = read.frames.emplace_back(bytes, bytes + header->caplen);
    const quillix::TransportPacket packet =
        quillix::readTransportPacket(read.linkType, quillix::Bytes(frame.data(), frame.size()));
    const auto* datagram = std::get_if<quillix::UdpDatagram>(&packet);
    if (datagram != nullptr && datagram->flow.destinationPort == serverPort) ++read.clientFrames;
  }
  pcap_close(capture);
  return read;
}

// One connection of the example client to the example server, captured on the loopback device;
// nothing when a peer did not start or the client failed.
std::optional<RealCapture> captureDownload() {
  namespace peers = quillix::peers;
  namespace test = quillix::test;
  const test::TempFolder work;
  if (!peers::makeTestCertificates(work, "IP:127.0.0.1")) return std::nullopt;
  const std::string root = work / "www";
  std::filesystem::create_directories(root + "/media");
  test::writeFile(root + "/movie.bin", test::randomBytes(DownloadBytes, 1));
  test::writeFile(root + "/media/clip.mp4", test::randomBytes(MediaBytes, 2));
  const int port = peers::freeLoopbackPort();
  const peers::Http3Server server(root, work.path().string(), port);
  if (!server.running()) return std::nullopt;
  const std::string file = work / "download.pcap";
  const std::string keys = work / "keys.log";
  test::writeFile(keys, "");
  peers::LoopbackCapture tcpdump(file, "udp port " + std::to_string(port));
  if (!tcpdump.started()) return std::nullopt;
  const std::string origin = "https://127.0.0.1:" + std::to_string(port);
  peers::ChildProcess client({{"gtlsclient", "-q", "--exit-on-all-streams-close", "127.0.0.1", std::to_string(port),
                               origin + "/media/clip.mp4", origin + "/movie.bin"},
                              {{"SSLKEYLOGFILE", keys}},
                              work.path().string(),
                              false});
  const std::optional<int> status = client.waitExit(60s);
  tcpdump.stop();
  if (status != 0) return std::nullopt;
  return readCapture(file, port, test::readFile(keys));
}

const std::optional<RealCapture>& realCapture() {
  static const std::optional<RealCapture> capture = captureDownload();
  return capture;
}

void ignoreFrame(quillix::Bytes, const quillix::net::IpAddress&) {}

// Each pass starts afresh: a new flow layer, and the key log holding `keyLog` again, since a
// connection takes its secrets out of the key log once it has them.
void runCapture(benchmark::State& state, std::optional<std::string_view> keyLog) {
  const std::optional<RealCapture>& capture = realCapture();
  if (!capture || capture->frames.empty()) {
    state.SkipWithError("no capture of the example client and server (gtlsserver, gtlsclient, tcpdump as root)");
    return;
  }
  quillix::tls::KeyLog& keys = quillix::tls::sharedKeyLog();
  if (keyLog) keys.enable();
  quillix::TlsStatistics& statistics = quillix::tlsStatistics();
  const uint64_t openedBefore = statistics.quicConnections;
  const uint64_t readBefore = statistics.quicRead;
  for (auto _ : state) {
    state.PauseTiming();
    quillix::clearDetections();
    keys.clear();
    if (keyLog) keys.addText(*keyLog);
    auto flows = std::make_unique<quillix::TcpFlows>(capture->linkType, ignoreFrame);
    state.ResumeTiming();
    for (const Frame& frame : capture->frames) flows->handleFrame(quillix::Bytes(frame.data(), frame.size()));
    state.PauseTiming();
    flows.reset();
    state.ResumeTiming();
  }
  const auto frames = static_cast<double>(capture->frames.size());
  state.counters["frames"] = frames;
  state.counters["client_frames"] = static_cast<double>(capture->clientFrames);
  state.counters["per_frame"] =
      benchmark::Counter(frames, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  // Connections followed and read per pass: with the secrets the one connection is read, without
  // them it is only followed until it is dropped.
  const auto perPass = [&state](uint64_t count) {
    return static_cast<double>(count) / static_cast<double>(state.iterations());
  };
  state.counters["followed"] = perPass(statistics.quicConnections - openedBefore);
  state.counters["read"] = perPass(statistics.quicRead - readBefore);
}

void QuicDownloadWithoutKeyLog(benchmark::State& state) { runCapture(state, std::nullopt); }
BENCHMARK(QuicDownloadWithoutKeyLog);

// The key log, once in use, stays in use: these come last.
void QuicDownloadWithSecrets(benchmark::State& state) {
  const std::optional<RealCapture>& capture = realCapture();
  runCapture(state, capture ? std::optional<std::string_view>(capture->keyLog) : std::nullopt);
}
BENCHMARK(QuicDownloadWithSecrets);

void QuicDownloadWithEmptyKeyLog(benchmark::State& state) { runCapture(state, ""); }
BENCHMARK(QuicDownloadWithEmptyKeyLog);

}  // namespace
