/*
 * Wraps nghttp3's QPACK decoder so that each byte it allocates is counted, encoder-stream
 * instructions update its dynamic table, and each request's header block decodes into a field list
 * bounded in total size. A PendingBlock carries a block's bytes, how far decoding got and, only
 * while it waits for inserts, an nghttp3 stream context. decode() creates that context on first
 * use and deletes it unless the outcome is Blocked, so resumable() and cancel() act only on
 * waiting blocks. Every read that can make nghttp3 queue decoder-stream output drains it
 * afterwards. readFirstInstruction parses a Set Dynamic Table Capacity instruction on its own,
 * without the decoder.
 */
#include "h3/qpack_decoder.h"

#include <nghttp3/nghttp3.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "base/byte_cursor.h"

namespace quillix::h3 {
namespace {

// The instruction's top three bits are 001 and its low five bits start the capacity, a QPACK
// prefix integer.
constexpr uint8_t SetCapacityMask = 0xE0;
constexpr uint8_t SetCapacityPattern = 0x20;
// All five prefix bits set means the value continues in the following bytes.
constexpr uint8_t CapacityPrefixMax = 0x1F;
// Nine continuation bytes carry 63 bits, more than any capacity.
constexpr size_t MaxContinuationBytes = 9;

// Copies the bytes out, so that the caller may release nghttp3's buffer right after.
std::string textOf(nghttp3_rcbuf* buffer) {
  const nghttp3_vec text = nghttp3_rcbuf_get_buf(buffer);
  return std::string(reinterpret_cast<const char*>(text.base), text.len);
}

// Takes one decoded field into `fields`, unless the list would grow beyond `maxListBytes`.
bool takeField(nghttp3_qpack_nv& field, std::vector<HeaderField>& fields, size_t& listBytes, size_t maxListBytes) {
  // Comparing against the room left rather than adding avoids overflow, and listBytes never
  // exceeds maxListBytes, so the subtraction cannot wrap: with a bound of 100 and 90 taken, a
  // 15-byte field fails 15 <= 10.
  const size_t fieldBytes = nghttp3_rcbuf_get_buf(field.name).len + nghttp3_rcbuf_get_buf(field.value).len;
  const bool fits = fieldBytes <= maxListBytes - listBytes;
  if (fits) {
    listBytes += fieldBytes;
    fields.push_back({textOf(field.name), textOf(field.value)});
  }
  // Both references are released whether or not the field was taken, since each emitted field
  // hands one to the caller.
  nghttp3_rcbuf_decref(field.name);
  nghttp3_rcbuf_decref(field.value);
  return fits;
}

}  // namespace

// nghttp3's allocations for one decoder, counted. Each allocation carries its size just before
// the bytes nghttp3 gets.
struct QpackDecoder::CountedMemory {
  // The size header is as wide as the strictest alignment, so the pointer given to nghttp3 keeps
  // malloc's alignment.
  static constexpr size_t SizeFieldBytes = alignof(std::max_align_t);

  // This object is the user data of every callback; it lives on the heap, so the address nghttp3
  // keeps stays valid.
  nghttp3_mem functions{this, allocate, release, allocateZeroed, reallocate};
  size_t bytes = 0;

  static CountedMemory& of(void* userData) { return *static_cast<CountedMemory*>(userData); }

  static size_t sizeOf(void* allocation) {
    size_t size;
    std::memcpy(&size, static_cast<std::byte*>(allocation) - SizeFieldBytes, sizeof size);
    return size;
  }

  // Writes `size` before the bytes of `start`, a block from the C library, and returns those bytes.
  static void* counted(void* start, size_t size, void* userData) {
    if (start == nullptr) return nullptr;
    std::memcpy(start, &size, sizeof size);
    // Only the requested size is counted, not the header.
    of(userData).bytes += size;
    return static_cast<std::byte*>(start) + SizeFieldBytes;
  }

  static void* allocate(size_t size, void* userData) {
    // Guards size + SizeFieldBytes against wrapping around to a small allocation.
    if (size > SIZE_MAX - SizeFieldBytes) return nullptr;
    return counted(std::malloc(size + SizeFieldBytes), size, userData);
  }

