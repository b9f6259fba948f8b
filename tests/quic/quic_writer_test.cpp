/*
 * Checks the test-side QUIC writer against fixed packet vectors and against the libraries that
 * read its output. Initial, short-header and Retry packets are sealed with keys from
 * quic::initialKeys or quic::packetKeys and compared byte for byte. Hellos built here are parsed
 * back by the tls readers. ConnectionWriter's datagrams are checked for client padding.
 * Http3Client's header blocks are decoded by nghttp3's QPACK decoder, which is given the
 * encoder-stream instructions in the order the requests produced them. Each test asserts that its
 * keys or suite exist before dereferencing them.
 */
#include "tests/quic/quic_writer.h"

#include <gtest/gtest.h>
#include <nghttp3/nghttp3.h>

#include "tests/quic/hex.h"
#include "tls/cipher_suites.h"
#include "tls/hello_messages.h"

namespace quillix::test {
namespace {

// Turns hex text into a std::string holding the raw bytes, so byte strings compare with EXPECT_EQ
// and show in failure output; fromHex does the parsing.
std::string hexText(std::string_view hex) {
  const std::vector<uint8_t> bytes = fromHex(hex);
  return {bytes.begin(), bytes.end()};
}

// The Bytes is built from the string's data pointer and size, so it must not outlive text or see
// it change; in decodeWith the temporary strings it wraps live until the end of the call that
// reads them.
Bytes bytesOf(const std::string& text) { return Bytes(reinterpret_cast<const uint8_t*>(text.data()), text.size()); }

// The client's eight-byte destination connection ID; the client and server Initial keys are
// derived from it, and retryPacket receives it as well.
const std::string RfcDestinationId = hexText("8394c8f03e515708");

// RFC 9001, A.2: the client's ClientHello for example.com; RFC 9369, A.2 sends the same.
constexpr std::string_view RfcClientHello =
    "010000ed0303ebf8fa56f12939b9584a3896472ec40bb863cfd3e86804fe3a47f06a2b69484c"
    "00000413011302010000c000000010000e00000b6578616d706c652e636f6dff01000100000a"
    "00080006001d0017001800100007000504616c706e000500050100000000003300260024001d"
    "00209370b2c9caa47fbabaf4559fedba753de171fa71f50f1ce15d43e994ec74d748002b0003"
    "020304000d0010000e0403050306030203080408050806002d00020101001c00024001003900"
    "320408ffffffffffffffff05048000ffff07048000ffff0801100104800075300901100f0883"
    "94c8f03e51570806048000ffff";

// The 1200 bytes of the protected client Initial: RFC 9001, A.2 and RFC 9369, A.2.
constexpr std::string_view RfcInitialVersion1 =
    "c000000001088394c8f03e5157080000449e7b9aec34d1b1c98dd7689fb8ec11"
    "d242b123dc9bd8bab936b47d92ec356c0bab7df5976d27cd449f63300099f399"
    "1c260ec4c60d17b31f8429157bb35a1282a643a8d2262cad67500cadb8e7378c"
    "8eb7539ec4d4905fed1bee1fc8aafba17c750e2c7ace01e6005f80fcb7df6212"
    "30c83711b39343fa028cea7f7fb5ff89eac2308249a02252155e2347b63d58c5"
    "457afd84d05dfffdb20392844ae812154682e9cf012f9021a6f0be17ddd0c208"
    "4dce25ff9b06cde535d0f920a2db1bf362c23e596d11a4f5a6cf3948838a3aec"
    "4e15daf8500a6ef69ec4e3feb6b1d98e610ac8b7ec3faf6ad760b7bad1db4ba3"
    "485e8a94dc250ae3fdb41ed15fb6a8e5eba0fc3dd60bc8e30c5c4287e53805db"
    "059ae0648db2f64264ed5e39be2e20d82df566da8dd5998ccabdae053060ae6c"
    "7b4378e846d29f37ed7b4ea9ec5d82e7961b7f25a9323851f681d582363aa5f8"
    "9937f5a67258bf63ad6f1a0b1d96dbd4faddfcefc5266ba6611722395c906556"
    "be52afe3f565636ad1b17d508b73d8743eeb524be22b3dcbc2c7468d54119c74"
    "68449a13d8e3b95811a198f3491de3e7fe942b330407abf82a4ed7c1b311663a"
    "c69890f4157015853d91e923037c227a33cdd5ec281ca3f79c44546b9d90ca00"
    "f064c99e3dd97911d39fe9c5d0b23a229a234cb36186c4819e8b9c5927726632"
    "291d6a418211cc2962e20fe47feb3edf330f2c603a9d48c0fcb5699dbfe58964"
    "25c5bac4aee82e57a85aaf4e2513e4f05796b07ba2ee47d80506f8d2c25e50fd"
    "14de71e6c418559302f939b0e1abd576f279c4b2e0feb85c1f28ff18f58891ff"
    "ef132eef2fa09346aee33c28eb130ff28f5b766953334113211996d20011a198"
    "e3fc433f9f2541010ae17c1bf202580f6047472fb36857fe843b19f5984009dd"
    "c324044e847a4f4a0ab34f719595de37252d6235365e9b84392b061085349d73"
    "203a4a13e96f5432ec0fd4a1ee65accdd5e3904df54c1da510b0ff20dcc0c77f"
    "cb2c0e0eb605cb0504db87632cf3d8b4dae6e705769d1de354270123cb11450e"
    "fc60ac47683d7b8d0f811365565fd98c4c8eb936bcab8d069fc33bd801b03ade"
    "a2e1fbc5aa463d08ca19896d2bf59a071b851e6c239052172f296bfb5e724047"
    "90a2181014f3b94a4e97d117b438130368cc39dbb2d198065ae3986547926cd2"
    "162f40a29f0c3c8745c0f50fba3852e566d44575c29d39a03f0cda721984b6f4"
    "40591f355e12d439ff150aab7613499dbd49adabc8676eef023b15b65bfc5ca0"
    "6948109f23f350db82123535eb8a7433bdabcb909271a6ecbcb58b936a88cd4e"
    "8f2e6ff5800175f113253d8fa9ca8885c2f552e657dc603f252e1a8e308f76f0"
    "be79e2fb8f5d5fbbe2e30ecadd220723c8c0aea8078cdfcb3868263ff8f09400"
    "54da48781893a7e49ad5aff4af300cd804a6b6279ab3ff3afb64491c85194aab"
    "760d58a606654f9f4400e8b38591356fbf6425aca26dc85244259ff2b19c41b9"
    "f96f3ca9ec1dde434da7d2d392b905ddf3d1f9af93d1af5950bd493f5aa731b4"
    "056df31bd267b6b90a079831aaf579be0a39013137aac6d404f518cfd4684064"
    "7e78bfe706ca4cf5e9c5453e9f7cfd2b8b4c8d169a44e55c88d4a9a7f9474241"
    "e221af44860018ab0856972e194cd934";

// The same ClientHello and payload sealed under version 2, whose own initial keys give different
// protected bytes.
constexpr std::string_view RfcInitialVersion2 =
    "d76b3343cf088394c8f03e5157080000449ea0c95e82ffe67b6abcdb4298b485"
    "dd04de806071bf03dceebfa162e75d6c96058bdbfb127cdfcbf903388e99ad04"
    "9f9a3dd4425ae4d0992cfff18ecf0fdb5a842d09747052f17ac2053d21f57c5d"
    "250f2c4f0e0202b70785b7946e992e58a59ac52dea6774d4f03b55545243cf1a"
    "12834e3f249a78d395e0d18f4d766004f1a2674802a747eaa901c3f10cda5500"
    "cb9122faa9f1df66c392079a1b40f0de1c6054196a11cbea40afb6ef5253cd68"
    "18f6625efce3b6def6ba7e4b37a40f7732e093daa7d52190935b8da58976ff33"
    "12ae50b187c1433c0f028edcc4c2838b6a9bfc226ca4b4530e7a4ccee1bfa2a3"
    "d396ae5a3fb512384b2fdd851f784a65e03f2c4fbe11a53c7777c023462239dd"
    "6f7521a3f6c7d5dd3ec9b3f233773d4b46d23cc375eb198c63301c21801f6520"
    "bcfb7966fc49b393f0061d974a2706df8c4a9449f11d7f3d2dcbb90c6b877045"
    "636e7c0c0fe4eb0f697545460c806910d2c355f1d253bc9d2452aaa549e27a1f"
    "ac7cf4ed77f322e8fa894b6a83810a34b361901751a6f5eb65a0326e07de7c12"
    "16ccce2d0193f958bb3850a833f7ae432b65bc5a53975c155aa4bcb4f7b2c4e5"
    "4df16efaf6ddea94e2c50b4cd1dfe06017e0e9d02900cffe1935e0491d77ffb4"
    "fdf85290fdd893d577b1131a610ef6a5c32b2ee0293617a37cbb08b847741c3b"
    "8017c25ca9052ca1079d8b78aebd47876d330a30f6a8c6d61dd1ab5589329de7"
    "14d19d61370f8149748c72f132f0fc99f34d766c6938597040d8f9e2bb522ff9"
    "9c63a344d6a2ae8aa8e51b7b90a4a806105fcbca31506c446151adfeceb51b91"
    "abfe43960977c87471cf9ad4074d30e10d6a7f03c63bd5d4317f68ff325ba3bd"
    "80bf4dc8b52a0ba031758022eb025cdd770b44d6d6cf0670f4e990b22347a7db"
    "848265e3e5eb72dfe8299ad7481a408322cac55786e52f633b2fb6b614eaed18"
    "d703dd84045a274ae8bfa73379661388d6991fe39b0d93debb41700b41f90a15"
    "c4d526250235ddcd6776fc77bc97e7a417ebcb31600d01e57f32162a8560cacc"
    "7e27a096d37a1a86952ec71bd89a3e9a30a2a26162984d7740f81193e8238e61"
    "f6b5b984d4d3dfa033c1bb7e4f0037febf406d91c0dccf32acf423cfa1e70710"
    "10d3f270121b493ce85054ef58bada42310138fe081adb04e2bd901f2f13458b"
    "3d6758158197107c14ebb193230cd1157380aa79cae1374a7c1e5bbcb80ee23e"
    "06ebfde206bfb0fcbc0edc4ebec309661bdd908d532eb0c6adc38b7ca7331dce"
    "8dfce39ab71e7c32d318d136b6100671a1ae6a6600e3899f31f0eed19e3417d1"
    "34b90c9058f8632c798d4490da4987307cba922d61c39805d072b589bd52fdf1"
    "e86215c2d54e6670e07383a27bbffb5addf47d66aa85a0c6f9f32e59d85a44dd"
    "5d3b22dc2be80919b490437ae4f36a0ae55edf1d0b5cb4e9a3ecabee93dfc6e3"
    "8d209d0fa6536d27a5d6fbb17641cde27525d61093f1b28072d111b2b4ae5f89"
    "d5974ee12e5cf7d5da4d6a31123041f33e61407e76cffcdcfd7e19ba58cf4b53"
    "6f4c4938ae79324dc402894b44faf8afbab35282ab659d13c93f70412e85cb19"
    "9a37ddec600545473cfb5a05e08d0b209973b2172b4d21fb69745a262ccde96b"
    "a18b2faa745b6fe189cf772a9f84cbfc";

// Pairs a version with the hex of the datagram it must seal to, so one loop checks both versions.
struct RfcInitialCase {
  uint32_t version;
  std::string_view packet;
};

TEST(QuicWriter, SealsTheClientInitialOfTheRfcsByteForByte) {
  const std::string hello = hexText(RfcClientHello);
  // The payload arithmetic below depends on this 241-byte length.
  ASSERT_EQ(hello.size(), 241u);
  // One CRYPTO frame at offset 0 carries the whole ClientHello.
  std::string payload = cryptoFrame(0, hello);
  // Pads the frames to 1162 bytes: a 22-byte header (1 + 4 version + 1 + 8 ID + 1 + 1 token length
  // + 2 length + 4 packet number), 1162 bytes of payload and a 16-byte tag make exactly 1200.
  payload += paddingFrames(1162 - payload.size());
  for (const RfcInitialCase& rfc :
       {RfcInitialCase{quic::Version1, RfcInitialVersion1}, RfcInitialCase{quic::Version2, RfcInitialVersion2}}) {
    // A failure prints the version that was being sealed.
    SCOPED_TRACE(rfc.version);
    // Client-side Initial keys depend only on the version and the destination ID.
    const auto keys = quic::initialKeys(rfc.version, bytesOf(RfcDestinationId), quic::Sender::Client);
    ASSERT_TRUE(keys);
    // Packet number 2, written in four bytes; the source ID and token stay empty.
    const std::string packet =
        sealLongPacket({.version = rfc.version, .destinationId = RfcDestinationId}, 2, 4, payload, *keys);
    EXPECT_EQ(packet, hexText(rfc.packet));
  }
}

TEST(QuicWriter, SealsTheServerInitialAndTheChaChaPacketOfRfc9001) {
  // A.3: the server's Initial, two bytes of packet number.
  const auto serverKeys = quic::initialKeys(quic::Version1, bytesOf(RfcDestinationId), quic::Sender::Server);
  // Dereferenced below, so a missing key set must stop the test here.
  ASSERT_TRUE(serverKeys);
  const std::string serverPayload = hexText(
      "02000000000600405a020000560303eefce7f7b37ba1d1632e96677825ddf73988cfc79825df566dc5430b9a045a1200130100002e"
      "00330024001d00209d3c940d89690b84d08a60993c144eca684d1081287c834d5311bcf32bb9da1a002b00020304");
  // Only the source ID is set; the destination ID and token stay empty, and packet number 1 is
  // written in two bytes, as the comment above says.
  EXPECT_EQ(sealLongPacket({.sourceId = hexText("f067a5502a4262b5")}, 1, 2, serverPayload, *serverKeys),
            hexText("cf000000010008f067a5502a4262b5004075c0d95a482cd0991cd25b0aac406a5816b6394100f37a1c69797554780b"
                    "b38cc5a99f5ede4cf73c3ec2493a1839b3dbcba3f6ea46c5b7684df3548e7ddeb9c3bf9c73cc3f3bded74b562bfb19"
                    "fb84022f8ef4cdd93795d77d06edbb7aaf2f58891850abbdca3d20398c276456cbc42158407dd074ee"));

  // A.5: a short header sealed with ChaCha20-Poly1305, three bytes of a large packet number.
  const auto suite = tls::cipherSuite(0x1303);
  // Without a known suite for 0x1303, packetKeys has no AEAD or hash to work with.
  ASSERT_TRUE(suite);
  // The traffic secret from which packetKeys derives the packet key, IV and header-protection key.
  const std::vector<uint8_t> secret = fromHex("9ac4f4f22615332042d6502614826c1a4790c5e18f2d44d01703159bc6ce7ff1");
  const auto keys = quic::packetKeys(quic::Version1, *suite, secret);
  ASSERT_TRUE(keys);
  // An empty destination ID and a one-byte payload. Only the low three bytes of 654360564 go on
  // the wire, so these expected bytes also check the truncation.
  EXPECT_EQ(sealShortPacket("", false, 654360564, 3, "\x01", *keys),
            hexText("4cfe4189655e5cd55c41f69080575d7999c25a5bfb"));
}

// The same IDs and token give different bytes under each version, because each version uses its
// own Retry integrity key. The tag also covers RfcDestinationId, even though that ID is not
// written in the Retry.
TEST(QuicWriter, WritesTheRetriesOfTheRfcsWithTheirIntegrityTags) {
  EXPECT_EQ(retryPacket(quic::Version1, RfcDestinationId, "", hexText("f067a5502a4262b5"), "token"),
            hexText("ff000000010008f067a5502a4262b5746f6b656e04a265ba2eff4d829058fb3f0f2496ba"));
  EXPECT_EQ(retryPacket(quic::Version2, RfcDestinationId, "", hexText("f067a5502a4262b5"), "token"),
            hexText("cf6b3343cf0008f067a5502a4262b5746f6b656ec8646ce8bfe33952d955543665dcc7b6"));
}

// Builds hellos with this test library's helpers and parses them with the TLS readers, so the
// writers stay in step with what the handshake code accepts.
TEST(QuicWriter, HellosAreReadByTheTlsLayer) {
  tls::ClientRandom random{};
  // A random of repeated 0x42 bytes makes a field read from the wrong offset fail the comparison.
  random.fill(0x42);
  // Tries both settings, so the early-data flag must really be read from the hello and not
  // assumed.
  for (const bool early : {false, true}) {
    const auto read = tls::readClientHello(bytesOf(clientHello({.random = random, .offerEarlyData = early})));
    ASSERT_TRUE(read);
    EXPECT_EQ(read->clientRandom, random);
    EXPECT_EQ(read->offersEarlyData, early);
  }
  // Each TLS 1.3 suite must come back as written, and the version must read as TLS 1.3.
  for (const uint16_t suite : {uint16_t{0x1301}, uint16_t{0x1302}, uint16_t{0x1303}}) {
    const auto read = tls::readServerHello(bytesOf(serverHello(suite, random, false)));
    ASSERT_TRUE(read);
    EXPECT_EQ(read->cipherSuite, suite);
    EXPECT_EQ(read->version, tls::Tls13);
  }
}

TEST(QuicWriter, ClientInitialDatagramsArePaddedToTheirMinimum) {
  for (const uint32_t version : {quic::Version1, quic::Version2}) {
    ConnectionWriter connection({.version = version, .keyShareBytes = 1200});
    // Asks for two Initial datagrams; each must be exactly 1200 bytes.
    const std::vector<std::string> initials = connection.clientInitials(2, true);
    ASSERT_EQ(initials.size(), 2u);
    for (const std::string& datagram : initials) EXPECT_EQ(datagram.size(), 1200u);
    // An Initial and a 0-RTT packet coalesced into one datagram come to 1200 in total. The padding
    // applies to the datagram, not to each packet.
    const std::string coalesced =
        connection.clientDatagram({{Level::Initial, pingFrame()}, {Level::ZeroRtt, pingFrame()}});
    EXPECT_EQ(coalesced.size(), 1200u);
    // Shows that the padding rule is the client's alone.
    EXPECT_LT(connection.serverHelloDatagram().size(), 1200u) << "only a client pads its Initials";
  }
}

// Decodes a header block with nghttp3's own decoder, which has read `instructions` of the encoder
// stream; nothing while the block waits for instructions it has not read.
std::optional<HeaderList> decodeWith(std::string_view instructions, std::string_view block) {
  const nghttp3_mem* memory = nghttp3_mem_default();
  nghttp3_qpack_decoder* decoder = nullptr;
  nghttp3_qpack_stream_context* stream = nullptr;
  // Allows a table capacity of 4096 and up to 100 blocked streams. The capacity is then set on its
  // own as well, so that instructions using the table are accepted.
  nghttp3_qpack_decoder_new(&decoder, 4096, 100, memory);
  nghttp3_qpack_decoder_set_max_dtable_capacity(decoder, 4096);
  // A stream context for stream 0 holds the per-block decoding state.
  nghttp3_qpack_stream_context_new(&stream, 0, memory);
  // All instructions are read before the block, so every entry the block names is either present
  // already or never arrives.
  nghttp3_qpack_decoder_read_encoder(decoder, bytesOf(std::string(instructions)).data(), instructions.size());
  // Starts as an empty list, so a block with no fields returns an empty list rather than nothing.
  std::optional<HeaderList> fields = HeaderList{};
  const std::string bytes(block);
  size_t at = 0;
  for (;;) {
    nghttp3_qpack_nv field;
    uint8_t flags = 0;
    // The final argument 1 marks the remaining bytes as the end of the block, so the decoder does
    // not wait for more.
    const nghttp3_ssize read = nghttp3_qpack_decoder_read_request(decoder, stream, &field, &flags,
                                                                  bytesOf(bytes).data() + at, bytes.size() - at, 1);
    // A block that names entries not yet inserted comes back blocked; this reports that as
    // nothing, just like a decode error.
    if (read < 0 || (flags & NGHTTP3_QPACK_DECODE_FLAG_BLOCKED) != 0) {
      fields.reset();
      break;
    }
    // read is the number of bytes consumed. Each call emits at most one field, so the loop resumes
    // at the new position.
    at += static_cast<size_t>(read);
    if ((flags & NGHTTP3_QPACK_DECODE_FLAG_EMIT) != 0) {
      const nghttp3_vec name = nghttp3_rcbuf_get_buf(field.name);
      const nghttp3_vec value = nghttp3_rcbuf_get_buf(field.value);
      fields->emplace_back(std::string(reinterpret_cast<const char*>(name.base), name.len),
                           std::string(reinterpret_cast<const char*>(value.base), value.len));
      // The decoder hands out references to its name and value buffers; they are copied into the
      // list first and then released.
      nghttp3_rcbuf_decref(field.name);
      nghttp3_rcbuf_decref(field.value);
    }
    // FINAL is set once the whole block has been decoded.
    if ((flags & NGHTTP3_QPACK_DECODE_FLAG_FINAL) != 0) break;
  }
  // Every exit from the loop reaches this point, so both objects are freed on failure too.
  nghttp3_qpack_stream_context_del(stream);
  nghttp3_qpack_decoder_del(decoder);
  return fields;
}

// Two GETs share the host and user-agent. The first inserts entries into the dynamic table and the
// second reuses them, so each block decodes only with the instructions sent before it.
TEST(QuicWriter, RequestsNeedTheEncoderInstructionsThatFillTheTable) {
  Http3Client client;
  const HeaderList first = getHeaders("media.example", "/v/one.mp4", {{"user-agent", "Player/2"}});
  const HeaderList second = getHeaders("media.example", "/v/two.mp4", {{"user-agent", "Player/2"}});
  const Http3Client::Request one = client.get(first);
  const Http3Client::Request two = client.get(second);
  // Client-opened bidirectional stream IDs go up by four: 0, then 4.
  EXPECT_EQ(one.streamId, 0u);
  EXPECT_EQ(two.streamId, 4u);
  EXPECT_FALSE(decodeWith("", one.headerBlock)) << "the first request refers to entries it inserts";
  // With both sets of instructions, in sending order, each block decodes back to the list it came
  // from.
  const std::string instructions = one.encoderInstructions + two.encoderInstructions;
  EXPECT_EQ(decodeWith(instructions, one.headerBlock), first);
  EXPECT_EQ(decodeWith(instructions, two.headerBlock), second);
  EXPECT_FALSE(decodeWith(two.encoderInstructions, two.headerBlock)) << "the second refers to the first's entries";
}

}  // namespace
}  // namespace quillix::test
