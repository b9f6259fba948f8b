#include "capture/frame_headers.h"

#include <gtest/gtest.h>
#include <pcap/dlt.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/capture/frame_builder.h"

namespace quillix::test {
namespace {

const std::string Payload = "GET /clip.flv HTTP/1.1\r\nHost: x.org\r\n\r\n";

Frame frameOf(std::string_view bytes) { return Frame(bytes.begin(), bytes.end()); }

Frame withPrefix(std::string_view prefix, std::string_view packet) {
  return frameOf(std::string(prefix) + std::string(packet));
}

// Stands for DLT_IPV4 or DLT_IPV6, whichever the packet is.
constexpr int RawByVersion = -1;

struct LinkCase {
  const char* name;
  int linkType;
  std::function<Frame(std::string_view packet)> wrap;
};

const std::vector<LinkCase> linkCases = {
    {"Ethernet", DLT_EN10MB, [](std::string_view p) { return ethernetFrame(p); }},
    {"802.1Q", DLT_EN10MB, [](std::string_view p) { return ethernetFrame(p, {0x8100}); }},
    {"802.1ad over 802.1Q", DLT_EN10MB,
     [](std::string_view p) {
       return ethernetFrame(p, {0x88A8, 0x8100});
     }},
    {"Linux cooked", DLT_LINUX_SLL, [](std::string_view p) { return linkFrame(DLT_LINUX_SLL, p); }},
    {"Linux cooked v2", DLT_LINUX_SLL2, [](std::string_view p) { return linkFrame(DLT_LINUX_SLL2, p); }},
    {"null loopback", DLT_NULL, [](std::string_view p) { return linkFrame(DLT_NULL, p); }},
    {"OpenBSD loopback", DLT_LOOP, [](std::string_view p) { return linkFrame(DLT_LOOP, p); }},
    {"raw IP", DLT_RAW, frameOf},
    {"raw IPv4 or IPv6", RawByVersion, frameOf},
};

TEST(FrameHeaders, EveryLinkTypeGivesTheSameSegment) {
  const std::vector<SegmentShape> packets = {
      {.sequence = 7, .sourcePort = 41000, .ipv4Options = std::string_view("\x01\x01\x01\x00", 4)},
      {.sequence = 0xFFFFFFFF, .sourcePort = 41000, .ipv6 = true, .ipv6ExtensionHeaders = true},
  };
  for (const SegmentShape& shape : packets) {
    const std::string packet = ipPacket(Payload, shape);
    for (const LinkCase& link : linkCases) {
      SCOPED_TRACE(std::string(link.name) + (shape.ipv6 ? " IPv6" : " IPv4"));
      const int linkType = link.linkType != RawByVersion ? link.linkType : (shape.ipv6 ? DLT_IPV6 : DLT_IPV4);
      const Frame frame = link.wrap(packet);
      const std::optional<TcpSegment> segment = readTcpSegment(linkType, bytesOf(frame));
      ASSERT_TRUE(segment.has_value());
      EXPECT_EQ(std::string(segment->payload.begin(), segment->payload.end()), Payload);
      EXPECT_EQ(segment->payloadOffset + Payload.size(), frame.size());
      EXPECT_EQ(segment->sequence, shape.sequence);
      EXPECT_EQ(segment->flow.sourcePort, 41000);
      EXPECT_EQ(segment->flow.destinationPort, 80);
      EXPECT_EQ(segment->flow.ipVersion, shape.ipv6 ? 6 : 4);
      EXPECT_EQ(segment->flow.source[shape.ipv6 ? 15 : 3], 1);
      EXPECT_EQ(segment->flow.destination[shape.ipv6 ? 15 : 3], 2);
    }
  }
}

TEST(FrameHeaders, UdpDatagramsGiveTheirPayloadAndTheLengthTheyWereSentWith) {
  for (const bool ipv6 : {false, true}) {
    const std::string packet =
        ipPacket(Payload, {.sourcePort = 41000, .ipv6 = ipv6, .ipv6ExtensionHeaders = ipv6, .udp = true});
    for (const LinkCase& link : linkCases) {
      SCOPED_TRACE(std::string(link.name) + (ipv6 ? " IPv6" : " IPv4"));
      const int linkType = link.linkType != RawByVersion ? link.linkType : (ipv6 ? DLT_IPV6 : DLT_IPV4);
      Frame frame = link.wrap(packet);
      frame.insert(frame.end(), 6, 0);  // padding after the IP packet
      const TransportPacket whole = readTransportPacket(linkType, bytesOf(frame));
      const auto* datagram = std::get_if<UdpDatagram>(&whole);
      ASSERT_NE(datagram, nullptr);
      EXPECT_EQ(std::string(datagram->payload.begin(), datagram->payload.end()), Payload);
      EXPECT_EQ(datagram->length, Payload.size());
      EXPECT_EQ(datagram->payloadOffset + Payload.size() + 6, frame.size());
      EXPECT_EQ(datagram->flow.sourcePort, 41000);
      EXPECT_EQ(datagram->flow.ipVersion, ipv6 ? 6 : 4);
      EXPECT_FALSE(readTcpSegment(linkType, bytesOf(frame)).has_value());

      // A capture that keeps only the first bytes of a frame still tells how long the datagram was.
      const TransportPacket cut = readTransportPacket(linkType, bytesOf(frame).first(frame.size() - 6 - 10));
      ASSERT_TRUE(std::holds_alternative<UdpDatagram>(cut));
      EXPECT_EQ(std::get<UdpDatagram>(cut).payload.size(), Payload.size() - 10);
      EXPECT_EQ(std::get<UdpDatagram>(cut).length, Payload.size());
    }
  }
  std::string shortLength = ipPacket(Payload, {.udp = true});
  shortLength[20 + 5] = 7;  // a UDP length below its own header's
  EXPECT_TRUE(
      std::holds_alternative<std::monostate>(readTransportPacket(DLT_EN10MB, bytesOf(ethernetFrame(shortLength)))));
  EXPECT_TRUE(std::holds_alternative<std::monostate>(
      readTransportPacket(DLT_EN10MB, bytesOf(ethernetFrame(ipPacket(Payload, {.udp = true}))).first(14 + 20 + 7))));
}

TEST(FrameHeaders, PayloadEndsWhereTheIpPacketEnds) {
  // Short frames are padded to the Ethernet minimum; the padding is not TCP payload.
  Frame frame = ethernetFrame(ipPacket("GET"));
  frame.insert(frame.end(), 10, 0);
  std::optional<TcpSegment> segment = readTcpSegment(DLT_EN10MB, bytesOf(frame));
  ASSERT_TRUE(segment.has_value());
  EXPECT_EQ(segment->payload.size(), 3u);

  const Frame synWithData = ethernetFrame(ipPacket("GET", {.sequence = 99, .flags = 0x02, .ipv6 = true}));
  segment = readTcpSegment(DLT_EN10MB, bytesOf(synWithData));
  ASSERT_TRUE(segment.has_value());
  EXPECT_TRUE(segment->synchronize);
  EXPECT_EQ(segment->sequence, 100u) << "the SYN itself takes sequence number 99";
}

TEST(FrameHeaders, FramesThatAreNotWholeTcpSegmentsGiveNothing) {
  std::string udp = ipPacket(Payload);
  udp[9] = 17;
  std::string firstFragment = ipPacket(Payload);
  firstFragment[6] = 0x20;  // more fragments
  std::string laterFragment = ipPacket(Payload);
  laterFragment[7] = 0x10;
  std::string shortIpv4Header = ipPacket(Payload);
  shortIpv4Header[0] = 0x44;
  std::string shortTcpHeader = ipPacket(Payload);
  shortTcpHeader[20 + 12] = 0x40;
  std::string ipv6Fragment = ipPacket(Payload, {.ipv6 = true});
  ipv6Fragment[6] = 44;
  ipv6Fragment.insert(40, std::string("\x06\x00\x00\x08\x00\x00\x00\x01", 8));  // offset 1
  const std::vector<std::pair<const char*, Frame>> cases = {
      {"UDP", ethernetFrame(udp)},
      {"first fragment", ethernetFrame(firstFragment)},
      {"later fragment", ethernetFrame(laterFragment)},
      {"IPv4 header of 16 bytes", ethernetFrame(shortIpv4Header)},
      {"TCP header of 16 bytes", ethernetFrame(shortTcpHeader)},
      {"IPv6 fragment", ethernetFrame(ipv6Fragment)},
      {"ARP", withPrefix(std::string(12, '\x02') + "\x08\x06", ipPacket(Payload))},
      {"five VLAN tags", ethernetFrame(ipPacket(Payload), {0x8100, 0x8100, 0x8100, 0x8100, 0x8100})},
  };
  for (const auto& [name, frame] : cases) {
    EXPECT_FALSE(readTcpSegment(DLT_EN10MB, bytesOf(frame)).has_value()) << name;
  }
  EXPECT_FALSE(readTcpSegment(DLT_IEEE802_11, bytesOf(ethernetFrame(ipPacket(Payload)))).has_value());
  EXPECT_FALSE(readTcpSegment(DLT_NULL, bytesOf(withPrefix(std::string("\x07\0\0\0", 4), ipPacket(Payload)))));
}

TEST(FrameHeaders, TruncatedFramesGiveNothingOrWhatWasCaptured) {
  for (const LinkCase& link : linkCases) {
    for (const bool ipv6 : {false, true}) {
      const int linkType = link.linkType != RawByVersion ? link.linkType : (ipv6 ? DLT_IPV6 : DLT_IPV4);
      const Frame frame = link.wrap(ipPacket(Payload, {.ipv6 = ipv6, .ipv6ExtensionHeaders = ipv6}));
      const size_t headers = frame.size() - Payload.size();
      for (size_t length = 0; length < frame.size(); ++length) {
        const std::optional<TcpSegment> segment = readTcpSegment(linkType, bytesOf(frame).first(length));
        ASSERT_EQ(segment.has_value(), length >= headers) << link.name << " cut at " << length;
        if (segment) {
          EXPECT_EQ(segment->payload.size(), length - headers);
        }
      }
    }
  }
}

}  // namespace
}  // namespace quillix::test
