// Feeds the reader of a client's HTTP/3 streams (request frames, QPACK header blocks, the encoder
// stream) pieces of many streams interleaved, and checks that what it holds stays within its bound.
//
// Input: pieces, each a byte that chooses its stream and what ends it, a length byte, then that
// many bytes. In the first byte, bits 0-3 choose the stream (0-11: requests 0, 4 ... 44; 12-15:
// unidirectional streams 2, 6, 10, 14), bit 4 ends the stream with the piece, bit 5 abandons it
// after the piece.
#include <cstddef>
#include <cstdint>

#include "h3/client_streams.h"

using namespace quillix;

namespace {

// Small bounds, so that a short input reaches them: more request streams than are followed, and
// more blocks than may wait.
constexpr h3::ReaderLimits Limits{.maxHeaderBlockBytes = 2048,
                                  .maxTableBytes = 4096,
                                  .maxHeaderListBytes = 4096,
                                  .maxBlockedStreams = 3,
                                  .maxStreams = 8};
constexpr size_t RequestChoices = 12;
// Each stream followed holds a block and its small state. nghttp3 holds the table in up to some
// four times the capacity QPACK counts (an entry of an empty name and value counts 32 bytes and
// costs it about 130), and gathers a string of the encoder stream before it checks it against the
// table: up to its own limit of 64 KiB, twice that while Huffman-coded. Beside them come the
// decoders' own state, the retired ids and the reader's.
constexpr size_t NghttpStringBytes = 2 * 64 * 1024;
constexpr size_t MostHeldBytes =
    Limits.maxStreams * (Limits.maxHeaderBlockBytes + 1024) + 5 * Limits.maxTableBytes + NghttpStringBytes + 24 * 1024;

uint64_t streamOf(uint8_t choice) {
  const uint64_t index = choice & 0x0F;
  return index < RequestChoices ? 4 * index : 2 + 4 * (index - RequestChoices);
}

void ignoreRequest(const h3::RequestHeaders&) {}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Bytes input(data, size);
  h3::ClientStreams streams(ignoreRequest, Limits);
  for (size_t at = 0; at + 2 <= input.size();) {
    const uint8_t choice = input[at];
    const size_t length = std::min<size_t>(input[at + 1], input.size() - at - 2);
    const uint64_t streamId = streamOf(choice);
    streams.addStreamBytes(streamId, input.subspan(at + 2, length), (choice & 0x10) != 0);
    if ((choice & 0x20) != 0) streams.abandonStream(streamId);
    if (streams.memoryBytes() > MostHeldBytes) __builtin_trap();
    at += 2 + length;
  }
  return 0;
}
