#include "capture/frame_headers.h"

#include <pcap/dlt.h>

#include <algorithm>
#include <cstring>

#include "base/byte_cursor.h"

namespace quillix {
namespace {

using base::ByteCursor;

constexpr uint16_t EtherTypeIpv4 = 0x0800;
constexpr uint16_t EtherTypeIpv6 = 0x86DD;
constexpr uint16_t EtherTypeVlan = 0x8100;
constexpr uint16_t EtherTypeProviderVlan = 0x88A8;
constexpr uint16_t EtherTypeOldDoubleTag = 0x9100;
// Real networks stack two tags at most; a few more cost nothing and keep the loop bounded.
constexpr int MaxVlanTags = 4;

constexpr size_t EthernetAddressesLength = 12;
constexpr size_t CookedV1BeforeProtocol = 14;
constexpr size_t CookedV2AfterProtocol = 18;

// Address families of the BSD loopback header; IPv6 has a different number on each system.
constexpr uint32_t FamilyIpv4 = 2;
constexpr std::array<uint32_t, 4> FamiliesIpv6 = {10, 24, 28, 30};

constexpr uint8_t ProtocolTcp = 6;
constexpr uint8_t ProtocolUdp = 17;
constexpr uint8_t Ipv6HopByHop = 0;
constexpr uint8_t Ipv6Routing = 43;
constexpr uint8_t Ipv6Fragment = 44;
constexpr uint8_t Ipv6Authentication = 51;
constexpr uint8_t Ipv6DestinationOptions = 60;
constexpr int MaxIpv6ExtensionHeaders = 16;

constexpr size_t UdpHeaderLength = 8;

constexpr uint8_t TcpFinish = 0x01;
constexpr uint8_t TcpSynchronize = 0x02;
constexpr uint8_t TcpReset = 0x04;

enum class Network { Unknown, Ipv4, Ipv6 };

Network networkOfEtherType(uint16_t etherType) {
  if (etherType == EtherTypeIpv4) return Network::Ipv4;
  if (etherType == EtherTypeIpv6) return Network::Ipv6;
  return Network::Unknown;
}

bool isVlanTag(uint16_t etherType) {
  return etherType == EtherTypeVlan || etherType == EtherTypeProviderVlan || etherType == EtherTypeOldDoubleTag;
}

// Reads an ether type and the VLAN tags behind it; the cursor ends where the network header starts.
Network readEtherTypeAndTags(ByteCursor& cursor) {
  std::optional<uint16_t> etherType = cursor.readInt16();
  for (int tags = 0; etherType && isVlanTag(*etherType); ++tags) {
    if (tags == MaxVlanTags || !cursor.skip(2)) return Network::Unknown;
    etherType = cursor.readInt16();
  }
  return etherType ? networkOfEtherType(*etherType) : Network::Unknown;
}

// The loopback header is the sender's address family in its own byte order.
Network readLoopbackFamily(ByteCursor& cursor) {
  const std::optional<uint32_t> bigEndian = cursor.readInt32();
  if (!bigEndian) return Network::Unknown;
  const uint32_t littleEndian = __builtin_bswap32(*bigEndian);
  for (uint32_t family : {*bigEndian, littleEndian}) {
    if (family == FamilyIpv4) return Network::Ipv4;
    if (std::find(FamiliesIpv6.begin(), FamiliesIpv6.end(), family) != FamiliesIpv6.end()) return Network::Ipv6;
  }
  return Network::Unknown;
}

Network networkOfVersionNibble(const ByteCursor& cursor) {
  if (cursor.remaining() == 0) return Network::Unknown;
  const uint8_t version = cursor.rest()[0] >> 4;
  if (version == 4) return Network::Ipv4;
  if (version == 6) return Network::Ipv6;
  return Network::Unknown;
}

// Leaves the cursor at the network header and says which one it is.
Network readLinkLayer(int linkType, ByteCursor& cursor) {
  switch (linkType) {
    case DLT_EN10MB:
      return cursor.skip(EthernetAddressesLength) ? readEtherTypeAndTags(cursor) : Network::Unknown;
    case DLT_LINUX_SLL:
      return cursor.skip(CookedV1BeforeProtocol) ? readEtherTypeAndTags(cursor) : Network::Unknown;
    case DLT_LINUX_SLL2: {
      const std::optional<uint16_t> protocol = cursor.readInt16();
      if (!protocol || !cursor.skip(CookedV2AfterProtocol)) return Network::Unknown;
      return networkOfEtherType(*protocol);
    }
    case DLT_NULL:
    case DLT_LOOP:
      return readLoopbackFamily(cursor);
    case DLT_RAW:
    case DLT_IPV4:
    case DLT_IPV6:
      return networkOfVersionNibble(cursor);
    default:
      return Network::Unknown;
  }
}

bool isTransport(uint8_t protocol) { return protocol == ProtocolTcp || protocol == ProtocolUdp; }

// Which transport an IP packet of which version carries, where its header starts, and where the
// packet ends (within what was captured).
struct TransportExtent {
  uint8_t ipVersion = 0;
  uint8_t protocol = 0;
  size_t begin = 0;
  size_t end = 0;
};

// Reads an IPv4 header; nothing for other protocols, fragments and broken headers.
std::optional<TransportExtent> readIpv4(Bytes packet) {
  ByteCursor cursor(packet);
  const std::optional<uint8_t> versionAndLength = cursor.readByte();
  if (!versionAndLength || (*versionAndLength >> 4) != 4) return std::nullopt;
  const size_t headerLength = (*versionAndLength & size_t{0x0F}) * 4;
  cursor.skip(1);
  const std::optional<uint16_t> totalLength = cursor.readInt16();
  cursor.skip(2);
  const std::optional<uint16_t> fragment = cursor.readInt16();
  cursor.skip(1);
  const std::optional<uint8_t> protocol = cursor.readByte();
  if (!protocol || !isTransport(*protocol) || (*fragment & 0x3FFF) != 0) return std::nullopt;
  if (headerLength < 20 || *totalLength < headerLength || headerLength > packet.size()) return std::nullopt;
  return TransportExtent{4, *protocol, headerLength, std::min<size_t>(*totalLength, packet.size())};
}

// Steps over IPv6 extension headers; the cursor ends at the header `next` names.
std::optional<uint8_t> skipIpv6Extensions(ByteCursor& cursor, uint8_t next) {
  for (int count = 0; count < MaxIpv6ExtensionHeaders; ++count) {
    if (next != Ipv6HopByHop && next != Ipv6Routing && next != Ipv6Fragment && next != Ipv6Authentication &&
        next != Ipv6DestinationOptions) {
      return next;
    }
    const std::optional<uint8_t> following = cursor.readByte();
    const std::optional<uint8_t> lengthField = cursor.readByte();
    if (!following || !lengthField) return std::nullopt;
    size_t length = (size_t{*lengthField} + 1) * 8;
    if (next == Ipv6Fragment) {
      const std::optional<uint16_t> offsetAndMore = cursor.readInt16();
      if (!offsetAndMore || (*offsetAndMore & 0xFFF9) != 0) return std::nullopt;
      length = 4;
    } else if (next == Ipv6Authentication) {
      length = (size_t{*lengthField} + 2) * 4;
    }
    if (!cursor.skip(length - 2)) return std::nullopt;
    next = *following;
  }
  return std::nullopt;
}

std::optional<TransportExtent> readIpv6(Bytes packet) {
  ByteCursor cursor(packet);
  const std::optional<uint8_t> version = cursor.readByte();
  if (!version || (*version >> 4) != 6 || !cursor.skip(3)) return std::nullopt;
  const std::optional<uint16_t> payloadLength = cursor.readInt16();
  const std::optional<uint8_t> nextHeader = cursor.readByte();
  if (!nextHeader || !cursor.skip(33)) return std::nullopt;
  // A zero payload length belongs to a jumbogram or an offloaded segment: take what was captured.
  const size_t end = *payloadLength == 0 ? packet.size() : std::min<size_t>(40u + *payloadLength, packet.size());
  ByteCursor extensions(packet.subspan(0, end));
  extensions.skip(cursor.offset());
  const std::optional<uint8_t> protocol = skipIpv6Extensions(extensions, *nextHeader);
  if (!protocol || !isTransport(*protocol)) return std::nullopt;
  return TransportExtent{6, *protocol, extensions.offset(), end};
}

// Copies the addresses of an IP header that readIpv4 or readIpv6 has accepted.
void readAddresses(Bytes packet, uint8_t ipVersion, FlowKey& flow) {
  const size_t at = ipVersion == 4 ? 12 : 8;
  const size_t length = ipVersion == 4 ? 4 : 16;
  std::copy_n(packet.begin() + static_cast<std::ptrdiff_t>(at), length, flow.source.begin());
  std::copy_n(packet.begin() + static_cast<std::ptrdiff_t>(at + length), length, flow.destination.begin());
  flow.ipVersion = ipVersion;
}

// Fills the TCP fields of the segment and returns the length of the TCP header.
std::optional<size_t> readTcp(Bytes tcp, TcpSegment& segment) {
  ByteCursor cursor(tcp);
  const std::optional<uint16_t> sourcePort = cursor.readInt16();
  const std::optional<uint16_t> destinationPort = cursor.readInt16();
  const std::optional<uint32_t> sequence = cursor.readInt32();
  cursor.skip(4);
  const std::optional<uint8_t> dataOffset = cursor.readByte();
  const std::optional<uint8_t> flags = cursor.readByte();
  if (!flags) return std::nullopt;
  const size_t headerLength = (size_t{*dataOffset} >> 4) * 4;
  if (headerLength < 20 || headerLength > tcp.size()) return std::nullopt;
  segment.flow.sourcePort = *sourcePort;
  segment.flow.destinationPort = *destinationPort;
  segment.finish = (*flags & TcpFinish) != 0;
  segment.synchronize = (*flags & TcpSynchronize) != 0;
  // A SYN takes up one sequence number before any data it carries.
  segment.sequence = *sequence + (segment.synchronize ? 1 : 0);
  segment.reset = (*flags & TcpReset) != 0;
  return headerLength;
}

uint64_t loadWord(const uint8_t* bytes) {
  uint64_t word;
  std::memcpy(&word, bytes, sizeof word);
  return word;
}

// Fills the UDP fields of the datagram; its payload ends where the UDP length says, or with the
// IP packet when that is shorter. A zero length (an IPv6 jumbogram) takes all of the IP packet.
bool readUdp(Bytes udp, size_t payloadOffset, UdpDatagram& datagram) {
  ByteCursor cursor(udp);
  const std::optional<uint16_t> sourcePort = cursor.readInt16();
  const std::optional<uint16_t> destinationPort = cursor.readInt16();
  const std::optional<uint16_t> length = cursor.readInt16();
  if (!length || !cursor.skip(2) || (*length != 0 && *length < UdpHeaderLength)) return false;
  datagram.flow.sourcePort = *sourcePort;
  datagram.flow.destinationPort = *destinationPort;
  datagram.length = *length == 0 ? cursor.remaining() : *length - UdpHeaderLength;
  datagram.payloadOffset = payloadOffset;
  datagram.payload = cursor.rest().first(std::min(cursor.remaining(), datagram.length));
  return true;
}

}  // namespace

uint64_t flowHash(const FlowKey& key) {
  uint64_t hash = (uint64_t{key.sourcePort} << 32 | uint64_t{key.destinationPort} << 16 | key.ipVersion);
  for (const auto* address : {&key.source, &key.destination}) {
    hash = (hash ^ loadWord(address->data())) * 0x9E3779B97F4A7C15ull;
    hash = (hash ^ loadWord(address->data() + 8)) * 0x9E3779B97F4A7C15ull;
  }
  return hash ^ (hash >> 29);
}

net::IpAddress sourceAddress(const FlowKey& flow) { return {flow.source, flow.ipVersion}; }

net::IpAddress sourceAddress(const TransportPacket& packet) {
  if (const auto* segment = std::get_if<TcpSegment>(&packet)) return sourceAddress(segment->flow);
  if (const auto* datagram = std::get_if<UdpDatagram>(&packet)) return sourceAddress(datagram->flow);
  return {};
}

FlowKey reversed(const FlowKey& flow) {
  return {flow.destination, flow.source, flow.destinationPort, flow.sourcePort, flow.ipVersion};
}

// The packet is filled in place and returned without a copy: a copy of its flow right after the
// flow's narrow writes stalls the processor, on every frame.
TransportPacket readTransportPacket(int linkType, Bytes frame) {
  TransportPacket packet;
  ByteCursor cursor(frame);
  const Network network = readLinkLayer(linkType, cursor);
  if (network == Network::Unknown) return packet;
  const Bytes ip = cursor.rest();
  const std::optional<TransportExtent> transport = network == Network::Ipv4 ? readIpv4(ip) : readIpv6(ip);
  if (!transport) return packet;
  const Bytes transportBytes = ip.subspan(transport->begin, transport->end - transport->begin);
  const size_t transportOffset = cursor.offset() + transport->begin;
  if (transport->protocol == ProtocolUdp) {
    UdpDatagram& datagram = packet.emplace<UdpDatagram>();
    readAddresses(ip, transport->ipVersion, datagram.flow);
    if (!readUdp(transportBytes, transportOffset + UdpHeaderLength, datagram)) packet.emplace<std::monostate>();
    return packet;
  }
  TcpSegment& segment = packet.emplace<TcpSegment>();
  readAddresses(ip, transport->ipVersion, segment.flow);
  const std::optional<size_t> tcpHeaderLength = readTcp(transportBytes, segment);
  if (!tcpHeaderLength) {
    packet.emplace<std::monostate>();
    return packet;
  }
  segment.payloadOffset = transportOffset + *tcpHeaderLength;
  segment.payload = transportBytes.subspan(*tcpHeaderLength);
  return packet;
}

std::optional<TcpSegment> readTcpSegment(int linkType, Bytes frame) {
  TransportPacket packet = readTransportPacket(linkType, frame);
  if (auto* segment = std::get_if<TcpSegment>(&packet)) return std::move(*segment);
  return std::nullopt;
}

}  // namespace quillix
