#include "capture/quic_connections.h"

#include "base/byte_cursor.h"
#include "capture/tls_flows.h"
#include "platform/sys/time_service.h"

namespace quillix {
namespace {

using base::ByteCursor;

constexpr uint8_t LongHeader = 0x80;
constexpr uint8_t LongPacketType = 0x30;
constexpr uint32_t Version1 = 0x00000001;
constexpr uint32_t Version2 = 0x6b3343cf;
// Version 2 numbers the long packet types anew: its Initial is type 1.
constexpr uint8_t InitialOfVersion1 = 0x00;
constexpr uint8_t InitialOfVersion2 = 0x10;
constexpr size_t MaxConnectionIdLength = 20;
// Header protection samples 16 bytes from 4 bytes past the packet number's start.
constexpr uint64_t MinimumPacketLength = 20;
constexpr size_t ClientInitialDatagram = 1200;

bool isInitial(uint8_t firstByte, uint32_t version) {
  const uint8_t type = firstByte & LongPacketType;
  return (version == Version1 && type == InitialOfVersion1) || (version == Version2 && type == InitialOfVersion2);
}

// A variable-length integer: the two high bits of its first byte give its length, 1 to 8 bytes.
std::optional<uint64_t> readVariableLength(ByteCursor& cursor) {
  const std::optional<uint8_t> first = cursor.readByte();
  if (!first) return std::nullopt;
  const std::optional<Bytes> rest = cursor.readBytes((size_t{1} << (*first >> 6)) - 1);
  if (!rest) return std::nullopt;
  uint64_t value = *first & 0x3F;
  for (const uint8_t byte : *rest) value = value << 8 | byte;
  return value;
}

bool skipConnectionId(ByteCursor& cursor) {
  const std::optional<uint8_t> length = cursor.readByte();
  return length && *length <= MaxConnectionIdLength && cursor.skip(*length);
}

}  // namespace

bool startsWithQuicInitial(Bytes payload, size_t length) {
  ByteCursor cursor(payload);
  const std::optional<uint8_t> firstByte = cursor.readByte();
  const std::optional<uint32_t> version = cursor.readInt32();
  if (!version || (*firstByte & LongHeader) == 0 || !isInitial(*firstByte, *version)) return false;
  if (!skipConnectionId(cursor) || !skipConnectionId(cursor)) return false;
  const std::optional<uint64_t> tokenLength = readVariableLength(cursor);
  if (!tokenLength || !cursor.skip(*tokenLength)) return false;
  const std::optional<uint64_t> packetLength = readVariableLength(cursor);
  return packetLength && *packetLength >= MinimumPacketLength && *packetLength <= length - cursor.offset();
}

QuicConnections::QuicConnections(const tls::KeyLog& keys, QuicLimits limits) : keys_(keys), limits_(limits) {}

void QuicConnections::handleDatagram(const UdpDatagram& datagram) {
  if (datagram.payload.empty() || (datagram.payload[0] & LongHeader) == 0 || !keys_.enabled()) return;
  if (!startsWithQuicInitial(datagram.payload, datagram.length)) return;
  const int64_t nowMs = sys::tickMs();
  forgetOld(nowMs);
  if (known_.contains(datagram.flow) || known_.contains(reversed(datagram.flow))) return;
  if (datagram.length < ClientInitialDatagram) return;
  remember(datagram.flow, nowMs);
  tlsStatistics().quicConnections.fetch_add(1, std::memory_order_relaxed);
}

void QuicConnections::forgetOld(int64_t nowMs) {
  while (!order_.empty() && nowMs - order_.front().sinceMs > limits_.rememberMs) {
    known_.erase(order_.front().flow);
    order_.pop_front();
  }
}

void QuicConnections::remember(const FlowKey& flow, int64_t nowMs) {
  if (!order_.empty() && order_.size() >= limits_.maxConnections) {
    known_.erase(order_.front().flow);
    order_.pop_front();
  }
  order_.push_back({flow, nowMs});
  known_.insert(flow);
}

}  // namespace quillix
