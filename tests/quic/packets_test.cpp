/*
 * Checks QUIC packet parsing and protection removal against the sample packets of the QUIC RFCs
 * and against hand-built datagrams. Each RFC case runs through splitDatagram to get a PacketView,
 * then through removeHeaderProtection with a PacketOpener built from initial or derived keys, then
 * through PacketOpener::open to get the plaintext. The calls must come in that order, because open
 * needs the header and packet number that header protection removal yields. Further tests cover
 * how splitDatagram divides coalesced packets and where it stops, and how decodePacketNumber
 * rebuilds a full packet number from its truncated form.
 */
#include "quic/packets.h"

#include <gtest/gtest.h>

#include "quic/frames.h"
#include "tests/quic/hex.h"
#include "tests/quic/rfc_packets.h"

namespace quillix::quic {
namespace {

using test::fromHex;

// Concatenates the parts in order, used to coalesce several packets into one datagram.
std::vector<uint8_t> joined(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> bytes;
  for (const std::vector<uint8_t>& part : parts) bytes.insert(bytes.end(), part.begin(), part.end());
  return bytes;
}

// When key derivation returned nothing, this records a failure without stopping the test, then
// builds the opener from default keys so the test can go on.
PacketOpener openerOf(const std::optional<PacketKeys>& keys) {
  EXPECT_TRUE(keys);
  return PacketOpener(keys.value_or(PacketKeys{}));
}

// One RFC sample packet and what the test expects of it. It holds the hex of the whole packet and
// of its unprotected header, the largest packet number already received (-1 for none) that
// decoding starts from, and the full packet number that should come out.
struct RfcPacketCase {
  const char* name;
  uint32_t version;
  Sender sender;
  std::string_view packet;
  std::string_view header;  // with its protection removed
  int64_t largest;
  uint64_t packetNumber;
  // The destination connection ID length splitDatagram is told to expect for a short header; it is
  // zero in every case here.
  size_t idLength;  // of a short header
};

// The cases come in pairs that differ only in version. The Initials' unprotected headers differ
// between versions because the version field is part of them, while the short-header packet gives
// the same header under both.
constexpr RfcPacketCase RfcPackets[] = {
    {"client Initial v1", Version1, Sender::Client, test::RfcClientInitialV1,
     "c300000001088394c8f03e5157080000449e00000002", -1, 2, 0},
    {"client Initial v2", Version2, Sender::Client, test::RfcClientInitialV2,
     "d36b3343cf088394c8f03e5157080000449e00000002", -1, 2, 0},
    {"server Initial v1", Version1, Sender::Server, test::RfcServerInitialV1,
     "c1000000010008f067a5502a4262b50040750001", -1, 1, 0},
    {"server Initial v2", Version2, Sender::Server, test::RfcServerInitialV2,
     "d16b3343cf0008f067a5502a4262b50040750001", -1, 1, 0},
    {"ChaCha20 short header v1", Version1, Sender::Server, test::RfcChaChaPacketV1, "4200bff4", 654360563, 654360564,
     0},
    {"ChaCha20 short header v2", Version2, Sender::Server, test::RfcChaChaPacketV2, "4200bff4", 654360563, 654360564,
     0},
};

std::optional<PacketKeys> keysFor(const RfcPacketCase& c) {
  // Tells the cases apart by the length of their hex text. Above 100 characters they are Initials,
  // whose keys come from the client's destination connection ID and the sending side; the rest use
  // the ChaCha20 secret under cipher suite 0x1303.
  if (c.packet.size() > 100) return initialKeys(c.version, fromHex(test::RfcClientDestinationId), c.sender);
  return packetKeys(c.version, *tls::cipherSuite(0x1303), fromHex(test::RfcChaChaSecret));
}

// What the RFC's payloads hold: the client's CRYPTO frame and its PADDING, the server's ACK and
// CRYPTO frame, or a PING.
void expectRfcPayload(const RfcPacketCase& c, const std::vector<uint8_t>& plaintext) {
  if (c.sender == Sender::Client) {
    const std::vector<uint8_t> crypto = fromHex(test::RfcClientCryptoFrame);
    // The client's plaintext is exactly 1162 bytes: its CRYPTO frame, then zero bytes to the end,
    // which read as PADDING frames.
    ASSERT_EQ(plaintext.size(), 1162u);
    EXPECT_TRUE(std::equal(crypto.begin(), crypto.end(), plaintext.begin()));
    EXPECT_TRUE(std::all_of(plaintext.begin() + static_cast<std::ptrdiff_t>(crypto.size()), plaintext.end(),
                            [](uint8_t byte) { return byte == 0; }));
  } else if (c.idLength == 0 && c.packet.size() < 100) {
    // The only short packet must decrypt to the single byte 0x01, the PING frame type.
    EXPECT_EQ(plaintext, std::vector<uint8_t>{0x01});
  } else {
    EXPECT_EQ(plaintext, fromHex(test::RfcServerPayload));
  }
}

// For every RFC case the datagram must hold exactly one packet spanning all of it. Header
// protection must come off to the expected header and packet number with the key phase clear, and
// the payload must then decrypt under the same opener.
TEST(RfcPackets, HeaderProtectionComesOffAndThePayloadOpens) {
  for (const RfcPacketCase& c : RfcPackets) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> datagram = fromHex(c.packet);
    const std::vector<PacketView> packets = splitDatagram(datagram, c.idLength);
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_EQ(packets[0].packet.size(), datagram.size());
    const PacketOpener opener = openerOf(keysFor(c));
    const std::optional<UnprotectedPacket> packet = removeHeaderProtection(packets[0], opener, c.largest);
    ASSERT_TRUE(packet);
    EXPECT_EQ(packet->header, fromHex(c.header));
    EXPECT_EQ(packet->packetNumber, c.packetNumber);
    EXPECT_FALSE(packet->keyPhase);
    std::vector<uint8_t> plaintext;
    ASSERT_TRUE(opener.open(packet->packetNumber, packet->header, packet->payload, plaintext));
    expectRfcPayload(c, plaintext);
  }
}

TEST(RfcPackets, TheClientInitialCarriesTheClientHelloInOneCryptoFrame) {
  const std::vector<uint8_t> datagram = fromHex(test::RfcClientInitialV1);
  const std::vector<PacketView> packets = splitDatagram(datagram, 0);
  ASSERT_EQ(packets.size(), 1u);
  EXPECT_EQ(packets[0].type, LongType::Initial);
  EXPECT_EQ(packets[0].destinationId.size(), 8u);
  EXPECT_TRUE(packets[0].sourceId.empty());
  EXPECT_TRUE(packets[0].token.empty());
  // The keys come from the destination ID the parser found rather than from the test constant, so
  // a misread ID would also fail the open below.
  const PacketOpener opener = openerOf(initialKeys(Version1, packets[0].destinationId, Sender::Client));
  const std::optional<UnprotectedPacket> packet = removeHeaderProtection(packets[0], opener, -1);
  ASSERT_TRUE(packet);
  std::vector<uint8_t> plaintext;
  ASSERT_TRUE(opener.open(packet->packetNumber, packet->header, packet->payload, plaintext));
  std::vector<std::pair<uint64_t, std::vector<uint8_t>>> crypto;
  // A FrameVisitor with only its crypto callback set collects each CRYPTO frame's offset and a
  // copy of its data.
  FrameVisitor visitor;
  visitor.crypto = [&](const CryptoFrame& frame) {
    crypto.emplace_back(frame.offset, std::vector<uint8_t>(frame.data.begin(), frame.data.end()));
  };
  const FrameReading reading = readFrames(plaintext, visitor);
  // The whole payload must read as Whole, with exactly one CRYPTO frame at offset 0.
  EXPECT_EQ(reading, FrameReading::Whole);
  ASSERT_EQ(crypto.size(), 1u);
  EXPECT_EQ(crypto[0].first, 0u);
  // 0xf1 is 241 bytes of ClientHello, whose first byte is the handshake message type.
  ASSERT_EQ(crypto[0].second.size(), 0xf1u);
  EXPECT_EQ(crypto[0].second[0], 0x01);  // ClientHello
}

TEST(RfcPackets, WrongKeysAndAlteredBytesDoNotOpen) {
  const std::vector<uint8_t> destinationId = fromHex(test::RfcClientDestinationId);
  std::vector<uint8_t> datagram = fromHex(test::RfcClientInitialV1);
  const PacketOpener client = openerOf(initialKeys(Version1, destinationId, Sender::Client));
  const PacketOpener server = openerOf(initialKeys(Version1, destinationId, Sender::Server));
  const PacketOpener secondVersion = openerOf(initialKeys(Version2, destinationId, Sender::Client));
  std::vector<uint8_t> plaintext;
  // Header protection removal succeeds even with the server's keys and with the version 2 keys.
  // Only open, which authenticates the payload, must reject them.
  for (const PacketOpener* opener : {&server, &secondVersion}) {
    const std::optional<UnprotectedPacket> packet = removeHeaderProtection(splitDatagram(datagram, 0)[0], *opener, -1);
    ASSERT_TRUE(packet);
    EXPECT_FALSE(opener->open(packet->packetNumber, packet->header, packet->payload, plaintext));
  }
  // Flips one bit far past the header. Header protection still comes off, but the payload no
  // longer authenticates.
  datagram[600] ^= 0x01;
  const std::optional<UnprotectedPacket> packet = removeHeaderProtection(splitDatagram(datagram, 0)[0], client, -1);
  ASSERT_TRUE(packet);
  EXPECT_FALSE(client.open(packet->packetNumber, packet->header, packet->payload, plaintext));
  // A payload cut to 15 bytes, less than a 16-byte AEAD tag, must also be refused.
  EXPECT_FALSE(client.open(packet->packetNumber, packet->header, packet->payload.first(15), plaintext));
}

// The header protection sample is the 16 bytes starting 4 bytes after the packet number offset,
// here offset 5, the subspan used below. Dropping the packet's last byte must leave too little
// room for it.
TEST(RfcPackets, PacketsTooShortToSampleKeepTheirProtection) {
  const std::vector<uint8_t> datagram = fromHex(test::RfcChaChaPacketV1);
  const PacketOpener opener = openerOf(packetKeys(Version1, *tls::cipherSuite(0x1303), fromHex(test::RfcChaChaSecret)));
  const std::vector<PacketView> packets = splitDatagram(Bytes(datagram).first(datagram.size() - 1), 0);
  ASSERT_EQ(packets.size(), 1u);
  EXPECT_FALSE(removeHeaderProtection(packets[0], opener, -1));
  // headerMask refuses a sample of 15 bytes.
  EXPECT_FALSE(opener.headerMask(Bytes(datagram).first(15)));
  // Keys whose lengths do not fit their cipher open nothing rather than read past their end.
  PacketKeys shortKeys = opener.keys();
  // Cuts the key to 16 bytes, half of what ChaCha20 takes.
  shortKeys.key.resize(16);
  const PacketOpener broken(shortKeys);
  EXPECT_FALSE(broken.headerMask(Bytes(datagram).subspan(5, 16)));
}

TEST(RfcPackets, TheKeyPhaseBitComesFromUnderHeaderProtection) {
  std::vector<uint8_t> datagram = fromHex(test::RfcChaChaPacketV1);
  datagram[0] ^= 0x04;  // masking is an XOR: the key phase in the clear flips with it
  const PacketOpener opener = openerOf(packetKeys(Version1, *tls::cipherSuite(0x1303), fromHex(test::RfcChaChaSecret)));
  const std::optional<UnprotectedPacket> packet =
      removeHeaderProtection(splitDatagram(datagram, 0)[0], opener, 654360563);
  ASSERT_TRUE(packet);
  EXPECT_TRUE(packet->keyPhase);
  EXPECT_EQ(packet->packetNumber, 654360564u);
  std::vector<uint8_t> plaintext;
  // The first byte is part of the header that open authenticates, so the altered packet must not
  // open.
  EXPECT_FALSE(opener.open(packet->packetNumber, packet->header, packet->payload, plaintext));
}

// A Handshake packet of 40 payload bytes after a 2-byte Length, from the server's connection ID.
std::vector<uint8_t> handshakePacket(uint8_t firstByte, uint32_t version) {
  // The packet is laid out as: first byte, 4-byte big-endian version, destination ID length 0,
  // source ID length 8, the 8-byte source ID, Length, then the payload. The packet number
  // therefore begins at offset 1+4+1+1+8+2 = 17, and the whole packet is 57 bytes.
  std::vector<uint8_t> packet = {firstByte,
                                 static_cast<uint8_t>(version >> 24),
                                 static_cast<uint8_t>(version >> 16),
                                 static_cast<uint8_t>(version >> 8),
                                 static_cast<uint8_t>(version),
                                 0x00,
                                 0x08};
  const std::vector<uint8_t> sourceId = fromHex("f067a5502a4262b5");
  packet.insert(packet.end(), sourceId.begin(), sourceId.end());
  // A two-byte variable-length integer: 0x40 carries the prefix bits 01, and the value is 40,
  // covering packet number and payload.
  packet.insert(packet.end(), {0x40, 40});
  packet.resize(packet.size() + 40, 0xab);
  return packet;
}

TEST(SplitDatagram, CoalescedPacketsComeApartByTheirLengths) {
  const std::vector<uint8_t> initial = fromHex(test::RfcServerInitialV1);
  const std::vector<uint8_t> handshake = handshakePacket(0xe1, Version1);
  // 0x41 is a short header with the fixed bit set. It is followed by an 8-byte destination ID and
  // 30 bytes that run to the datagram's end, since a short header has no Length.
  const std::vector<uint8_t> shortPacket = joined({{0x41}, fromHex("0102030405060708"), std::vector<uint8_t>(30, 7)});
  const std::vector<uint8_t> datagram = joined({initial, handshake, shortPacket});
  // With an 8-byte ID, the short packet's number begins at 1+8 = 9.
  const std::vector<PacketView> packets = splitDatagram(datagram, 8);
  ASSERT_EQ(packets.size(), 3u);
  EXPECT_EQ(packets[0].type, LongType::Initial);
  EXPECT_EQ(packets[0].packet.size(), initial.size());
  EXPECT_EQ(packets[0].packetNumberOffset, 18u);
  EXPECT_EQ(packets[1].type, LongType::Handshake);
  // Each view points into the datagram itself, the Handshake right after the Initial.
  EXPECT_EQ(packets[1].packet.data(), datagram.data() + initial.size());
  EXPECT_EQ(packets[1].packet.size(), handshake.size());
  EXPECT_EQ(packets[1].packetNumberOffset, 17u);
  EXPECT_EQ(std::vector<uint8_t>(packets[1].sourceId.begin(), packets[1].sourceId.end()), fromHex("f067a5502a4262b5"));
  EXPECT_FALSE(packets[2].longHeader);
  EXPECT_EQ(packets[2].packet.size(), shortPacket.size());
  EXPECT_EQ(std::vector<uint8_t>(packets[2].destinationId.begin(), packets[2].destinationId.end()),
            fromHex("0102030405060708"));
  EXPECT_EQ(packets[2].packetNumberOffset, 9u);
  // Version 2 numbers its Handshake packets 0b11.
  const std::vector<uint8_t> second = handshakePacket(0xf1, Version2);
  const std::vector<PacketView> secondPackets = splitDatagram(joined({fromHex(test::RfcServerInitialV2), second}), 8);
  ASSERT_EQ(secondPackets.size(), 2u);
  EXPECT_EQ(secondPackets[0].type, LongType::Initial);
  EXPECT_EQ(secondPackets[1].type, LongType::Handshake);
}

struct DatagramCase {
  const char* name;
  std::vector<uint8_t> datagram;
  size_t packets;
};

TEST(SplitDatagram, ReadingStopsAtTheFirstPacketThatDoesNotParse) {
  const std::vector<uint8_t> initial = fromHex(test::RfcServerInitialV1);
  std::vector<uint8_t> cutHandshake = handshakePacket(0xe1, Version1);
  cutHandshake.resize(cutHandshake.size() - 1);
  std::vector<uint8_t> longId = handshakePacket(0xe1, Version1);
  // Byte 6 is the source ID length; 21 exceeds the 20 bytes a QUIC connection ID may have.
  longId[6] = 21;
  std::vector<uint8_t> emptyLength = handshakePacket(0xe1, Version1);
  // This keeps bytes up to the Length's second byte and zeroes that byte, so 0x40 0x00 encodes a
  // Length of zero with no payload after it.
  emptyLength.resize(17);
  emptyLength.back() = 0x00;
  // The expected counts include the intact packets before the broken one. The server Initial still
  // comes out, and splitting simply stops.
  const std::vector<DatagramCase> cases = {
      {"Length beyond the datagram", joined({initial, cutHandshake}), 1},
      {"version cut short", joined({initial, {0xe1, 0x00, 0x00}}), 1},
      {"connection ID longer than 20 bytes", joined({initial, longId}), 1},
      {"Length of zero", joined({initial, emptyLength}), 1},
      {"Initial token beyond the datagram", fromHex("c300000001000005ff0102"), 0},
      {"short header shorter than its connection ID", fromHex("4101020304"), 0},
      {"empty datagram", {}, 0},
  };
  for (const DatagramCase& c : cases) {
    SCOPED_TRACE(c.name);
    // With an 8-byte ID expected, "4101020304" has only four ID bytes after its first byte.
    EXPECT_EQ(splitDatagram(c.datagram, 8).size(), c.packets);
  }
}

TEST(SplitDatagram, RetryVersionNegotiationAndUnknownVersionsEndTheDatagram) {
  for (const std::string_view retry : {test::RfcRetryV1, test::RfcRetryV2}) {
    // A Retry has no Length: its integrity tag is the datagram's last 16 bytes.
    const std::vector<uint8_t> datagram = fromHex(retry);
    const std::vector<PacketView> packets = splitDatagram(datagram, 8);
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_EQ(packets[0].type, LongType::Retry);
    EXPECT_EQ(std::string(packets[0].token.begin(), packets[0].token.end()), "token");
    const std::optional<PacketKeys> keys = initialKeys(Version1, fromHex(test::RfcClientDestinationId), Sender::Server);
    // A Retry must not yield an unprotected packet, whatever the keys.
    EXPECT_FALSE(removeHeaderProtection(packets[0], openerOf(keys), -1));
    // A 20-byte prefix of the Retry must yield no packet at all.
    EXPECT_TRUE(splitDatagram(Bytes(datagram).first(20), 8).empty());
  }
  // A version of zero marks Version Negotiation. The bytes after the IDs list versions, and the
  // view gets no type.
  const std::vector<uint8_t> negotiation = fromHex("80 00000000 08 0102030405060708 00 00000001 6b3343cf");
  std::vector<PacketView> packets = splitDatagram(negotiation, 8);
  ASSERT_EQ(packets.size(), 1u);
  EXPECT_EQ(packets[0].version, 0u);
  EXPECT_FALSE(packets[0].type);
  EXPECT_EQ(packets[0].packet.size(), negotiation.size());
  // The parser does not know this version, so the view takes the rest of the datagram, both
  // copies, as one packet.
  const std::vector<uint8_t> draft = handshakePacket(0xe1, 0xff00001d);
  packets = splitDatagram(joined({draft, draft}), 8);
  ASSERT_EQ(packets.size(), 1u);
  EXPECT_EQ(packets[0].version, 0xff00001du);
  EXPECT_FALSE(packets[0].type);
  EXPECT_EQ(packets[0].packet.size(), 2 * draft.size());
}

// One decoding: the largest number received so far (-1 if none), the truncated number as sent, its
// bit count, and the full number expected.
struct PacketNumberCase {
  int64_t largest;
  uint64_t truncated;
  unsigned bits;
  uint64_t expected;
};

// 2^62 - 1, the largest packet number.
constexpr uint64_t Top = (uint64_t{1} << 62) - 1;

// RFC 9000, A.3, then the edges of the window: nothing received yet, a late packet, the next
// window, the bottom of the number space and its top.
constexpr PacketNumberCase PacketNumberCases[] = {
    {0xa82f30ea, 0x9b32, 16, 0xa82f9b32},
    {-1, 0, 8, 0},
    {-1, 2, 32, 2},
    {-1, 0xff, 8, 0xff},
    {0xff, 0x00, 8, 0x100},
    {0xff, 0xff, 8, 0xff},
    {0x17f, 0x01, 8, 0x101},
    {0x180, 0x01, 8, 0x201},
    {0, 0xff, 8, 0xff},
    {static_cast<int64_t>(Top - 1), 0x00, 8, Top - 0xff},
    {static_cast<int64_t>(Top - 1), 0xff, 8, Top},
    {654360563, 0xbff4, 24, 654360564},
};

// With 8 bits the window is 256 and half of it is 128. For largest 0x17f the expected next number
// is 0x180, and 0x101 (127 below) beats 0x201 (129 above). For largest 0x180 the expected number
// is 0x181, both candidates lie 128 away, and the case expects the higher one, 0x201. Near the
// top, truncated 0x00 gives Top - 0xff rather than a number above 2^62 - 1.
TEST(PacketNumbers, TheNearestNumberToTheExpectedOneIsChosen) {
  for (const PacketNumberCase& c : PacketNumberCases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.largest << " " << c.truncated);
    EXPECT_EQ(decodePacketNumber(c.largest, c.truncated, c.bits), c.expected);
  }
}

}  // namespace
}  // namespace quillix::quic
