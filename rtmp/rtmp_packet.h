#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace quillix::rtmp {

// Message type ids of the chunk stream.
enum RtmpMessageType : uint8_t {
  SetChunkSizeMessage = 1,
  AcknowledgementMessage = 3,
  UserControlMessage = 4,
  WindowAckSizeMessage = 5,
  AudioMessage = 8,
  VideoMessage = 9,
  DataMessage = 18,
  InvokeMessage = 20,
  AggregateMessage = 22,
};

// User control events the client sends or answers.
enum UserControlEvent : uint16_t {
  SetBufferLengthEvent = 3,
  PingRequestEvent = 6,
  PingResponseEvent = 7,
};

// Chunk header forms: the full 12-byte header down to the one-byte continuation header.
inline constexpr uint8_t FullHeader = 0;
inline constexpr uint8_t SameStreamHeader = 1;
inline constexpr uint8_t TimestampOnlyHeader = 2;
inline constexpr uint8_t ContinuationHeader = 3;

// The largest message the 24-bit length field can announce, and so the largest useful chunk
// size; a larger or non-positive chunk size ends the connection.
inline constexpr uint32_t MaxMessageSize = 0xFFFFFF;
inline constexpr int32_t DefaultChunkSize = 128;
// A message body grows by at most this much ahead of the bytes that have arrived.
inline constexpr uint32_t BodyGrowthStep = 65536;
// Chunk streams the reader keeps state for at once; a server using more is refused.
inline constexpr size_t MaxChunkStreams = 64;
// The client only sends on chunk streams below this.
inline constexpr uint32_t MaxOutgoingChannel = 63;

// One message being read or sent.
struct RtmpPacket {
  uint8_t headerType = FullHeader;
  uint8_t messageType = 0;
  // The chunk stream id.
  uint32_t channel = 0;
  // The timestamp field of the chunk header as received (extended when the 24-bit field is
  // 0xFFFFFF) or as it is to be sent.
  uint32_t timestamp = 0;
  // The message's time on its chunk stream: absolute for a full header, otherwise the previous
  // message's time plus the timestamp field.
  uint32_t absoluteTimestamp = 0;
  // The message stream id, least significant byte first on the wire.
  uint32_t streamId = 0;
  // The announced length; while a message arrives, `body` holds only the bytes read so far.
  uint32_t bodySize = 0;
  uint32_t bytesRead = 0;
  std::vector<uint8_t> body;

  std::span<const uint8_t> payload() const { return {body.data(), bodySize}; }
  void resetHeader();
  // Prepares an empty, zero-filled body of `size` bytes.
  void alloc(uint32_t size);
  void free();
  // Takes over a complete message: the header is copied and the bodies are exchanged, so the
  // buffers are reused instead of copied.
  void takeMessageFrom(RtmpPacket& source);
};

// Where the chunk reader gets its bytes: fills `into` completely or fails.
class ChunkSource {
 public:
  virtual bool readExact(std::span<uint8_t> into) = 0;

 protected:
  ~ChunkSource() = default;
};

// Reads the chunk stream one chunk at a time and reassembles messages per chunk stream.
class ChunkReader {
 public:
  enum class Result { Incomplete, Complete, Broken };

  // Reads one chunk. On Complete, `message` points at the whole message, which stays valid
  // until the next call. Broken means the bytes ran out or broke a limit.
  Result readChunk(ChunkSource& source, RtmpPacket*& message);
  // The type of the message the last chunk read belongs to, whether or not it is complete.
  uint8_t lastChunkType() const { return lastChunkType_; }
  // False when the size cannot be served (0, negative or above MaxMessageSize).
  bool setChunkSize(int64_t size);
  void reset();

 private:
  struct Channel {
    uint32_t id = 0;
    // Whether the last full, same-stream or timestamp-only header carried an extended
    // timestamp, which continuation chunks then repeat.
    bool extendedTimestamp = false;
    RtmpPacket packet;
  };

  std::optional<uint32_t> readChunkStreamId(ChunkSource& source, uint8_t lowBits);
  static bool readPiece(ChunkSource& source, RtmpPacket& packet, uint32_t size);
  Channel* channelFor(uint32_t id);

  std::array<Channel, MaxChunkStreams> channels_;
  size_t channelsInUse_ = 0;
  int32_t chunkSize_ = DefaultChunkSize;
  uint8_t lastChunkType_ = 0;
};

// Frames outgoing messages. Headers are compressed against the last message sent on the same
// chunk stream, and the client never announces a chunk size of its own, so every piece it sends
// is at most DefaultChunkSize bytes.
class ChunkWriter {
 public:
  // The chunks of `packet`, or nothing when its header type or channel cannot be sent. An
  // invoke is split into pieces of DefaultChunkSize; other messages go in one piece.
  std::optional<std::vector<uint8_t>> frame(RtmpPacket& packet);
  void reset();

 private:
  struct SentHeader {
    uint32_t bodySize = 0;
    uint32_t streamId = 0;
  };
  std::array<SentHeader, MaxOutgoingChannel + 1> lastSent_{};
};

}  // namespace quillix::rtmp
