#include "h3/client_streams.h"

#include <algorithm>
#include <optional>
#include <set>
#include <unordered_map>

#include "base/byte_cursor.h"
#include "base/varint.h"
#include "h3/qpack_decoder.h"
#include "h3/varints.h"

namespace quillix::h3 {
namespace {

constexpr uint64_t DataFrame = 0x00;
constexpr uint64_t HeadersFrame = 0x01;
constexpr uint64_t EncoderStreamType = 0x02;
constexpr size_t FrameHeaderVarints = 2;
constexpr size_t StreamTypeVarints = 1;
// The most bytes the encoder stream's first instruction takes: a byte and nine continuations.
constexpr size_t MaxFirstInstructionBytes = 10;
// What a map or set entry costs beside its own bytes, as memoryBytes() counts it.
constexpr size_t EntryOverheadBytes = 64;

bool isRequestStream(uint64_t streamId) { return streamId % 4 == 0; }
bool isClientUnidirectional(uint64_t streamId) { return streamId % 4 == 2; }

// Frames that may not come on a request stream before its HEADERS: DATA, the control stream's
// frames (CANCEL_PUSH, SETTINGS, GOAWAY, MAX_PUSH_ID), the server's PUSH_PROMISE and the types
// kept from HTTP/2. Any other type is reserved or unknown and stepped over.
bool faultsBeforeHeaders(uint64_t type) {
  switch (type) {
    case DataFrame:
    case 0x02:
    case 0x03:
    case 0x04:
    case 0x05:
    case 0x06:
    case 0x07:
    case 0x08:
    case 0x09:
    case 0x0D:
      return true;
    default:
      return false;
  }
}

// Streams no longer followed, whose later bytes are ignored. The most recent are kept by id; below
// a floor for each kind of stream every id counts as retired, so that the set stays bounded while
// a stream let go long ago still cannot begin again from the middle of its bytes.
class RetiredStreams {
 public:
  explicit RetiredStreams(size_t maxKept) : maxKept_(std::max<size_t>(maxKept, 1)) {}

  bool contains(uint64_t streamId) const { return streamId < floor_[kindOf(streamId)] || ids_.contains(streamId); }

  void add(uint64_t streamId) {
    if (contains(streamId)) return;
    ids_.insert(streamId);
    if (ids_.size() <= maxKept_) return;
    const uint64_t oldest = *ids_.begin();
    floor_[kindOf(oldest)] = std::max(floor_[kindOf(oldest)], oldest + 1);
    ids_.erase(ids_.begin());
  }

  size_t memoryBytes() const { return ids_.size() * EntryOverheadBytes; }

 private:
  static size_t kindOf(uint64_t streamId) { return (streamId >> 1) & 1; }

  size_t maxKept_;
  std::set<uint64_t> ids_;
  uint64_t floor_[2] = {0, 0};
};

// A stream followed: a request before its first HEADERS has been decoded, or a unidirectional
// stream whose type has not come whole yet.
struct Stream {
  uint64_t lastUse = 0;
  std::vector<uint8_t> held;  // a frame header or the stream type, not yet whole
  uint64_t skipLeft = 0;      // payload bytes of a frame stepped over
  bool gathering = false;     // the HEADERS payload is being gathered into `block`
  size_t blockLength = 0;
  std::vector<uint8_t> block;
  std::optional<PendingBlock> waiting;  // a whole block waiting for encoder instructions

  size_t memoryBytes() const {
    return sizeof(Stream) + EntryOverheadBytes + held.capacity() + block.capacity() +
           (waiting ? waiting->memoryBytes() : 0);
  }
};

}  // namespace

struct ClientStreams::State {
  RequestSink sink;
  ReaderLimits limits;
  std::optional<uint64_t> encoderStream;
  std::vector<uint8_t> encoderStart;    // the encoder stream's first instruction, until it is whole
  std::unique_ptr<QpackDecoder> table;  // made by the encoder stream's first instruction
  std::unique_ptr<QpackDecoder> staticOnly;
  // After the decoders, so that the blocks waiting in them go first.
  std::unordered_map<uint64_t, Stream> streams;
  uint64_t useClock = 0;
  RetiredStreams retired;
  bool broken = false;

