// Cost per frame of the flow layer in front of the packet scanner, on a realistic mix: 1400-byte
// payload frames of established downloads, with the client frames of the project's request
// captures (whole requests, heads in pieces, rtmpdump's chunked connect) spread through it, one in
// every hundred frames. FlowLayerOnly hands frames to a sink that does nothing; the other two
// compare the scanner with and without the flow layer in front. The QUIC ones hand the flow layer
// the datagrams of QUIC downloads, without a key log and with one (when QUIC connections are
// counted), and a flood of Initial packets each from a port of its own.
#include "capture/tcp_flow.h"

#include <benchmark/benchmark.h>
#include <pcap/pcap.h>

#include <array>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "capture/detection_table.h"
#include "capture/packet_scanner.h"
#include "tls/key_log.h"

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

// An Ethernet/IPv4/UDP frame around `payload`.
Frame udpFrame(uint16_t sourcePort, uint16_t destinationPort, const std::vector<uint8_t>& payload) {
  constexpr std::array<uint8_t, 14> Ethernet = {0x02, 0, 0, 0, 0, 1, 0x02, 0, 0, 0, 0, 2, 0x08, 0x00};
  constexpr std::array<uint8_t, 20> Ipv4 = {0x45, 0, 0, 0, 0, 0, 0x40, 0, 0x40, 0x11, 0, 0, 10, 0, 0, 2, 10, 0, 0, 1};
  constexpr size_t UdpHeader = 8;
  Frame frame(Ethernet.size() + Ipv4.size() + UdpHeader + payload.size());
  std::copy(Ethernet.begin(), Ethernet.end(), frame.begin());
  std::copy(Ipv4.begin(), Ipv4.end(), frame.begin() + Ethernet.size());
  std::copy(payload.begin(), payload.end(), frame.end() - static_cast<std::ptrdiff_t>(payload.size()));
  const size_t udpLength = UdpHeader + payload.size();
  frame[16] = static_cast<uint8_t>((20 + udpLength) >> 8);
  frame[17] = static_cast<uint8_t>(20 + udpLength);
  frame[34] = static_cast<uint8_t>(sourcePort >> 8);
  frame[35] = static_cast<uint8_t>(sourcePort);
  frame[36] = static_cast<uint8_t>(destinationPort >> 8);
  frame[37] = static_cast<uint8_t>(destinationPort);
  frame[38] = static_cast<uint8_t>(udpLength >> 8);
  frame[39] = static_cast<uint8_t>(udpLength);
  return frame;
}

// The 1-RTT datagrams of eight QUIC downloads: 1350-byte short-header packets from the servers,
// with the clients' short acknowledgements, one in ten frames.
std::vector<Frame> quicDownloads() {
  std::mt19937 random(42);
  std::vector<Frame> frames;
  for (int i = 0; i < 10'000; ++i) {
    const bool acknowledgement = i % 10 == 9;
    std::vector<uint8_t> payload(acknowledgement ? 40 : 1350);
    for (uint8_t& byte : payload) byte = static_cast<uint8_t>(random());
    payload[0] = 0x40 | (payload[0] & 0x3F);
    const auto port = static_cast<uint16_t>(50000 + i % DownloadFlows);
    frames.push_back(acknowledgement ? udpFrame(port, 443, payload) : udpFrame(443, port, payload));
  }
  return frames;
}

// Client Initial packets of version 1, each of a connection of its own: the most a capture can be
// made to count and remember.
std::vector<Frame> quicInitialFlood() {
  std::vector<uint8_t> initial = {0xC3, 0, 0, 0, 1, 8, 1, 2, 3, 4, 5, 6, 7, 8, 0, 0, 0x44, 0x9E};
  initial.resize(1200, 0x5A);
  std::vector<Frame> frames;
  for (uint16_t port = 1024; port < 1024 + 10'000; ++port) frames.push_back(udpFrame(port, 443, initial));
  return frames;
}

void ignoreFrame(quillix::Bytes, const quillix::net::IpAddress&) {}

template <typename Handle>
void runFrames(benchmark::State& state, const std::vector<Frame>& frames, Handle handle) {
  quillix::clearDetections();
  for (auto _ : state) {
    for (const Frame& frame : frames) handle(quillix::Bytes(frame.data(), frame.size()));
  }
  state.counters["frames"] = static_cast<double>(frames.size());
  state.counters["per_frame"] = benchmark::Counter(
      static_cast<double>(frames.size()), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

template <typename Handle>
void runMix(benchmark::State& state, Handle handle) {
  runFrames(state, trafficMix(), handle);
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

void ScannerAlone(benchmark::State& state) {
  runMix(state, [](quillix::Bytes frame) { quillix::scanPacket(frame, {}); });
}
BENCHMARK(ScannerAlone);

void runQuic(benchmark::State& state, const std::vector<Frame>& frames) {
  quillix::TcpFlows flows(DLT_EN10MB, ignoreFrame);
  runFrames(state, frames, [&flows](quillix::Bytes frame) { flows.handleFrame(frame); });
}

void QuicDownloadsWithoutKeyLog(benchmark::State& state) { runQuic(state, quicDownloads()); }
BENCHMARK(QuicDownloadsWithoutKeyLog);

// The key log, once in use, stays in use: these come last.
void QuicDownloadsWithKeyLog(benchmark::State& state) {
  quillix::tls::sharedKeyLog().enable();
  runQuic(state, quicDownloads());
}
BENCHMARK(QuicDownloadsWithKeyLog);

void QuicInitialFloodWithKeyLog(benchmark::State& state) {
  quillix::tls::sharedKeyLog().enable();
  runQuic(state, quicInitialFlood());
}
BENCHMARK(QuicInitialFloodWithKeyLog);

}  // namespace
