// Splits a datagram into QUIC packets, removes their header protection and opens them with fixed
// keys (the Initial keys of the RFC's sample connection ID for both versions and both sides, and
// its ChaCha20-Poly1305 1-RTT secret), reads their frames and puts the CRYPTO and STREAM bytes in
// order; checks that no assembler holds more than its bound.
//
// Input: the first byte gives the length of short-header connection IDs (its value modulo 21);
// the rest is the UDP payload. The 1-RTT packet numbers count on from the RFC's sample packet. A packet that does not
// open is read as if its protected payload were its plaintext, so that mutations reach the frame reader as well.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "quic/frames.h"
#include "quic/packets.h"
#include "quic/stream_assembler.h"

using namespace quillix;
using namespace quillix::quic;

namespace {

constexpr size_t MaxHeldBytes = 4096;
constexpr size_t MaxStreams = 8;
constexpr int64_t RfcLargestBeforeShortPacket = 654360563;
constexpr std::array<uint8_t, 8> RfcDestinationId = {0x83, 0x94, 0xc8, 0xf0, 0x3e, 0x51, 0x57, 0x08};
constexpr std::array<uint8_t, 32> RfcTrafficSecret = {0x9a, 0xc3, 0x12, 0xa7, 0xf8, 0x77, 0x46, 0x8e, 0xbe, 0x69, 0x42,
                                                      0x27, 0x48, 0xad, 0x00, 0xa1, 0x54, 0x43, 0xf1, 0x82, 0x03, 0xa0,
                                                      0x7d, 0x60, 0x60, 0xf6, 0x88, 0xf3, 0x0f, 0x21, 0x63, 0x2b};

struct Openers {
  std::vector<std::unique_ptr<PacketOpener>> initial;  // both versions, client and server
  std::vector<std::unique_ptr<PacketOpener>> traffic;  // both versions

  Openers() {
    const tls::Secret secret(RfcTrafficSecret.begin(), RfcTrafficSecret.end());
    for (const uint32_t version : {Version1, Version2}) {
      for (const Sender sender : {Sender::Client, Sender::Server}) {
        initial.push_back(std::make_unique<PacketOpener>(*initialKeys(version, RfcDestinationId, sender)));
      }
      traffic.push_back(std::make_unique<PacketOpener>(*packetKeys(version, *tls::cipherSuite(0x1303), secret)));
    }
  }
};

void check(const StreamAssembler& assembler) {
  if (assembler.memoryBytes() > MaxHeldBytes) __builtin_trap();
}

class FrameSink {
 public:
  FrameSink() {
    visitor_.crypto = [this](const CryptoFrame& frame) {
      crypto_.add(frame.offset, frame.data, false, [](Bytes) {});
      check(crypto_);
    };
    visitor_.stream = [this](const StreamFrame& frame) {
      auto found = streams_.find(frame.streamId);
      if (found == streams_.end()) {
        if (streams_.size() >= MaxStreams) return;
        found = streams_.emplace(frame.streamId, StreamAssembler(MaxHeldBytes)).first;
      }
      found->second.add(frame.offset, frame.data, frame.fin, [](Bytes) {});
      check(found->second);
    };
    visitor_.reset = [this](const ResetFrame& frame) { streams_.erase(frame.streamId); };
  }

  void read(Bytes payload) { readFrames(payload, visitor_); }

 private:
  FrameVisitor visitor_;
  StreamAssembler crypto_{MaxHeldBytes};
  std::map<uint64_t, StreamAssembler> streams_;
};

// Tries every opener that fits the packet's kind; the frames of the first that opens it are read.
bool openAndRead(const PacketView& view, const std::vector<std::unique_ptr<PacketOpener>>& openers, FrameSink& sink,
                 int64_t& largest) {
  std::vector<uint8_t> plaintext;
  for (const auto& opener : openers) {
    const std::optional<UnprotectedPacket> packet = removeHeaderProtection(view, *opener, largest);
    if (!packet) return false;
    if (opener->open(packet->packetNumber, packet->header, packet->payload, plaintext)) {
      largest = std::max(largest, static_cast<int64_t>(packet->packetNumber));
      sink.read(plaintext);
      return true;
    }
  }
  sink.read(view.packet.subspan(std::min(view.packetNumberOffset, view.packet.size())));
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const Openers openers;
  if (size == 0) return 0;
  const Bytes input(data, size);
  FrameSink sink;
  int64_t largestInitial = -1;
  int64_t largestTraffic = RfcLargestBeforeShortPacket;
  for (const PacketView& view : splitDatagram(input.subspan(1), input[0] % 21)) {
    if (view.longHeader && !view.type) continue;
    if (view.type == LongType::Initial) {
      openAndRead(view, openers.initial, sink, largestInitial);
    } else {
      openAndRead(view, openers.traffic, sink, largestTraffic);
    }
  }
  return 0;
}
