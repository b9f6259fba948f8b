#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <variant>

#include "capture/byte_match.h"
#include "platform/net/own_addresses.h"

namespace quillix {

// One direction of a TCP connection or of a UDP exchange. IPv4 addresses fill the first four bytes of each address.
struct FlowKey {
  std::array<uint8_t, 16> source{};
  std::array<uint8_t, 16> destination{};
  uint16_t sourcePort = 0;
  uint16_t destinationPort = 0;
  uint8_t ipVersion = 0;

  bool operator==(const FlowKey&) const = default;
};

uint64_t flowHash(const FlowKey& key);

struct FlowKeyHash {
  size_t operator()(const FlowKey& key) const { return flowHash(key); }
};

// The address the flow's packets are sent from.
net::IpAddress sourceAddress(const FlowKey& flow);

// The other direction of the same connection.
FlowKey reversed(const FlowKey& flow);

// The TCP part of a captured frame: its flow, the sequence number of its first payload byte, and
// the number of header bytes in front of the payload.
struct TcpSegment {
  FlowKey flow;
  uint32_t sequence = 0;
  bool synchronize = false;
  bool finish = false;
  bool reset = false;
  size_t payloadOffset = 0;
  Bytes payload;
};

// The UDP part of a captured frame: its flow, the length of its payload as sent, and as much of
// the payload as was captured.
struct UdpDatagram {
  FlowKey flow;
  size_t length = 0;
  size_t payloadOffset = 0;
  Bytes payload;
};

using TransportPacket = std::variant<std::monostate, TcpSegment, UdpDatagram>;

// Reads the link-layer, IP and TCP or UDP headers of a frame of the given link type (the value
// pcap_datalink reports). Ethernet with 802.1Q/802.1ad tags, Linux cooked captures (v1 and v2),
// raw IP and the BSD loopback encapsulations are understood, with IPv4 (options included) and
// IPv6 (extension headers included). Anything else, IP fragments included, gives nothing.
TransportPacket readTransportPacket(int linkType, Bytes frame);

// The address a frame's TCP segment or UDP datagram was sent from; unknown for other frames.
net::IpAddress sourceAddress(const TransportPacket& packet);

// The frame's TCP segment, when it carries one.
std::optional<TcpSegment> readTcpSegment(int linkType, Bytes frame);

}  // namespace quillix
