#include "tests/capture/frame_builder.h"

#include <pcap/dlt.h>

#include <bit>
#include <cstring>

namespace quillix::test {
namespace {

void appendBigEndian(std::string& out, uint64_t value, int bytes) {
  for (int shift = (bytes - 1) * 8; shift >= 0; shift -= 8) out.push_back(static_cast<char>((value >> shift) & 0xFF));
}

}  // namespace

Frame tcpFrame(std::string_view payload) {
  Frame frame = {0x02, 0x00, 0x00, 0x00, 0x00, 0x01, 0x02, 0x00, 0x00, 0x00, 0x00, 0x02, 0x08, 0x00,  // Ethernet
                 0x45, 0x00, 0x00, 0x00, 0x1c, 0x46, 0x40, 0x00, 0x40, 0x06, 0x00, 0x00,              // IPv4
                 0x7f, 0x00, 0x00, 0x01, 0x7f, 0x00, 0x00, 0x01,                                      //
                 0xc3, 0x50, 0x00, 0x50, 0x00, 0x00, 0x10, 0x00, 0x00, 0x00, 0x20, 0x00,              // TCP
                 0x50, 0x18, 0x01, 0xf5, 0x00, 0x00, 0x00, 0x00};
  const size_t ipLength = 40 + payload.size();
  frame[16] = static_cast<uint8_t>(ipLength >> 8);
  frame[17] = static_cast<uint8_t>(ipLength);
  for (char c : payload) frame.push_back(static_cast<uint8_t>(c));
  return frame;
}

std::string ipPacket(std::string_view payload, const SegmentShape& shape) {
  std::string transport;
  appendBigEndian(transport, shape.sourcePort, 2);
  appendBigEndian(transport, shape.destinationPort, 2);
  if (shape.udp) {
    appendBigEndian(transport, 8 + payload.size(), 2);
    appendBigEndian(transport, 0, 2);  // checksum
  } else {
    appendBigEndian(transport, shape.sequence, 4);
    appendBigEndian(transport, 1, 4);  // acknowledgement
    transport.push_back(0x50);         // 20-byte header
    transport.push_back(static_cast<char>(shape.flags));
    appendBigEndian(transport, 0xFFFF, 2);  // window
    appendBigEndian(transport, 0, 4);       // checksum, urgent pointer
  }
  transport.append(payload);
  const char protocol = shape.udp ? 17 : 6;
  std::string packet;
  if (!shape.ipv6) {
    packet.push_back(static_cast<char>(0x40 | (5 + shape.ipv4Options.size() / 4)));
    packet.push_back(0);
    appendBigEndian(packet, 20 + shape.ipv4Options.size() + transport.size(), 2);
    appendBigEndian(packet, 0x1c46, 2);  // identification
    appendBigEndian(packet, 0x4000, 2);  // don't fragment
    packet += {0x40, protocol, 0, 0};    // TTL, protocol, checksum
    appendBigEndian(packet, shape.sourceAddress, 4);
    appendBigEndian(packet, shape.destinationAddress, 4);
    return packet.append(shape.ipv4Options) + transport;
  }
  // Hop-by-hop options and destination options, each eight bytes of padding options.
  std::string extensions = shape.ipv6ExtensionHeaders
                               ? std::string("\x3c\x00\x01\x04\x00\x00\x00\x00\x06\x00\x01\x04\x00\x00\x00\x00", 16)
                               : std::string();
  if (!extensions.empty()) extensions[8] = protocol;
  appendBigEndian(packet, 0x60000000, 4);
  appendBigEndian(packet, extensions.size() + transport.size(), 2);
  packet.push_back(shape.ipv6ExtensionHeaders ? 0 : protocol);
  packet.push_back(64);
  for (uint32_t host : {shape.sourceAddress, shape.destinationAddress}) {
    appendBigEndian(packet, 0xfd00000000000000, 8);
    appendBigEndian(packet, host, 8);
  }
  return packet + extensions + transport;
}

Frame ethernetFrame(std::string_view packet, std::initializer_list<uint16_t> tagProtocols) {
  std::string frame("\x02\x00\x00\x00\x00\x01\x02\x00\x00\x00\x00\x02", 12);
  for (uint16_t protocol : tagProtocols) {
    appendBigEndian(frame, protocol, 2);
    appendBigEndian(frame, 100, 2);  // VLAN 100
  }
  const bool ipv6 = !packet.empty() && (static_cast<uint8_t>(packet[0]) >> 4) == 6;
  appendBigEndian(frame, ipv6 ? 0x86DD : 0x0800, 2);
  frame.append(packet);
  return Frame(frame.begin(), frame.end());
}

Frame linkFrame(int linkType, std::string_view packet) {
  const bool ipv6 = !packet.empty() && (static_cast<uint8_t>(packet[0]) >> 4) == 6;
  const std::string etherType = ipv6 ? std::string("\x86\xdd", 2) : std::string("\x08\x00", 2);
  const char family = ipv6 ? 30 : 2;  // AF_INET6 as the BSD that wrote it numbers it
  std::string header;
  switch (linkType) {
    case DLT_EN10MB:
      return ethernetFrame(packet);
    case DLT_LINUX_SLL:  // outgoing, loopback device, six address bytes
      header = std::string("\x00\x04\x03\x04\x00\x06\x00\x00\x00\x00\x00\x00\x00\x00", 14) + etherType;
      break;
    case DLT_LINUX_SLL2:  // protocol, interface, device type, packet type, address
      header = etherType + std::string("\x00\x00\x00\x00\x00\x01\x03\x04\x04\x06\x00\x00\x00\x00\x00\x00\x00\x00", 18);
      break;
    case DLT_NULL:  // the address family in the writer's byte order, here little-endian
      header = family + std::string("\0\0\0", 3);
      break;
    case DLT_LOOP:
      header = std::string("\0\0\0", 3) + family;
      break;
    default:
      break;
  }
  header.append(packet);
  return Frame(header.begin(), header.end());
}

std::string amfString(std::string_view text) {
  std::string out = "\x02";
  appendBigEndian(out, text.size(), 2);
  return out.append(text);
}

std::string amfNumber(double value) {
  std::string out(1, '\0');
  appendBigEndian(out, std::bit_cast<uint64_t>(value), 8);
  return out;
}

std::string amfProperty(std::string_view name, std::string_view value) {
  std::string out;
  appendBigEndian(out, name.size(), 2);
  return out.append(name) + amfString(value);
}

std::string rtmpCommandMessage(std::string_view body, size_t chunkSize) {
  std::string out = "\x03";
  appendBigEndian(out, 0, 3);            // timestamp
  appendBigEndian(out, body.size(), 3);  // length
  out.push_back(0x14);                   // AMF0 command
  appendBigEndian(out, 0, 4);            // stream id (little-endian zero)
  for (size_t at = 0; at < body.size(); at += chunkSize) {
    if (at > 0) out.push_back('\xC3');
    out.append(body.substr(at, chunkSize));
  }
  return out;
}

std::string connectBody(std::string_view app, std::string_view swfUrl, std::string_view pageUrl,
                        std::string_view tcUrl) {
  std::string body = amfString("connect") + amfNumber(1) + "\x03";
  body += amfProperty("app", app) + amfProperty("flashVer", "LNX 10,0,32,18") + amfProperty("swfUrl", swfUrl) +
          amfProperty("tcUrl", tcUrl);
  body += std::string("\x00\x04", 2) + "fpad" + std::string("\x01\x00", 2);
  body += amfProperty("pageUrl", pageUrl);
  return body + std::string("\x00\x00\x09", 3);
}

std::string playBody(std::string_view streamName) {
  return amfString("play") + amfNumber(0) + "\x05" + amfString(streamName);
}

std::string getRequest(std::string_view target, std::string_view host, std::string_view extraHeaders) {
  std::string text = "GET " + std::string(target) + " HTTP/1.1\r\n";
  if (!host.empty()) text += "Host: " + std::string(host) + "\r\n";
  return text.append(extraHeaders) + "\r\n";
}

}  // namespace quillix::test