  static void release(void* allocation, void* userData) {
    // A null pointer is ignored, as free() would ignore it.
    if (allocation == nullptr) return;
    of(userData).bytes -= sizeOf(allocation);
    std::free(static_cast<std::byte*>(allocation) - SizeFieldBytes);
  }

  static void* allocateZeroed(size_t count, size_t size, void* userData) {
    // Rejects a product count * size that would overflow; a zero size skips the check and
    // allocates zero bytes.
    if (size != 0 && count > SIZE_MAX / size) return nullptr;
    void* allocation = allocate(count * size, userData);
    if (allocation != nullptr) std::memset(allocation, 0, count * size);
    return allocation;
  }

  static void* reallocate(void* allocation, size_t size, void* userData) {
    // A null pointer makes this a plain allocation.
    if (allocation == nullptr) return allocate(size, userData);
    if (size > SIZE_MAX - SizeFieldBytes) return nullptr;
    // The old size must be read now: after a successful realloc the old block is gone.
    const size_t oldSize = sizeOf(allocation);
    void* start = std::realloc(static_cast<std::byte*>(allocation) - SizeFieldBytes, size + SizeFieldBytes);
    // On failure the old block stays valid and its count unchanged.
    if (start == nullptr) return nullptr;
    of(userData).bytes -= oldSize;
    return counted(start, size, userData);
  }
};

PendingBlock::PendingBlock(uint64_t streamId, std::vector<uint8_t> bytes)
    : streamId_(streamId), bytes_(std::move(bytes)) {}

PendingBlock::~PendingBlock() {
  // A block dropped while blocked still owns its context; it was allocated through the decoder's
  // memory functions.
  if (context_ != nullptr) nghttp3_qpack_stream_context_del(context_);
}

PendingBlock::PendingBlock(PendingBlock&& other) noexcept
    : streamId_(other.streamId_),
      bytes_(std::move(other.bytes_)),
      decoded_(other.decoded_),
      context_(std::exchange(other.context_, nullptr)) {}

PendingBlock& PendingBlock::operator=(PendingBlock&& other) noexcept {
  if (this != &other) {
    // The context this block held is released before the other's is taken over.
    if (context_ != nullptr) nghttp3_qpack_stream_context_del(context_);
    streamId_ = other.streamId_;
    bytes_ = std::move(other.bytes_);
    decoded_ = other.decoded_;
    context_ = std::exchange(other.context_, nullptr);
  }
  return *this;
}

QpackDecoder::QpackDecoder(size_t maxTableCapacity, size_t maxBlockedStreams, size_t maxListBytes)
    : memory_(std::make_unique<CountedMemory>()), maxListBytes_(maxListBytes) {
  if (nghttp3_qpack_decoder_new(&decoder_, maxTableCapacity, maxBlockedStreams, &memory_->functions) != 0) {
    // A decoder that could not be made stays null, and every later call then reports failure.
    decoder_ = nullptr;
  }
}

QpackDecoder::~QpackDecoder() {
  if (decoder_ != nullptr) nghttp3_qpack_decoder_del(decoder_);
}

bool QpackDecoder::readEncoderStream(Bytes instructions) {
  if (decoder_ == nullptr) return false;
  // Nothing to read leaves the decoder unchanged.
  if (instructions.empty()) return true;
  const nghttp3_ssize used = nghttp3_qpack_decoder_read_encoder(decoder_, instructions.data(), instructions.size());
  discardDecoderStream();
  // A negative result or a partial read both mean the stream is broken.
  return used == static_cast<nghttp3_ssize>(instructions.size());
}

QpackDecoder::Outcome QpackDecoder::decode(PendingBlock& block, std::vector<HeaderField>& fields) {
  if (decoder_ == nullptr) return Outcome::Failed;
  // The first call for a block creates its context; a blocked block keeps it, so the next call
  // resumes after the bytes already read.
  if (block.context_ == nullptr &&
      nghttp3_qpack_stream_context_new(&block.context_, static_cast<int64_t>(block.streamId_), &memory_->functions) !=
          0) {
    block.context_ = nullptr;
    return Outcome::Failed;
  }
  const Outcome outcome = readBlock(block, fields);
  // Only a block that waits needs its place kept.
  if (outcome != Outcome::Blocked) {
    nghttp3_qpack_stream_context_del(block.context_);
    block.context_ = nullptr;
  }
  return outcome;
}

QpackDecoder::Outcome QpackDecoder::readBlock(PendingBlock& block, std::vector<HeaderField>& fields) {
  fields.clear();
  size_t listBytes = 0;
  for (;;) {
    // Each pass reads on from where the previous one stopped; nghttp3 returns at most one field
    // per call.
    const Bytes rest = Bytes(block.bytes_).subspan(block.decoded_);
    nghttp3_qpack_nv field{};
    uint8_t flags = NGHTTP3_QPACK_DECODE_FLAG_NONE;
    const nghttp3_ssize used =
        nghttp3_qpack_decoder_read_request(decoder_, block.context_, &field, &flags, rest.data(), rest.size(), 1);
    // nghttp3 refuses every later block once one failed, so a failure is the decoder's as a whole.
    if (used < 0) return Outcome::Failed;
    block.decoded_ += static_cast<size_t>(used);
    // decoded_ has already moved past the prefix, so a later decode resumes from there.
    if ((flags & NGHTTP3_QPACK_DECODE_FLAG_BLOCKED) != 0) return Outcome::Blocked;
    if ((flags & NGHTTP3_QPACK_DECODE_FLAG_EMIT) != 0 && !takeField(field, fields, listBytes, maxListBytes_)) {
      return Outcome::TooLarge;
    }
    // The finished block makes nghttp3 queue output for the encoder, drained at once.
    if ((flags & NGHTTP3_QPACK_DECODE_FLAG_FINAL) != 0) {
      discardDecoderStream();
      return Outcome::Decoded;
    }
    // A call that read nothing and gave no field would repeat forever.
    if (used == 0 && (flags & NGHTTP3_QPACK_DECODE_FLAG_EMIT) == 0) return Outcome::Failed;
  }
}

size_t QpackDecoder::memoryBytes() const { return memory_->bytes; }

bool QpackDecoder::resumable(const PendingBlock& block) const {
  return decoder_ != nullptr && block.context_ != nullptr &&
         nghttp3_qpack_stream_context_get_ricnt(block.context_) <= nghttp3_qpack_decoder_get_icnt(decoder_);
}

void QpackDecoder::cancel(const PendingBlock& block) {
  if (decoder_ == nullptr || block.context_ == nullptr) return;
  // Makes nghttp3 queue a cancellation for the encoder; the block's context is deleted only by its
  // destructor.
  nghttp3_qpack_decoder_cancel_stream(decoder_, static_cast<int64_t>(block.streamId_));
  discardDecoderStream();
}

void QpackDecoder::discardDecoderStream() {
  const size_t length = nghttp3_qpack_decoder_get_decoder_streamlen(decoder_);
  if (length == 0) return;
  // Output goes into a scratch buffer that is dropped; the write empties nghttp3's queue.
  std::vector<uint8_t> written(length);
  nghttp3_buf buffer{written.data(), written.data() + length, written.data(), written.data()};
  nghttp3_qpack_decoder_write_decoder(decoder_, &buffer);
}

// For example 0x2A gives a capacity of 10; 0x3F 0x81 0x01 gives 31 + 1 + (1 << 7) = 160; a first
// byte outside the pattern gives Other, bytes ending early give Incomplete, and nine bytes all
// with their high bit set give Malformed.
FirstInstruction readFirstInstruction(Bytes instructions) {
  base::ByteCursor cursor(instructions);
  const auto first = cursor.readByte();
  if (!first) return {};
  if ((*first & SetCapacityMask) != SetCapacityPattern) return {FirstInstruction::Kind::Other, 0};
  uint64_t capacity = *first & CapacityPrefixMax;
  if (capacity < CapacityPrefixMax) return {FirstInstruction::Kind::SetCapacity, capacity};
  for (size_t continuation = 0; continuation < MaxContinuationBytes; ++continuation) {
    const auto next = cursor.readByte();
    if (!next) return {};
    capacity += uint64_t{*next & 0x7Fu} << (7 * continuation);
    if ((*next & 0x80) == 0) return {FirstInstruction::Kind::SetCapacity, capacity};
  }
  return {FirstInstruction::Kind::Malformed, 0};
}

}  // namespace quillix::h3
