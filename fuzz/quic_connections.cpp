// Feeds the QUIC connections of the flow layer datagrams of four flows in both directions, as a
// capture may cut them, and checks that what they follow stays within its bound.
//
// Input: datagrams separated by the bytes 0xFF 0xFE 0xFD. The first byte of each chooses its flow
// (bits 0-1), the direction (bit 2: from the server) and whether the capture kept only its first
// half (bit 3); the rest is the UDP payload as sent.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "capture/quic_connections.h"

using namespace quillix;

namespace {

constexpr size_t MaxConnections = 3;

FlowKey flowOf(uint8_t choice) {
  FlowKey flow;
  flow.source[3] = 1;
  flow.destination[3] = 2;
  flow.sourcePort = static_cast<uint16_t>(50000 + (choice & 0x03));
  flow.destinationPort = 443;
  flow.ipVersion = 4;
  return (choice & 0x04) != 0 ? reversed(flow) : flow;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static tls::KeyLog keys;
  keys.enable();
  QuicConnections connections(keys, [](const ParsedRequest&) {}, {.maxConnections = MaxConnections});
  const Bytes input(data, size);
  constexpr std::string_view separator("\xFF\xFE\xFD", 3);
  for (size_t start = 0; start < input.size();) {
    const size_t end = findFrom(input, start, separator);
    const Bytes piece = input.subspan(start, end - start);
    start = end + separator.size();
    if (piece.empty()) continue;
    const Bytes payload = piece.subspan(1);
    const size_t captured = (piece[0] & 0x08) != 0 ? payload.size() / 2 : payload.size();
    connections.handleDatagram(UdpDatagram{flowOf(piece[0]), payload.size(), 0, payload.first(captured)});
    if (connections.connections() > MaxConnections) __builtin_trap();
  }
  return 0;
}
