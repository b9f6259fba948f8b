/*
 * Builds the bytes of HTTP/3 test input: QPACK header blocks from an nghttp3 encoder, and QUIC
 * variable-length integers that frame payloads and open unidirectional streams. Each encode() call
 * returns one header block and adds its encoder-stream instructions to a buffer, which
 * instructions() hands out and then empties.
 */
#include "tests/h3/http3_frames.h"

#include <nghttp3/nghttp3.h>

namespace quillix::test {
namespace {

// Copies the buffer's unread bytes and then frees the buffer, so each nghttp3 buffer is read only
// once.
std::string takeAll(nghttp3_buf& buffer) {
  std::string bytes(reinterpret_cast<const char*>(buffer.pos), nghttp3_buf_len(&buffer));
  nghttp3_buf_free(&buffer, nghttp3_mem_default());
  return bytes;
}

}  // namespace

QpackEncoder::QpackEncoder(size_t tableCapacity, size_t blockedStreams) {
  nghttp3_qpack_encoder_new(&encoder_, tableCapacity, nghttp3_mem_default());
  nghttp3_qpack_encoder_set_max_dtable_capacity(encoder_, tableCapacity);
  nghttp3_qpack_encoder_set_max_blocked_streams(encoder_, blockedStreams);
}

QpackEncoder::~QpackEncoder() { nghttp3_qpack_encoder_del(encoder_); }

std::string QpackEncoder::encode(uint64_t streamId, const Http3HeaderList& headers) {
  std::vector<nghttp3_nv> fields;
  for (const auto& [name, value] : headers) {
    fields.push_back({reinterpret_cast<uint8_t*>(const_cast<char*>(name.data())),
                      reinterpret_cast<uint8_t*>(const_cast<char*>(value.data())), name.size(), value.size(),
                      NGHTTP3_NV_FLAG_NONE});
  }
  nghttp3_buf prefix, representation, encoderStream;
  nghttp3_buf_init(&prefix);
  nghttp3_buf_init(&representation);
  nghttp3_buf_init(&encoderStream);
  // The header block is the prefix followed by the representation; any dynamic-table inserts go to
  // encoderStream instead.
  nghttp3_qpack_encoder_encode(encoder_, &prefix, &representation, &encoderStream, static_cast<int64_t>(streamId),
                               fields.data(), fields.size());
  instructions_ += takeAll(encoderStream);
  return takeAll(prefix) + takeAll(representation);
}

// Returns everything gathered so far and leaves the buffer empty, so no instruction is handed out
// twice.
std::string QpackEncoder::instructions() { return std::exchange(instructions_, {}); }

std::string http3Varint(uint64_t value) {
  // Picks the shortest of the 1, 2, 4 and 8 byte forms. For example, 300 is at least 64 and below
  // 16384, so it takes 2 bytes.
  size_t length = value < (1u << 6) ? 1 : value < (1u << 14) ? 2 : value < (1u << 30) ? 4 : 8;
  const uint8_t lengthBits = length == 1 ? 0x00 : length == 2 ? 0x40 : length == 4 ? 0x80 : 0xC0;
  std::string bytes;
  // Writes the value most significant byte first; 300 gives 0x01 0x2C, and the 0x40 marker then
  // makes the first byte 0x41.
  for (size_t i = length; i-- > 0;) bytes.push_back(static_cast<char>(value >> (8 * i)));
  bytes[0] = static_cast<char>(static_cast<uint8_t>(bytes[0]) | lengthBits);
  return bytes;
}

// For example, type 1 with a 3-byte payload gives 0x01 0x03 followed by the payload.
std::string http3Frame(uint64_t type, const std::string& payload) {
  return http3Varint(type) + http3Varint(payload.size()) + payload;
}

std::string http3StreamType(uint64_t type) { return http3Varint(type); }

}  // namespace quillix::test
