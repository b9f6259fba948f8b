#include "capture/quic_connections.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "capture/tls_flows.h"
#include "platform/sys/time_service.h"

namespace quillix {
namespace {

constexpr uint32_t Version1 = 0x00000001;
constexpr uint32_t Version2 = 0x6b3343cf;
constexpr uint8_t TypeBits1 = 0x10;  // 0-RTT in version 1, Initial in version 2
constexpr uint8_t TypeBits2 = 0x20;  // Handshake in version 1
constexpr uint8_t TypeBits3 = 0x30;  // Retry in version 1

const std::string ClientChosenId("\x83\x94\xc8\xf0\x3e\x51\x57\x08", 8);
const std::string ServerChosenId("\x71\xd2\x64\x6f\x77\xde\x89\xd1\x01", 9);
const std::string ClientId("\xc5\x00\x7a\x11\x2b\x3c\x4d\x5e", 8);

void appendBigEndian(std::string& out, uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>(value >> shift));
}

// A long-header packet as the first of a datagram of `datagramSize` bytes: a packet length in two
// bytes covers the rest, whose bytes stand for the protected packet number and payload.
struct LongHeader {
  uint32_t version = Version1;
  uint8_t typeBits = 0x00;
  std::string destinationId = ClientChosenId;
  std::string sourceId = ClientId;
  std::string token{};
  size_t datagramSize = 1200;
};

std::string headerUpToLength(const LongHeader& packet) {
  std::string out(1, static_cast<char>(0xC3 | packet.typeBits));
  appendBigEndian(out, packet.version);
  out.push_back(static_cast<char>(packet.destinationId.size()));
  out += packet.destinationId;
  out.push_back(static_cast<char>(packet.sourceId.size()));
  out += packet.sourceId;
  out.push_back(static_cast<char>(packet.token.size()));  // one byte: tokens here are shorter than 64
  return out + packet.token;
}

std::string longHeaderDatagram(const LongHeader& packet) {
  std::string out = headerUpToLength(packet);
  const size_t rest = packet.datagramSize - out.size() - 2;
  out.push_back(static_cast<char>(0x40 | rest >> 8));
  out.push_back(static_cast<char>(rest & 0xFF));
  return out + std::string(rest, '\x5a');
}

std::string shortHeaderDatagram() { return "\x43" + ServerChosenId + std::string(1100, '\x21'); }

std::string versionNegotiation() {
  std::string out("\xa5\x00\x00\x00\x00", 5);
  out.push_back(static_cast<char>(ClientId.size()));
  out += ClientId;
  out.push_back(static_cast<char>(ClientChosenId.size()));
  out += ClientChosenId;
  appendBigEndian(out, Version1);
  appendBigEndian(out, Version2);
  return out;
}

Bytes bytesOf(const std::string& text) { return Bytes(reinterpret_cast<const uint8_t*>(text.data()), text.size()); }

bool startsWithInitial(const std::string& datagram) {
  return startsWithQuicInitial(bytesOf(datagram), datagram.size());
}

TEST(QuicInitial, OnlyInitialsOfVersionOneAndTwoAreRecognised) {
  const std::vector<std::pair<const char*, std::string>> initials = {
      {"version 1", longHeaderDatagram({})},
      {"version 2", longHeaderDatagram({.version = Version2, .typeBits = TypeBits1})},
      {"with a token", longHeaderDatagram({.token = std::string(40, '\x07')})},
      {"empty connection IDs", longHeaderDatagram({.destinationId = "", .sourceId = ""})},
  };
  for (const auto& [name, datagram] : initials) EXPECT_TRUE(startsWithInitial(datagram)) << name;

  std::string lengthBeyondTheDatagram = longHeaderDatagram({});
  lengthBeyondTheDatagram.pop_back();
  const std::vector<std::pair<const char*, std::string>> others = {
      {"0-RTT of version 1", longHeaderDatagram({.typeBits = TypeBits1})},
      {"Handshake of version 1", longHeaderDatagram({.typeBits = TypeBits2})},
      {"Retry of version 1", longHeaderDatagram({.typeBits = TypeBits3})},
      {"Retry of version 2", longHeaderDatagram({.version = Version2})},
      {"a draft version", longHeaderDatagram({.version = 0xff00001d})},
      {"version negotiation", versionNegotiation()},
      {"short header", shortHeaderDatagram()},
      {"connection ID of 21 bytes", longHeaderDatagram({.destinationId = std::string(21, '\x01')})},
      {"packet length beyond the datagram", lengthBeyondTheDatagram},
      {"packet too short to protect", longHeaderDatagram({.datagramSize = 40})},
  };
  for (const auto& [name, datagram] : others) EXPECT_FALSE(startsWithInitial(datagram)) << name;
}

TEST(QuicInitial, TruncatedDatagramsAreReadOnlyAsFarAsTheyGo) {
  const LongHeader shape{.token = "ab"};
  const std::string datagram = longHeaderDatagram(shape);
  const size_t headerLength = headerUpToLength(shape).size() + 2;
  for (size_t cut = 0; cut < datagram.size(); ++cut) {
    const Bytes captured = bytesOf(datagram).first(cut);
    // A datagram sent this short cannot hold the packet its header announces.
    EXPECT_FALSE(startsWithQuicInitial(captured, cut)) << cut;
    // A capture that kept only the first bytes still shows the Initial once its header is there.
    EXPECT_EQ(startsWithQuicInitial(captured, datagram.size()), cut >= headerLength) << cut;
  }
}

FlowKey clientFlow(uint16_t clientPort) {
  FlowKey flow;
  flow.source[3] = 1;
  flow.destination[3] = 2;
  flow.sourcePort = clientPort;
  flow.destinationPort = 443;
  flow.ipVersion = 4;
  return flow;
}

class QuicCount : public ::testing::Test {
 protected:
  void SetUp() override { keys_.enable(); }

