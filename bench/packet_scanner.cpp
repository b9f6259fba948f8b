// Throughput of the packet scanner over a realistic mix of frames: mostly media payload, some HTTP
// requests, some RTMP commands. The reference is a plain memchr pass over the same bytes.
#include "capture/packet_scanner.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "capture/detection_table.h"
#include "capture/signature_search.h"

namespace {

using Frame = std::vector<uint8_t>;

Frame frameWithPayload(const std::string& payload) {
  Frame frame(54 + payload.size(), 0);
  frame[12] = 0x08;
  std::memcpy(frame.data() + 54, payload.data(), payload.size());
  return frame;
}

// 1000 frames: 96% media segments of 1460 bytes, 3% HTTP requests, 1% RTMP commands.
std::vector<Frame> trafficMix() {
  std::mt19937 random(42);
  std::vector<Frame> frames;
  for (int i = 0; i < 1000; ++i) {
    std::string payload;
    if (i % 100 < 3) {
      payload = "GET /assets/app" + std::to_string(i) +
                ".js HTTP/1.1\r\nHost: www.example.org\r\nUser-Agent: Mozilla/5.0 (X11; Linux x86_64)\r\n"
                "Accept: */*\r\nReferer: http://www.example.org/watch\r\nCookie: session=abcdef0123456789\r\n\r\n";
    } else if (i % 100 == 3) {
      payload = std::string("\x03\x00\x00\x00\x00\x00\x30\x14\x01\x00\x00\x00\x02\x00\x04play\x00", 22) +
                std::string(8, '\0') + "\x05\x02" + std::string("\x00\x09", 2) + "clip" + std::to_string(i);
    } else {
      payload.resize(1460);
      for (char& c : payload) c = static_cast<char>(random());
    }
    frames.push_back(frameWithPayload(payload));
  }
  return frames;
}

int64_t totalBytes(const std::vector<Frame>& frames) {
  int64_t total = 0;
  for (const Frame& frame : frames) total += static_cast<int64_t>(frame.size());
  return total;
}

void ScanPackets(benchmark::State& state) {
  const std::vector<Frame> frames = trafficMix();
  quillix::clearDetections();
  for (auto _ : state) {
    for (const Frame& frame : frames) quillix::scanPacket(quillix::Bytes(frame.data(), frame.size()), {});
  }
  state.SetBytesProcessed(state.iterations() * totalBytes(frames));
}
BENCHMARK(ScanPackets);

// The signature search alone, with each way of skipping media payload this processor offers.
void FindSignatures(benchmark::State& state) {
  const auto search = static_cast<quillix::CandidateSearch>(state.range(0));
  if (!quillix::candidateSearchAvailable(search)) {
    state.SkipWithError("not available on this processor");
    return;
  }
  const std::vector<Frame> frames = trafficMix();
  for (auto _ : state) {
    for (const Frame& frame : frames) {
      benchmark::DoNotOptimize(quillix::firstSignature(quillix::Bytes(frame.data(), frame.size()), search));
    }
  }
  state.SetBytesProcessed(state.iterations() * totalBytes(frames));
}
BENCHMARK(FindSignatures)
    ->Arg(static_cast<int>(quillix::CandidateSearch::Scalar))
    ->Arg(static_cast<int>(quillix::CandidateSearch::Sse2))
    ->Arg(static_cast<int>(quillix::CandidateSearch::Avx2));

void MemchrReference(benchmark::State& state) {
  const std::vector<Frame> frames = trafficMix();
  for (auto _ : state) {
    size_t hits = 0;
    for (const Frame& frame : frames) {
      const auto* at = frame.data();
      const auto* end = frame.data() + frame.size();
      while ((at = static_cast<const uint8_t*>(std::memchr(at, 'G', static_cast<size_t>(end - at)))) != nullptr) {
        ++hits;
        ++at;
      }
    }
    benchmark::DoNotOptimize(hits);
  }
  state.SetBytesProcessed(state.iterations() * totalBytes(frames));
}
BENCHMARK(MemchrReference);

}  // namespace
