// Cost per frame of the flow layer in front of the packet scanner, on a realistic mix: 1400-byte
// payload frames of established downloads, with the client frames of the project's request
// captures (whole requests, heads in pieces, rtmpdump's chunked connect) spread through it, one in
// every hundred frames. FlowLayerOnly hands frames to a sink that does nothing; the other two
// compare the scanner with and without the flow layer in front.
#include "capture/tcp_flow.h"

#include <benchmark/benchmark.h>
#include <pcap/pcap.h>

#include <array>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "capture/job_table.h"
#include "capture/packet_scanner.h"

namespace {

using Frame = std::vector<uint8_t>;

constexpr int DownloadFlows = 8;
constexpr size_t MediaPayload = 1400;
constexpr int FramesPerRequestFrame = 100;

// Frames that carry data from a client to the capture's server ports.
std::vector<Frame> clientFrames(const std::string& capture) {
  std::vector<Frame> frames;
  std::array<char, PCAP_ERRBUF_SIZE> error{};
  pcap_t* file =
      pcap_open_offline((std::string(QUILLIX_SOURCE_DIR) + "/tests/fixtures/" + capture).c_str(), error.data());
  if (file == nullptr) return frames;
  pcap_pkthdr* header = nullptr;
  const u_char* bytes = nullptr;
  while (pcap_next_ex(file, &header, &bytes) == 1) {
    const quillix::Bytes frame(bytes, header->caplen);
    const auto segment = quillix::readTcpSegment(pcap_datalink(file), frame);
    const bool toServer = segment && (segment->flow.destinationPort == 28431 || segment->flow.destinationPort == 28435);
    if (toServer && !segment->payload.empty()) frames.emplace_back(frame.begin(), frame.end());
  }
  pcap_close(file);
  return frames;
}

// A server's 1400-byte payload segment of download `flow`, the `index`th of that flow.
Frame mediaFrame(int flow, uint32_t index, std::mt19937& random) {
  Frame frame = {0x02, 0,    0,    0,
                 0,    1,    0x02, 0,
                 0,    0,    0,    2,
                 0x08, 0x00,  // Ethernet
                 0x45, 0,    0x05, 0xA0,
                 0,    0,    0x40, 0,
                 0x40, 0x06, 0,    0,
                 10,   0,    0,    2,
                 10,   0,    0,    1,  // IPv4
                 0,    80,   0xC0, static_cast<uint8_t>(flow),
                 0,    0,    0,    0,
                 0,    0,    0,    1,
                 0x50, 0x10, 0xFF, 0xFF,
                 0,    0,    0,    0};
  const uint32_t sequence = index * MediaPayload;
  for (int byte = 0; byte < 4; ++byte) frame[38 + byte] = static_cast<uint8_t>(sequence >> (24 - 8 * byte));
  for (size_t i = 0; i < MediaPayload; ++i) frame.push_back(static_cast<uint8_t>(random()));
  return frame;
}

std::vector<Frame> trafficMix() {
  std::vector<Frame> requests;
  for (const char* capture : {"http-clients.pcap", "http-split.pcap", "rtmp-rtmpdump-split.pcap", "rtmp-ffmpeg.pcap"}) {
    for (Frame& frame : clientFrames(capture)) requests.push_back(std::move(frame));
  }
  std::mt19937 random(42);
  std::vector<Frame> mix;
  std::array<uint32_t, DownloadFlows> sent{};
  for (const Frame& request : requests) {
    for (int i = 1; i < FramesPerRequestFrame; ++i) {
      const int flow = static_cast<int>(mix.size() % DownloadFlows);
      mix.push_back(mediaFrame(flow, sent[flow]++, random));
    }
    mix.push_back(request);
  }
  return mix;
}

void ignoreFrame(quillix::Bytes) {}

template <typename Handle>
void runMix(benchmark::State& state, Handle handle) {
  const std::vector<Frame> frames = trafficMix();
  quillix::clearTables();
  for (auto _ : state) {
    for (const Frame& frame : frames) handle(quillix::Bytes(frame.data(), frame.size()));
  }
  state.counters["frames"] = static_cast<double>(frames.size());
  state.counters["per_frame"] = benchmark::Counter(
      static_cast<double>(frames.size()), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void FlowLayerOnly(benchmark::State& state) {
  quillix::TcpFlows flows(DLT_EN10MB, ignoreFrame);
  runMix(state, [&flows](quillix::Bytes frame) { flows.handleFrame(frame); });
}
BENCHMARK(FlowLayerOnly);

void FlowLayerAndScanner(benchmark::State& state) {
  quillix::TcpFlows flows(DLT_EN10MB);
  runMix(state, [&flows](quillix::Bytes frame) { flows.handleFrame(frame); });
}
BENCHMARK(FlowLayerAndScanner);

void ScannerAlone(benchmark::State& state) { runMix(state, quillix::scanPacket); }
BENCHMARK(ScannerAlone);

}  // namespace
