#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "capture/byte_match.h"

namespace quillix::test {

using Frame = std::vector<uint8_t>;

// An Ethernet/IPv4/TCP frame (54 bytes of headers) around `payload`, as a capture device
// delivers it.
Frame tcpFrame(std::string_view payload);

inline Bytes bytesOf(const Frame& frame) { return Bytes(frame.data(), frame.size()); }

// What a TCP segment or UDP datagram built by ipPacket carries besides its payload.
struct SegmentShape {
  uint32_t sequence = 1000;
  uint32_t sourceAddress = 0x0A000001;       // 10.0.0.1, or fd00::10.0.0.1 over IPv6
  uint32_t destinationAddress = 0x0A000002;  // 10.0.0.2
  uint16_t sourcePort = 50000;
  uint16_t destinationPort = 80;
  uint8_t flags = 0x18;  // PSH, ACK
  bool ipv6 = false;
  std::string_view ipv4Options{};     // a multiple of four bytes
  bool ipv6ExtensionHeaders = false;  // hop-by-hop and destination options in front of TCP or UDP
  bool udp = false;                   // a UDP datagram, which has neither sequence nor flags
};

// An IPv4 or IPv6 packet holding one TCP segment or UDP datagram, without a link layer.
std::string ipPacket(std::string_view payload, const SegmentShape& shape = {});

// An Ethernet frame around an IP packet, with one VLAN tag per given tag protocol id in front.
Frame ethernetFrame(std::string_view packet, std::initializer_list<uint16_t> tagProtocols = {});

// The IP packet behind the link-layer header of `linkType` (a pcap_datalink value: Ethernet,
// Linux cooked v1 and v2, the BSD loopbacks, raw IP), as a device of that type captures it.
Frame linkFrame(int linkType, std::string_view packet);

// AMF0 pieces of the commands a player sends.
std::string amfString(std::string_view text);                            // marker 0x02, length, text
std::string amfNumber(double value);                                     // marker 0x00, big-endian double
std::string amfProperty(std::string_view name, std::string_view value);  // name, String value

// An RTMP message on chunk stream 3 as it crosses the wire: a type-0 header, then the body in
// chunks of `chunkSize` bytes separated by the one-byte continuation header 0xC3.
std::string rtmpCommandMessage(std::string_view body, size_t chunkSize = 128);

// The body of a connect command with the four keys the sniffer reads.
std::string connectBody(std::string_view app, std::string_view swfUrl, std::string_view pageUrl,
                        std::string_view tcUrl);

// The body of a play command for `streamName`.
std::string playBody(std::string_view streamName);

// An HTTP GET request text with the given extra header lines (each ending in "\r\n").
std::string getRequest(std::string_view target, std::string_view host, std::string_view extraHeaders = "");

}  // namespace quillix::test
