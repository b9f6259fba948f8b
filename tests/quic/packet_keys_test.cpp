/*
 * Checks QUIC key derivation against the published vectors of RFC 9001 and RFC 9369 for both QUIC
 * versions. It covers Initial keys derived from a client's Destination Connection ID, and packet
 * keys plus the key-update secret derived from a ChaCha20-Poly1305 traffic secret. It also checks
 * what gets no keys: unknown versions, a TLS 1.2 suite and an empty secret. The last tests check
 * how each version maps a long header's first byte to a packet type, and how variable-length
 * integers are read.
 */
#include "quic/packet_keys.h"

#include <gtest/gtest.h>

#include "base/varint.h"
#include "quic/versions.h"
#include "tests/quic/hex.h"

namespace quillix::quic {
namespace {

using test::fromHex;

// The client's Destination Connection ID from the RFCs' example Initial packet; both versions'
// Initial keys are derived from it.
constexpr std::string_view RfcDestinationId = "8394c8f03e515708";

struct InitialKeyCase {
  uint32_t version;
  Sender sender;
  std::string_view key;
  std::string_view iv;
  std::string_view headerKey;
};

// RFC 9001 and RFC 9369, Appendix A.1.
constexpr InitialKeyCase InitialKeyCases[] = {
    {Version1, Sender::Client, "1f369613dd76d5467730efcbe3b1a22d", "fa044b2f42a3fd3b46fb255c",
     "9f50449e04a0e810283a1e9933adedd2"},
    {Version1, Sender::Server, "cf3a5331653c364c88f0f379b6067e37", "0ac1493ca1905853b0bba03e",
     "c206b8d9b9f0f37644430b490eeaa314"},
    {Version2, Sender::Client, "8b1a0bc121284290a29e0971b5cd045d", "91f73e2351d8fa91660e909f",
     "45b95e15235d6f45a6b19cbcb0294ba9"},
    {Version2, Sender::Server, "82db637861d55e1d011f19ea71d5d2a7", "dd13c276499c0249d3310652",
     "edf6d05c83121201b436e16877593c3a"},
};

TEST(PacketKeys, InitialKeysOfBothVersionsMatchTheRfcVectors) {
  const std::vector<uint8_t> destinationId = fromHex(RfcDestinationId);
  for (const InitialKeyCase& c : InitialKeyCases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.version << (c.sender == Sender::Client ? " client" : " server"));
    const std::optional<PacketKeys> keys = initialKeys(c.version, destinationId, c.sender);
    ASSERT_TRUE(keys);
    // Initial packets use TLS_AES_128_GCM_SHA256 (0x1301) whatever the connection negotiates
    // later, so the suite is fixed here.
    EXPECT_EQ(keys->suite.id, 0x1301);
    EXPECT_EQ(keys->key, fromHex(c.key));
    EXPECT_EQ(keys->iv, fromHex(c.iv));
    EXPECT_EQ(keys->headerKey, fromHex(c.headerKey));
  }
}

TEST(PacketKeys, OtherVersionsHaveNoKeys) {
  const std::vector<uint8_t> destinationId = fromHex(RfcDestinationId);
  EXPECT_FALSE(initialKeys(0xff00001d, destinationId, Sender::Client));
  // RFC 9000 reserves version 0 for Version Negotiation packets, which carry no protection.
  EXPECT_FALSE(initialKeys(0, destinationId, Sender::Client));
}

struct ChaChaCase {
  uint32_t version;
  std::string_view key;
  std::string_view iv;
  std::string_view headerKey;
  std::string_view nextPhase;
};

// RFC 9001 and RFC 9369, Appendix A.5: a 1-RTT secret of ChaCha20-Poly1305 and its key update.
constexpr std::string_view ChaChaSecret = "9ac4f4f22615332042d6502614826c1a4790c5e18f2d44d01703159bc6ce7ff1";
constexpr ChaChaCase ChaChaCases[] = {
    {Version1, "c6d98ff3441c3fe1b2182094f69caa2ed4b716b65488960a7a984979fb23e1c8", "e0459b3474bdd0e44a41c144",
     "25a282b9e82f06f21f488917a4fc8f1b73573685608597d0efcb076b0ab7a7a4",
     "1223504755036d556342ee9361d253421a826c9ecdf3c7148684b36b714881f9"},
    {Version2, "3bfcddd72bcf02541d7fa0dd1f5f9eeea817e09a6963a0e6c7df0f9a1bab90f2", "a6b5bc6ab7dafce30ffff5dd",
     "d659760d2ba434a226fd37b35c69e2da8211d10c4f12538787d65645d5d1b8e2",
     "c69374c49e3d2a9466fa689e49d476db5d0dfbc87d32ceeaa6343fd0ae4c7d88"},
};

// 0x1303 is TLS_CHACHA20_POLY1305_SHA256, so the key and header key are 32 bytes each. The same
// secret gives different keys in each version because RFC 9369 changes the labels fed to HKDF, and
// the key-update secret differs per version in the same way.
TEST(PacketKeys, TrafficSecretKeysAndKeyUpdateMatchTheRfcVectors) {
  const std::optional<tls::CipherSuite> suite = tls::cipherSuite(0x1303);
  ASSERT_TRUE(suite);
  const tls::Secret secret = fromHex(ChaChaSecret);
  for (const ChaChaCase& c : ChaChaCases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.version);
    const std::optional<PacketKeys> keys = packetKeys(c.version, *suite, secret);
    ASSERT_TRUE(keys);
    EXPECT_EQ(keys->key, fromHex(c.key));
    EXPECT_EQ(keys->iv, fromHex(c.iv));
    EXPECT_EQ(keys->headerKey, fromHex(c.headerKey));
    EXPECT_EQ(nextPhaseSecret(c.version, *suite, secret), fromHex(c.nextPhase));
  }
}

