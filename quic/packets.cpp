#include "quic/packets.h"

#include <algorithm>

#include "base/byte_cursor.h"
#include "base/varint.h"

namespace quillix::quic {
namespace {

constexpr uint8_t LongHeaderBit = 0x80;
constexpr uint8_t FixedBit = 0x40;
constexpr size_t SampleOffset = 4;  // the sample begins as if the packet number were 4 bytes long
constexpr size_t SampleLength = 16;
constexpr size_t RetryTagLength = 16;
constexpr uint64_t MaxPacketNumber = uint64_t{1} << 62;

std::optional<Bytes> readConnectionId(base::ByteCursor& cursor, size_t maxLength) {
  const std::optional<uint8_t> length = cursor.readByte();
  if (!length || *length > maxLength) return std::nullopt;
  return cursor.readBytes(*length);
}

// The part of a long header that every version shares (RFC 8999): version and both connection
// IDs. Version negotiation may carry longer IDs than versions 1 and 2 allow.
bool readInvariantHeader(base::ByteCursor& cursor, PacketView& view) {
  const std::optional<uint32_t> version = cursor.readInt32();
  if (!version) return false;
  view.version = *version;
  const size_t maxIdLength = *version == 0 ? 255 : MaxConnectionIdLength;
  const std::optional<Bytes> destination = readConnectionId(cursor, maxIdLength);
  const std::optional<Bytes> source = destination ? readConnectionId(cursor, maxIdLength) : std::nullopt;
  if (!source) return false;
  view.destinationId = *destination;
  view.sourceId = *source;
  return true;
}

// The rest of an Initial, 0-RTT or Handshake header: the token of an Initial, then the Length
// that bounds the packet within the datagram. Returns the packet's length from its first byte.
std::optional<size_t> readLengthField(base::ByteCursor& cursor, PacketView& view) {
  if (view.type == LongType::Initial) {
    const std::optional<uint64_t> tokenLength = base::readVarint(cursor);
    const std::optional<Bytes> token = tokenLength ? cursor.readBytes(*tokenLength) : std::nullopt;
    if (!token) return std::nullopt;
    view.token = *token;
  }
  const std::optional<uint64_t> length = base::readVarint(cursor);
  if (!length || *length == 0 || *length > cursor.remaining()) return std::nullopt;
  view.packetNumberOffset = cursor.offset();
  return cursor.offset() + *length;
}

enum class Next : uint8_t { More, Last, Stop };

// Reads one long-header packet at the start of `rest`.
Next readLongPacket(Bytes rest, std::vector<PacketView>& packets) {
  base::ByteCursor cursor(rest);
  PacketView view;
  view.longHeader = true;
  const std::optional<uint8_t> first = cursor.readByte();
  if (!first || !readInvariantHeader(cursor, view)) return Next::Stop;
  const std::optional<VersionRules> rules = versionRules(view.version);
  // Version negotiation and the packets of versions that are not read run to the end of the
  // datagram: their layout beyond the connection IDs is unknown.
  if (!rules) {
    view.packet = rest;
    packets.push_back(view);
    return Next::Last;
  }
  view.type = rules->typeOf(*first);
  if (view.type == LongType::Retry) {
    if (cursor.remaining() < RetryTagLength) return Next::Stop;
    view.token = cursor.rest().first(cursor.remaining() - RetryTagLength);
    view.packet = rest;
    packets.push_back(view);
    return Next::Last;
  }
  const std::optional<size_t> length = readLengthField(cursor, view);
  if (!length) return Next::Stop;
  view.packet = rest.first(*length);
  packets.push_back(view);
  return *length < rest.size() ? Next::More : Next::Last;
}

// A short-header packet has no length: it takes the rest of the datagram.
Next readShortPacket(Bytes rest, size_t shortIdLength, std::vector<PacketView>& packets) {
  if (shortIdLength > MaxConnectionIdLength || rest.size() < 1 + shortIdLength) return Next::Stop;
  PacketView view;
  view.destinationId = rest.subspan(1, shortIdLength);
  view.packet = rest;
  view.packetNumberOffset = 1 + shortIdLength;
  packets.push_back(view);
  return Next::Last;
}

bool beginsShortPacket(Bytes bytes, Bytes destinationId) {
  return bytes.size() > destinationId.size() && (bytes[0] & (LongHeaderBit | FixedBit)) == FixedBit &&
         std::ranges::equal(bytes.subspan(1, destinationId.size()), destinationId);
}

// Whether every `size` bytes from `size` on a short-header packet with this ID begins.
bool isTrainOf(Bytes bytes, Bytes destinationId, size_t size) {
  for (size_t at = size; at < bytes.size(); at += size) {
    if (!beginsShortPacket(bytes.subspan(at), destinationId)) return false;
  }
  return true;
}

}  // namespace

std::vector<PacketView> splitSegmentTrain(const PacketView& packet) {
  const Bytes bytes = packet.packet;
  const Bytes id = packet.destinationId;
  if (packet.longHeader || id.empty()) return {};
  const size_t headerLength = 1 + id.size();
  for (size_t size = headerLength + SampleOffset + SampleLength; size + headerLength < bytes.size(); ++size) {
    if (!beginsShortPacket(bytes.subspan(size), id) || !isTrainOf(bytes, id, size)) continue;
    std::vector<PacketView> segments;
    for (size_t at = 0; at < bytes.size(); at += size) {
      PacketView segment;
      segment.packet = bytes.subspan(at, std::min(size, bytes.size() - at));
      segment.destinationId = segment.packet.subspan(1, id.size());
      segment.packetNumberOffset = headerLength;
      segments.push_back(segment);
    }
    return segments;
  }
  return {};
}

std::vector<PacketView> splitDatagram(Bytes payload, size_t shortIdLength) {
  std::vector<PacketView> packets;
  Bytes rest = payload;
  while (!rest.empty()) {
    const Next next =
        (rest[0] & LongHeaderBit) != 0 ? readLongPacket(rest, packets) : readShortPacket(rest, shortIdLength, packets);
    if (next != Next::More) break;
    rest = rest.subspan(packets.back().packet.size());
  }
  return packets;
}

std::optional<UnprotectedPacket> removeHeaderProtection(const PacketView& packet, const PacketOpener& opener,
                                                        int64_t largestPacketNumber) {
  const size_t numberOffset = packet.packetNumberOffset;
  if (!packet.type.has_value() && packet.longHeader) return std::nullopt;
  if (numberOffset == 0 || packet.packet.size() < numberOffset + SampleOffset + SampleLength) return std::nullopt;
  const std::optional<std::array<uint8_t, 5>> mask =
      opener.headerMask(packet.packet.subspan(numberOffset + SampleOffset, SampleLength));
  if (!mask) return std::nullopt;
  // Long headers protect the low four bits of the first byte (reserved bits and packet number
  // length), short headers the low five (reserved bits, key phase and packet number length).
  const uint8_t first = packet.packet[0] ^ ((*mask)[0] & (packet.longHeader ? 0x0f : 0x1f));
  const size_t numberLength = (first & 0x03) + 1;
  UnprotectedPacket unprotected;
  unprotected.header.assign(packet.packet.begin(), packet.packet.begin() + numberOffset + numberLength);
  unprotected.header[0] = first;
  uint64_t truncated = 0;
  for (size_t i = 0; i < numberLength; ++i) {
    unprotected.header[numberOffset + i] ^= (*mask)[1 + i];
    truncated = (truncated << 8) | unprotected.header[numberOffset + i];
  }
  unprotected.packetNumber =
      decodePacketNumber(largestPacketNumber, truncated, static_cast<unsigned>(8 * numberLength));
  unprotected.keyPhase = !packet.longHeader && (first & 0x04) != 0;
  unprotected.payload = packet.packet.subspan(numberOffset + numberLength);
  return unprotected;
}

uint64_t decodePacketNumber(int64_t largest, uint64_t truncated, unsigned bits) {
  if (bits == 0 || bits > 32) return truncated;
  const uint64_t expected = largest < 0 ? 0 : static_cast<uint64_t>(largest) + 1;
  const uint64_t window = uint64_t{1} << bits;
  const uint64_t halfWindow = window / 2;
  const uint64_t candidate = (expected & ~(window - 1)) | (truncated & (window - 1));
  if (candidate + halfWindow <= expected && candidate < MaxPacketNumber - window) return candidate + window;
  if (candidate > expected + halfWindow && candidate >= window) return candidate - window;
  return candidate;
}

}  // namespace quillix::quic