  State(RequestSink requestSink, ReaderLimits readerLimits)
      : sink(std::move(requestSink)), limits(readerLimits), retired(readerLimits.maxStreams) {
    makeStaticOnlyDecoder();
  }

  void makeStaticOnlyDecoder() { staticOnly = std::make_unique<QpackDecoder>(0, 0, limits.maxHeaderListBytes); }

  void addBytes(uint64_t streamId, Bytes bytes, bool fin);
  void releaseIfBroken();
  Stream* followedStream(uint64_t streamId);
  void retire(uint64_t streamId);

  void readRequest(uint64_t streamId, Stream& stream, Bytes bytes, bool fin);
  void keepHeldWithinBound();
  uint64_t leastRecentStream() const;  // of a nonempty map
  bool readFrameHeader(uint64_t streamId, Stream& stream, Bytes& bytes);
  void finishHeaders(uint64_t streamId, Stream& stream);
  bool decoded(PendingBlock& block);
  size_t waitingCount() const;

  void readUnidirectional(uint64_t streamId, Stream& stream, Bytes bytes, bool fin);
  void readEncoderStream(Bytes bytes);
  bool startTable(Bytes& bytes);
  void resumeWaiting();

  size_t memoryBytes() const;
};

void ClientStreams::State::addBytes(uint64_t streamId, Bytes bytes, bool fin) {
  if (broken || !(isRequestStream(streamId) || isClientUnidirectional(streamId))) return;
  if (encoderStream == streamId) {
    readEncoderStream(bytes);
    // The encoder stream lives as long as the connection; once it ends, the table can no longer
    // follow the encoder's.
    broken = broken || fin;
    return;
  }
  Stream* stream = followedStream(streamId);
  if (stream == nullptr) return;
  if (isRequestStream(streamId)) {
    readRequest(streamId, *stream, bytes, fin);
    keepHeldWithinBound();
  } else {
    readUnidirectional(streamId, *stream, bytes, fin);
  }
}

// A broken connection is read no further, so nothing it held is needed.
void ClientStreams::State::releaseIfBroken() {
  if (!broken) return;
  streams.clear();
  table.reset();
  encoderStart = {};
}

// The stream's state, made when its first bytes come; nothing for a stream no longer followed.
Stream* ClientStreams::State::followedStream(uint64_t streamId) {
  auto found = streams.find(streamId);
  if (found == streams.end()) {
    if (retired.contains(streamId)) return nullptr;
    if (streams.size() >= limits.maxStreams) {
      if (streams.empty()) return nullptr;
      retire(leastRecentStream());
    }
    found = streams.emplace(streamId, Stream{}).first;
  }
  found->second.lastUse = ++useClock;
  return &found->second;
}

// Lets a stream go: its state is dropped and its later bytes ignored.
void ClientStreams::State::retire(uint64_t streamId) {
  const auto found = streams.find(streamId);
  if (found != streams.end()) {
    if (found->second.waiting && table) table->cancel(*found->second.waiting);
    streams.erase(found);
  }
  retired.add(streamId);
}

void ClientStreams::State::readRequest(uint64_t streamId, Stream& stream, Bytes bytes, bool fin) {
  // Once the header block is whole, the rest of the stream (its body, trailers) is not needed.
  if (stream.waiting) return;
  for (;;) {
    if (stream.gathering) {
      const size_t taken = std::min(stream.blockLength - stream.block.size(), bytes.size());
      stream.block.insert(stream.block.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(taken));
      bytes = bytes.subspan(taken);
      if (stream.block.size() < stream.blockLength) break;
      finishHeaders(streamId, stream);
      return;
    }
    if (bytes.empty()) break;
    if (stream.skipLeft > 0) {
      const size_t skipped = static_cast<size_t>(std::min<uint64_t>(stream.skipLeft, bytes.size()));
      stream.skipLeft -= skipped;
      bytes = bytes.subspan(skipped);
      continue;
    }
    if (!readFrameHeader(streamId, stream, bytes)) return;
  }
  // A request that ends before its header block is whole has nothing to give.
  if (fin) retire(streamId);
}

uint64_t ClientStreams::State::leastRecentStream() const {
  return std::min_element(streams.begin(), streams.end(),
                          [](const auto& a, const auto& b) { return a.second.lastUse < b.second.lastUse; })
      ->first;
}

// The header blocks of all streams together stay within their bound, whatever lengths their
// frames announce: the least recently used stream gives way first.
void ClientStreams::State::keepHeldWithinBound() {
  const auto heldBytes = [this] {
    size_t held = 0;
    for (const auto& entry : streams)
      held += entry.second.block.capacity() + (entry.second.waiting ? entry.second.waiting->memoryBytes() : 0);
    return held;
  };
  while (!streams.empty() && heldBytes() > limits.maxHeldBytes) {
    retire(leastRecentStream());
  }
}

// Reads the next frame's type and length once they are whole; false when the stream was let go.
bool ClientStreams::State::readFrameHeader(uint64_t streamId, Stream& stream, Bytes& bytes) {
  if (!gatherVarints(stream.held, bytes, FrameHeaderVarints)) return true;
  base::ByteCursor cursor(stream.held);
  const uint64_t type = *base::readVarint(cursor);
  const uint64_t length = *base::readVarint(cursor);
  stream.held.clear();
  if (type == HeadersFrame) {
    if (length > limits.maxHeaderBlockBytes) {
      retire(streamId);
      return false;
    }
    stream.gathering = true;
    stream.blockLength = static_cast<size_t>(length);
    return true;
  }
  if (faultsBeforeHeaders(type)) {
    retire(streamId);
    return false;
  }
  stream.skipLeft = length;
  return true;
}

void ClientStreams::State::finishHeaders(uint64_t streamId, Stream& stream) {
  PendingBlock block(streamId, std::move(stream.block));
  stream.block = {};
  stream.gathering = false;
  if (decoded(block)) {
    retire(streamId);
    return;
  }
  stream.waiting.emplace(std::move(block));
  if (waitingCount() > limits.maxBlockedStreams) retire(streamId);
}

// Decodes a block as far as the table allows: true once it is done with, decoded or dropped, and
// false while it waits for encoder instructions.
bool ClientStreams::State::decoded(PendingBlock& block) {
  // The table is made by the encoder stream's first instruction (see startTable). Until then, a
  // block whose Required Insert Count is zero refers to the static table alone and is decoded
  // without one; a block that needs the dynamic table waits for the encoder stream to begin.
  QpackDecoder* decoder = table ? table.get() : block.needsDynamicTable() ? nullptr : staticOnly.get();
  if (decoder == nullptr) return false;
  RequestHeaders request{block.streamId(), {}};
  switch (decoder->decode(block, request.fields)) {
    case QpackDecoder::Outcome::Decoded:
      sink(request);
      return true;
    case QpackDecoder::Outcome::Blocked:
      return false;
    case QpackDecoder::Outcome::TooLarge:
      return true;
    case QpackDecoder::Outcome::Failed:
      // A block that does not decode against the table means the table no longer follows the
      // encoder's. The static table never changes, so a fresh decoder serves the next block.
      if (decoder == table.get()) {
        broken = true;
      } else {
        makeStaticOnlyDecoder();
      }
      return true;
  }
  return true;
}

size_t ClientStreams::State::waitingCount() const {
  return static_cast<size_t>(std::count_if(streams.begin(), streams.end(),
                                           [](const auto& entry) { return entry.second.waiting.has_value(); }));
}

void ClientStreams::State::readUnidirectional(uint64_t streamId, Stream& stream, Bytes bytes, bool fin) {
  if (!gatherVarints(stream.held, bytes, StreamTypeVarints)) {
    if (fin) retire(streamId);
    return;
  }
  base::ByteCursor cursor(stream.held);
  const uint64_t type = *base::readVarint(cursor);
  // The control stream, the decoder stream and unknown types tell nothing about requests, so
  // none of their bytes are kept.
  retire(streamId);
  if (type != EncoderStreamType) return;
  if (encoderStream) {
    broken = true;
    return;
  }
  encoderStream = streamId;
  readEncoderStream(bytes);
  broken = broken || fin;
}

void ClientStreams::State::readEncoderStream(Bytes bytes) {
  if (bytes.empty() || broken) return;
  if (!table && !startTable(bytes)) return;
  if (!table->readEncoderStream(bytes)) {
    broken = true;
    return;
  }
  resumeWaiting();
}

// Makes the dynamic table once the encoder stream's first instruction is whole, and feeds it that
// instruction; false while it is not whole yet, or when it breaks the connection.
bool ClientStreams::State::startTable(Bytes& bytes) {
  const size_t taken = std::min(MaxFirstInstructionBytes - encoderStart.size(), bytes.size());
  encoderStart.insert(encoderStart.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(taken));
  bytes = bytes.subspan(taken);
  const FirstInstruction first = readFirstInstruction(encoderStart);
  if (first.kind == FirstInstruction::Kind::Incomplete) return false;
  if (first.kind == FirstInstruction::Kind::Malformed || first.capacity > limits.maxTableBytes) {
    broken = true;
    return false;
  }
  // The decoder reads each block's Required Insert Count back with the number of entries the
  // largest table can hold, and that largest table is what the server announced in its SETTINGS.
  // The server's direction cannot be read here (the key log gives the client's secrets only), but
  // browsers open the encoder stream by setting the table's capacity to the server's maximum
  // (capped by their own limit), so that first capacity stands for the maximum. An encoder that
  // begins with anything else has a table of no capacity, and its inserts break the connection.
  table = std::make_unique<QpackDecoder>(static_cast<size_t>(first.capacity), limits.maxBlockedStreams,
                                         limits.maxHeaderListBytes);
  const std::vector<uint8_t> start = std::move(encoderStart);
  encoderStart = {};
  if (!table->readEncoderStream(start)) {
    broken = true;
    return false;
  }
  return true;
}

// Decodes the waiting blocks that the table now has every insert for.
void ClientStreams::State::resumeWaiting() {
  std::vector<uint64_t> done;
  for (auto& [streamId, stream] : streams) {
    if (broken) return;
    if (!stream.waiting || (stream.waiting->started() && !table->resumable(*stream.waiting))) continue;
    if (decoded(*stream.waiting)) done.push_back(streamId);
  }
  for (const uint64_t streamId : done) retire(streamId);
}

size_t ClientStreams::State::memoryBytes() const {
  size_t total = sizeof(State) + retired.memoryBytes() + encoderStart.capacity() + staticOnly->memoryBytes();
  for (const auto& entry : streams) total += entry.second.memoryBytes();
  if (table) total += table->memoryBytes();
  return total;
}

ClientStreams::ClientStreams(RequestSink sink, ReaderLimits limits)
    : state_(std::make_unique<State>(std::move(sink), limits)) {}

ClientStreams::~ClientStreams() = default;

void ClientStreams::addStreamBytes(uint64_t streamId, Bytes bytes, bool fin) {
  state_->addBytes(streamId, bytes, fin);
  state_->releaseIfBroken();
}

void ClientStreams::abandonStream(uint64_t streamId) {
  // Without the rest of the encoder stream the table can no longer follow the encoder's.
  state_->broken = state_->broken || state_->encoderStream == streamId;
  if (!state_->broken) state_->retire(streamId);
  state_->releaseIfBroken();
}

bool ClientStreams::broken() const { return state_->broken; }

size_t ClientStreams::memoryBytes() const { return state_->memoryBytes(); }

}  // namespace quillix::h3