TEST(PacketKeys, TlsTwelveSuitesAndEmptySecretsGiveNoKeys) {
  const tls::Secret secret = fromHex(ChaChaSecret);
  // 0xC02F is a TLS 1.2 suite, and QUIC runs only over TLS 1.3, so no keys come out even with a
  // good secret.
  EXPECT_FALSE(packetKeys(Version1, *tls::cipherSuite(0xC02F), secret));
  EXPECT_FALSE(packetKeys(Version1, *tls::cipherSuite(0x1301), {}));
  EXPECT_FALSE(nextPhaseSecret(Version1, *tls::cipherSuite(0x1301), {}));
}

TEST(Versions, LongPacketTypesByVersion) {
  const std::optional<VersionRules> first = versionRules(Version1);
  const std::optional<VersionRules> second = versionRules(Version2);
  ASSERT_TRUE(first && second);
  // Only the two known versions have rules.
  EXPECT_FALSE(versionRules(0x00000002));
  // The first bytes of the RFC's Initial, 0-RTT-typed, Handshake and Retry packets.
  EXPECT_EQ(first->typeOf(0xc3), LongType::Initial);
  // Version 1 takes the type from bits 0x30 of the first byte: 0xd0 & 0x30 = 0x10, type 1, which
  // is 0-RTT. Version 2 shifts the codes so that type 1 is Initial, which is why 0xd3 is Initial
  // there and 0-RTT moves to 0xe0.
  EXPECT_EQ(first->typeOf(0xd0), LongType::ZeroRtt);
  EXPECT_EQ(first->typeOf(0xe0), LongType::Handshake);
  EXPECT_EQ(first->typeOf(0xff), LongType::Retry);
  EXPECT_EQ(second->typeOf(0xd3), LongType::Initial);
  EXPECT_EQ(second->typeOf(0xe0), LongType::ZeroRtt);
  EXPECT_EQ(second->typeOf(0xf0), LongType::Handshake);
  EXPECT_EQ(second->typeOf(0xcf), LongType::Retry);
}

// consumed is the cursor's offset after the read. Rows with no value expect 0, so an encoding that
// is cut short leaves the cursor where it was.
struct VarintCase {
  std::string_view bytes;
  std::optional<uint64_t> value;
  size_t consumed;
};

// RFC 9000, A.1, with the largest value of each length and encodings cut short.
constexpr VarintCase VarintCases[] = {
    {"c2197c5eff14e88c", 151288809941952652u, 8},
    {"9d7f3e7d", 494878333u, 4},
    {"7bbd", 15293u, 2},
    {"25", 37u, 1},
    {"4025", 37u, 2},
    {"3f", 63u, 1},
    {"7fff", 16383u, 2},
    {"bfffffff", 1073741823u, 4},
    {"ffffffffffffffff", 4611686018427387903u, 8},
    {"25ff", 37u, 1},
    {"", std::nullopt, 0},
    {"40", std::nullopt, 0},
    {"9d7f3e", std::nullopt, 0},
    {"c2197c5eff14e8", std::nullopt, 0},
};

TEST(Varint, ReadsEveryLengthAndLeavesShortOnesUnread) {
  for (const VarintCase& c : VarintCases) {
    SCOPED_TRACE(c.bytes);
    // The top two bits of the first byte give the length: "7bbd" starts with 01, so it takes two
    // bytes, and 0x3bbd is 15293. "4025" shows that a longer-than-needed encoding of 37 is still
    // read, and "25ff" shows that only the one byte its prefix calls for is taken.
    const std::vector<uint8_t> bytes = fromHex(c.bytes);
    base::ByteCursor cursor(bytes);
    EXPECT_EQ(base::readVarint(cursor), c.value);
    EXPECT_EQ(cursor.offset(), c.consumed);
  }
}

}  // namespace
}  // namespace quillix::quic
