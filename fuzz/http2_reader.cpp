// Feeds the readers of a decrypted client stream (HTTP/2 frames and header blocks through the
// HPACK decoder, or HTTP/1.1 heads and bodies) in pieces of any size.
//
// Input: byte 0 sets the piece size (1 to 256 bytes); the rest is the client's decrypted stream.
#include <cstddef>
#include <cstdint>

#include "capture/decrypted_requests.h"

using namespace quillix;

namespace {

// A frame header, a HEADERS frame, a gathered header block and an HTTP/1.1 head, each in a buffer
// that may have grown to twice its size: the most the readers may hold.
constexpr size_t MostHeldBytes = 2 * (9 + 2 * 64 * 1024 + 16 * 1024 + 4);

void ignoreRequest(const ParsedRequest&) {}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t pieceSize = size_t{data[0]} + 1;
  const Bytes stream = Bytes(data, size).subspan(1);
  DecryptedRequests requests(ignoreRequest, {});
  for (size_t at = 0; at < stream.size(); at += pieceSize) {
    requests.addBytes(stream.subspan(at, std::min(pieceSize, stream.size() - at)));
    if (requests.memoryBytes() > MostHeldBytes) __builtin_trap();
  }
  return 0;
}
