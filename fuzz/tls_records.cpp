// Feeds the TLS follower of one connection the bytes of its client and of its server in pieces,
// with a key log that the input brings along, so that seeds made from real connections
// (fuzz/corpus/make_tls_records_seeds.py) reach decryption and the request readers behind it.
//
// Input: a key log text up to the first 0x00 byte; then pieces, each a two-byte big-endian
// header (bit 15: from the server, bits 0-14: the length) followed by its bytes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/byte_cursor.h"
#include "capture/decrypted_requests.h"
#include "tls/client_connection.h"
#include "tls/hello_messages.h"

using namespace quillix;

namespace {

constexpr size_t LargestRecord = 5 + 16384 + 2048;

void ignoreRequest(const ParsedRequest&) {}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const size_t keyLogEnd = std::min(text.find('\0'), size);
  tls::KeyLog keys;
  keys.addText(text.substr(0, keyLogEnd));
  const tls::ConnectionLimits limits{.maxWaitingBytes = 64 * 1024, .maxWaitMs = 1000, .maxEarlyDataBytes = 16 * 1024};
  DecryptedRequests requests(ignoreRequest, {});
  tls::ClientConnection connection(
      keys, [&](Bytes plaintext) { requests.addBytes(plaintext); }, limits);
  base::ByteCursor pieces(Bytes(data, size).subspan(std::min(keyLogEnd + 1, size)));
  int64_t nowMs = 0;
  while (const auto header = pieces.readInt16()) {
    const Bytes piece = pieces.readBytes(std::min<size_t>(*header & 0x7FFF, pieces.remaining())).value();
    nowMs += 100;
    if ((*header & 0x8000) != 0) {
      connection.addServerBytes(piece, nowMs);
    } else {
      connection.addClientBytes(piece, nowMs);
    }
    connection.retry(nowMs);
    // Buffers may have grown to twice what they hold.
    const size_t held = limits.maxWaitingBytes + limits.maxEarlyDataBytes + tls::MaxClientHelloLength;
    if (connection.memoryBytes() > 2 * (held + 0x8000 + 3 * LargestRecord)) __builtin_trap();
  }
  return 0;
}
