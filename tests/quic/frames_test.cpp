/*
 * Feeds hex-written QUIC frame payloads to readFrames and checks both its verdict and the frames
 * it hands on. framesOf turns each CRYPTO, STREAM and RESET callback into a text line, so a case's
 * expectation is a list of strings, and frame types with no callback leave no line. The table test
 * runs every case through framesOf. The second test routes CRYPTO frames into a StreamAssembler to
 * show that data sent out of order comes back in offset order.
 */
#include "quic/frames.h"

#include <gtest/gtest.h>

#include <string>

#include "quic/stream_assembler.h"
#include "tests/quic/hex.h"

namespace quillix::quic {
namespace {

using test::fromHex;

// Lower-case hex of a byte span, two digits per byte: 0xab gives "ab", with the high nibble 0xa
// picking Digits[10] and the low nibble 0xb picking Digits[11].
std::string hexOf(Bytes bytes) {
  static constexpr char Digits[] = "0123456789abcdef";
  std::string text;
  for (const uint8_t byte : bytes) {
    text += Digits[byte >> 4];
    text += Digits[byte & 0x0f];
  }
  return text;
}

// The frames handed on, one line each.
std::vector<std::string> framesOf(const std::vector<uint8_t>& payload, FrameReading& reading) {
  std::vector<std::string> seen;
  FrameVisitor visitor;
  visitor.crypto = [&](const CryptoFrame& frame) {
    seen.push_back("crypto " + std::to_string(frame.offset) + " " + hexOf(frame.data));
  };
  visitor.stream = [&](const StreamFrame& frame) {
    // A STREAM frame with no data prints two spaces before fin, as in the expected "stream 4 3
    // fin".
    seen.push_back("stream " + std::to_string(frame.streamId) + " " + std::to_string(frame.offset) + " " +
                   hexOf(frame.data) + (frame.fin ? " fin" : ""));
  };
  visitor.reset = [&](const ResetFrame& frame) { seen.push_back("reset " + std::to_string(frame.streamId)); };
  // The verdict reaches the caller through `reading`. Lines collected before a malformed frame
  // stay in `seen`, which is how the unknown-type case still reports its earlier CRYPTO frame.
  reading = readFrames(payload, visitor);
  return seen;
}

// One table row. The payload is hex text read by fromHex, which skips spaces, so its bytes can be
// grouped by field; reading and frames are the expected verdict and lines.
struct FrameCase {
  const char* name;
  std::string_view payload;
  FrameReading reading;
  std::vector<std::string> frames;
};

// Boundary rows come in pairs. The CRYPTO frame at offset 4611686018427387902 holding one byte
// ends exactly at 2^62 - 1 and is read, while the row whose offset is one higher passes that limit
// and is Malformed. Rows for frames without callbacks, such as ACK or PADDING, expect no lines
// whichever verdict they get.
const std::vector<FrameCase> FrameCases = {
    {"empty payload", "", FrameReading::Whole, {}},
    {"PADDING and PING", "0000000001000000", FrameReading::Whole, {}},
    {"ACK", "02 05 00 00 00", FrameReading::Whole, {}},
    {"ACK with two ranges", "02 0a 00 02 01 01 01 00 00 01", FrameReading::Whole, {}},
    {"ACK with ECN counts", "03 05 00 00 00 01 02 03", FrameReading::Whole, {}},
    {"ACK with ECN counts cut short", "03 05 00 00 00 01 02", FrameReading::Malformed, {}},
    {"ACK promising more ranges than it holds", "02 05 00 bfffffff 00 01 01", FrameReading::Malformed, {}},
    {"RESET_STREAM", "04 04 00 0a", FrameReading::Whole, {"reset 4"}},
    {"RESET_STREAM cut short", "04 04 00", FrameReading::Malformed, {}},
    {"STOP_SENDING", "05 04 00", FrameReading::Whole, {}},
    {"CRYPTO", "06 00 03 aabbcc", FrameReading::Whole, {"crypto 0 aabbcc"}},
    {"CRYPTO longer than the packet", "06 00 05 aabb", FrameReading::Malformed, {}},
    {"CRYPTO ending at 2^62 - 1", "06 fffffffffffffffe 01 aa", FrameReading::Whole, {"crypto 4611686018427387902 aa"}},
    {"CRYPTO ending beyond 2^62 - 1", "06 ffffffffffffffff 01 aa", FrameReading::Malformed, {}},
    {"NEW_TOKEN", "07 02 abcd", FrameReading::Whole, {}},
    {"STREAM to the end of the packet", "08 04 68656c6c6f", FrameReading::Whole, {"stream 4 0 68656c6c6f"}},
    {"STREAM with a length and FIN", "0b 00 02 6869 01", FrameReading::Whole, {"stream 0 0 6869 fin"}},
    {"STREAM with an offset", "0e 04 4010 02 6869", FrameReading::Whole, {"stream 4 16 6869"}},
    {"STREAM with an offset and FIN to the end", "0d 08 05 6869", FrameReading::Whole, {"stream 8 5 6869 fin"}},
    {"STREAM of nothing but its FIN", "0f 04 03 00", FrameReading::Whole, {"stream 4 3  fin"}},
    {"STREAM longer than the packet", "0a 04 05 6869", FrameReading::Malformed, {}},
    {"STREAM ending beyond 2^62 - 1", "0c 04 ffffffffffffffff 6869", FrameReading::Malformed, {}},
    {"flow control and stream limits",
     "10 4400 11 04 4400 12 05 13 05 14 00 15 04 00 16 05 17 05 19 00",
     FrameReading::Whole,
     {}},
    {"NEW_CONNECTION_ID", "18 01 00 08 0102030405060708 000102030405060708090a0b0c0d0e0f 01", FrameReading::Whole, {}},
    {"NEW_CONNECTION_ID of no bytes", "18 01 00 00 000102030405060708090a0b0c0d0e0f", FrameReading::Malformed, {}},
    {"NEW_CONNECTION_ID of 21 bytes",
     "18 01 00 15 000102030405060708090a0b0c0d0e0f1011121314 0001020304050607",
     FrameReading::Malformed,
     {}},
    {"NEW_CONNECTION_ID without its reset token", "18 01 00 01 aa 0001", FrameReading::Malformed, {}},
    {"PATH_CHALLENGE and PATH_RESPONSE", "1a 0102030405060708 1b 0102030405060708", FrameReading::Whole, {}},
    {"PATH_RESPONSE cut short", "1b 01020304050607", FrameReading::Malformed, {}},
    {"CONNECTION_CLOSE of both kinds", "1c 0a 06 03 626164 1d 0a 03 626164", FrameReading::Whole, {}},
    {"CONNECTION_CLOSE with its reason cut short", "1d 0a 05 626164", FrameReading::Malformed, {}},
    {"HANDSHAKE_DONE", "1e", FrameReading::Whole, {}},
    {"DATAGRAM with a length, then one to the end", "31 02 aabb 30 ccdd", FrameReading::Whole, {}},
    {"unknown frame type after a CRYPTO frame", "06 00 01 aa 1f 00", FrameReading::Malformed, {"crypto 0 aa"}},
    {"extension frame type of two bytes", "40af 00", FrameReading::Malformed, {}},
    {"frame type cut short", "01 40", FrameReading::Malformed, {}},
    // A browser's first Initial: its ClientHello cut into CRYPTO frames sent out of order, with
    // PING and PADDING between them.
    {"scrambled CRYPTO frames",
     "01 06 05 03 666768 0000 01 06 00 02 6162 00 06 02 03 636465 01 000000",
     FrameReading::Whole,
     {"crypto 5 666768", "crypto 0 6162", "crypto 2 636465"}},
};

TEST(Frames, EveryFrameTypeIsReadOrRefused) {
  for (const FrameCase& c : FrameCases) {
    SCOPED_TRACE(c.name);
    // Because this starts at Whole, a Malformed expectation passes only if readFrames itself
    // reports it.
    FrameReading reading = FrameReading::Whole;
    EXPECT_EQ(framesOf(fromHex(c.payload), reading), c.frames);
    EXPECT_EQ(reading, c.reading);
  }
}

TEST(Frames, ScrambledCryptoFramesComeBackInOrder) {
  const std::vector<uint8_t> payload =
      fromHex("01 06 05 03 666768 0000 01 06 00 02 6162 00 06 02 03 636465 01 000000 06 08 02 6970");
  StreamAssembler assembler(1024);
  std::string hello;
  std::vector<Assembly> results;
  FrameVisitor visitor;
  visitor.crypto = [&](const CryptoFrame& frame) {
    // Each CRYPTO frame goes in with fin false. The test expects the callback's bytes to come out
    // in offset order, whatever order the frames arrived in.
    results.push_back(
        assembler.add(frame.offset, frame.data, false, [&](Bytes bytes) { hello.append(bytes.begin(), bytes.end()); }));
  };
  EXPECT_EQ(readFrames(payload, visitor), FrameReading::Whole);
  // The frames arrive at offsets 5, 0 and 2 and then one more, yet the text reads in order, so
  // later bytes were held until the gaps before them were filled.
  EXPECT_EQ(hello, "abcdefghip");
  // Nothing stays held once every gap is filled.
  EXPECT_EQ(assembler.heldBytes(), 0u);
  // One result per CRYPTO frame, and all four are Going.
  EXPECT_EQ(results, std::vector<Assembly>(4, Assembly::Going));
}

}  // namespace
}  // namespace quillix::quic