  // How much the datagrams, each of the given flow, added to a counter.
  static uint64_t countedFrom(QuicConnections& connections,
                              const std::vector<std::pair<FlowKey, std::string>>& datagrams,
                              const std::atomic<uint64_t>& counter) {
    const uint64_t before = counter.load();
    for (const auto& [flow, payload] : datagrams) {
      connections.handleDatagram(UdpDatagram{flow, payload.size(), 0, bytesOf(payload)});
    }
    return counter.load() - before;
  }

  tls::KeyLog keys_;
};

// Bytes shaped like an Initial that do not open with the keys their own ID gives are no
// connection: neither followed nor counted, however many come.
TEST_F(QuicCount, MadeUpInitialsAreNeitherFollowedNorCounted) {
  QuicConnections connections(keys_, classifyDecryptedRequest, {.maxConnections = 8});
  std::vector<std::pair<FlowKey, std::string>> flood;
  for (uint16_t port = 1000; port < 1500; ++port) flood.emplace_back(clientFlow(port), longHeaderDatagram({}));
  flood.emplace_back(clientFlow(1500), longHeaderDatagram({.version = Version2, .typeBits = TypeBits1}));
  EXPECT_EQ(countedFrom(connections, flood, tlsStatistics().quicConnections), 0u);
  EXPECT_EQ(connections.connections(), 0u);
}

TEST_F(QuicCount, ConnectionsOfAnotherVersionAreCountedOnceWithinTheirBounds) {
  const std::string draft = longHeaderDatagram({.version = 0x709a50c4});
  QuicConnections connections(keys_, classifyDecryptedRequest, {.maxRemembered = 8, .rememberMs = 60'000});
  const std::atomic<uint64_t>& other = tlsStatistics().quicOtherVersion;
  EXPECT_EQ(countedFrom(connections,
                        {{clientFlow(50000), longHeaderDatagram({.version = 0x709a50c4, .datagramSize = 600})},
                         {clientFlow(50001), versionNegotiation()},
                         {clientFlow(50002), shortHeaderDatagram()},
                         {clientFlow(50003), ""}},
                        other),
            0u)
      << "too short for a client's first datagram, or no connection at all";
  std::vector<std::pair<FlowKey, std::string>> flood;
  for (uint16_t port = 1000; port < 3000; ++port) flood.emplace_back(clientFlow(port), draft);
  EXPECT_EQ(countedFrom(connections, flood, other), 2000u);
  EXPECT_EQ(countedFrom(connections, {{clientFlow(2999), draft}, {reversed(clientFlow(2999)), draft}}, other), 0u)
      << "still remembered, in both directions";
  EXPECT_EQ(countedFrom(connections, {{clientFlow(1000), draft}}, other), 1u) << "pushed out by the newer ones";

  QuicConnections briefly(keys_, classifyDecryptedRequest, {.maxRemembered = 8, .rememberMs = 100});
  EXPECT_EQ(countedFrom(briefly, {{clientFlow(4000), draft}, {clientFlow(4000), draft}}, other), 1u);
  sys::sleepMs(150);
  EXPECT_EQ(countedFrom(briefly, {{clientFlow(4000), draft}}, other), 1u) << "forgotten once its time was over";

  tls::KeyLog unused;
  QuicConnections withoutKeyLog(unused);
  EXPECT_EQ(countedFrom(withoutKeyLog, {{clientFlow(5000), draft}}, other), 0u);
}

}  // namespace
}  // namespace quillix
