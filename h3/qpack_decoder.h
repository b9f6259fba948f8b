#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "base/bytes.h"
#include "base/job_types.h"

struct nghttp3_qpack_decoder;
struct nghttp3_qpack_stream_context;

namespace quillix::h3 {

// One request's header block on its way through the decoder, with the place where its decoding
// stopped when it had to wait for the encoder's instructions.
class PendingBlock {
 public:
  PendingBlock(uint64_t streamId, std::vector<uint8_t> bytes);
  ~PendingBlock();
  PendingBlock(PendingBlock&& other) noexcept;
  PendingBlock& operator=(PendingBlock&& other) noexcept;
  PendingBlock(const PendingBlock&) = delete;
  PendingBlock& operator=(const PendingBlock&) = delete;

  uint64_t streamId() const { return streamId_; }
  // A block whose Required Insert Count is not zero (its first byte is not) refers to the
  // dynamic table.
  bool needsDynamicTable() const { return !bytes_.empty() && bytes_[0] != 0; }
  // The decoder has read its prefix and waits for the inserts it names.
  bool started() const { return context_ != nullptr; }
  // Its bytes; what the decoder keeps for it counts among the decoder's own.
  size_t memoryBytes() const { return bytes_.capacity(); }

 private:
  friend class QpackDecoder;
  uint64_t streamId_;
  std::vector<uint8_t> bytes_;
  size_t decoded_ = 0;
  nghttp3_qpack_stream_context* context_ = nullptr;
};

// The QPACK decoder of the client's requests (nghttp3's): a dynamic table fed from the client's
// encoder stream, and the header blocks of the request streams decoded against it. A block that
// waits holds on to the decoder's memory, so the decoder must outlive it.
class QpackDecoder {
 public:
  // `maxTableCapacity` is the largest table the encoder may set, which also fixes how the blocks'
  // Required Insert Count is read back; `maxListBytes` bounds the names and values of one block.
  QpackDecoder(size_t maxTableCapacity, size_t maxBlockedStreams, size_t maxListBytes);
  ~QpackDecoder();
  QpackDecoder(const QpackDecoder&) = delete;
  QpackDecoder& operator=(const QpackDecoder&) = delete;

  // The next bytes of the encoder stream; false once they break it, after which the table no
  // longer follows the encoder's.
  bool readEncoderStream(Bytes instructions);

  enum class Outcome : uint8_t {
    Decoded,   // `fields` holds the whole list
    Blocked,   // waits for encoder instructions; decode again once resumable()
    TooLarge,  // the names and values go beyond their bound: this block is dropped, the decoder goes on
    Failed,    // the block is malformed, or the decoder failed: it must not be used again
  };
  Outcome decode(PendingBlock& block, std::vector<HeaderField>& fields);
  // A blocked block whose inserts have all come.
  bool resumable(const PendingBlock& block) const;
  // A blocked block given up on.
  void cancel(const PendingBlock& block);

  // What nghttp3 holds for this decoder: the table, its buffers, the waiting blocks' state.
  size_t memoryBytes() const;

 private:
  struct CountedMemory;

  Outcome readBlock(PendingBlock& block, std::vector<HeaderField>& fields);

  // The decoder writes acknowledgements for the encoder; nobody reads them here, but its buffer
  // must be emptied so that it never overflows.
  void discardDecoderStream();

  std::unique_ptr<CountedMemory> memory_;
  nghttp3_qpack_decoder* decoder_ = nullptr;
  size_t maxListBytes_;
};

// The table capacity set by the encoder stream's first instruction, once its bytes are complete.
struct FirstInstruction {
  enum class Kind : uint8_t { Incomplete, SetCapacity, Other, Malformed } kind = Kind::Incomplete;
  uint64_t capacity = 0;
};
FirstInstruction readFirstInstruction(Bytes instructions);

}  // namespace quillix::h3
