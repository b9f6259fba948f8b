/*
 * Reassembles incoming RTMP chunks into whole messages, one RtmpPacket per chunk stream, and
 * splits outgoing messages into chunks. ChunkReader::readChunk takes one chunk per call from a
 * ChunkSource: it reads the basic header, finds or claims the channel's slot, fills in the header
 * fields that this header type carries, and appends at most one chunk size of body. It returns
 * Complete only when the announced length has arrived. ChunkWriter::frame compresses each header
 * against the last one sent on the same channel, so messages must be framed in the order they go
 * out.
 */
#include "rtmp/rtmp_packet.h"

#include <algorithm>

#include "base/byte_cursor.h"

namespace quillix::rtmp {

using base::ByteCursor;

namespace {

constexpr uint32_t ExtendedTimestampMarker = 0xFFFFFF;
// Message header bytes after the basic header, by header type.
constexpr std::array<size_t, 4> MessageHeaderSizes = {11, 7, 3, 0};

// Big-endian; bits above 24 are dropped, so 0x012345 gives 01 23 45.
void appendInt24(std::vector<uint8_t>& out, uint32_t value) {
  out.push_back(static_cast<uint8_t>(value >> 16));
  out.push_back(static_cast<uint8_t>(value >> 8));
  out.push_back(static_cast<uint8_t>(value));
}

// Least significant byte first, as the message stream id goes on the wire: 1 gives 01 00 00 00.
void appendLittleEndian32(std::vector<uint8_t>& out, uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<uint8_t>(value >> shift));
}

// The top byte is widened to uint32_t before its 24-bit shift so that it cannot overflow a signed
// int. The caller must supply at least 4 bytes.
uint32_t littleEndian32(std::span<const uint8_t> bytes) {
  return bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) | (uint32_t{bytes[3]} << 24);
}

}  // namespace

void RtmpPacket::resetHeader() {
  headerType = FullHeader;
  messageType = 0;
  channel = 0;
  timestamp = 0;
  absoluteTimestamp = 0;
  streamId = 0;
  bodySize = 0;
}

void RtmpPacket::alloc(uint32_t size) {
  body.assign(size, 0);
  bodySize = size;
  bytesRead = 0;
}

void RtmpPacket::free() {
  body.clear();
  resetHeader();
  bytesRead = 0;
}

// bytesRead equal to bodySize marks the copy as complete. The source keeps its header and gets
// this packet's old body, which the reader clears when its next message starts.
void RtmpPacket::takeMessageFrom(RtmpPacket& source) {
  headerType = source.headerType;
  messageType = source.messageType;
  channel = source.channel;
  timestamp = source.timestamp;
  absoluteTimestamp = source.absoluteTimestamp;
  streamId = source.streamId;
  bodySize = source.bodySize;
  bytesRead = source.bodySize;
  body.swap(source.body);
}

ChunkReader::Result ChunkReader::readChunk(ChunkSource& source, RtmpPacket*& message) {
  message = nullptr;
  uint8_t basic = 0;
  if (!source.readExact({&basic, 1})) return Result::Broken;
  // The top two bits give header types 0 to 3, so the index into MessageHeaderSizes is always in
  // range.
  const uint8_t headerType = basic >> 6;
  const auto id = readChunkStreamId(source, basic & 0x3F);
  if (!id) return Result::Broken;
  Channel* channel = channelFor(*id);
  if (channel == nullptr) return Result::Broken;
  RtmpPacket& packet = channel->packet;

  std::array<uint8_t, 11> header{};
  const size_t headerSize = MessageHeaderSizes[headerType];
  if (!source.readExact({header.data(), headerSize})) return Result::Broken;
  ByteCursor fields({header.data(), headerSize});
  // Types 0 and 1 always start a message. A type 2 or 3 header starts one only after the previous
  // message completed, and then reuses its length and type.
  bool startsMessage = packet.bytesRead == 0;
  if (headerSize >= 3) packet.timestamp = *fields.readInt24();
  if (headerSize >= 6) {
    packet.bodySize = *fields.readInt24();
    packet.bytesRead = 0;
    startsMessage = true;
  }
  if (headerSize >= 7) packet.messageType = *fields.readByte();
  if (headerSize == 11) packet.streamId = littleEndian32(*fields.readBytes(4));

  // A 24-bit field of 0xFFFFFF announces a 32-bit timestamp after the header; continuation
  // chunks repeat it while the last header on the stream had one.
  if (headerSize >= 3) channel->extendedTimestamp = packet.timestamp == ExtendedTimestampMarker;
  if (channel->extendedTimestamp) {
    std::array<uint8_t, 4> extended{};
    if (!source.readExact(extended)) return Result::Broken;
    // A continuation chunk reads the repeated extended timestamp but keeps the timestamp it had.
    if (headerSize >= 3) packet.timestamp = *ByteCursor(extended).readInt32();
  }
  packet.headerType = headerType;
  packet.channel = *id;
  // This is set even for an incomplete message, so the client can see media from its first chunk.
  lastChunkType_ = packet.messageType;

  if (startsMessage) {
    // For example, a previous time of 1000 and a type 1 header with field 40 give 1040.
    packet.absoluteTimestamp =
        headerType == FullHeader ? packet.timestamp : packet.absoluteTimestamp + packet.timestamp;
    // The body grows with the chunks that arrive: a length announced but never sent costs nothing.
    packet.body.clear();
    packet.bytesRead = 0;
  }
  // With a body of 300 bytes and a chunk size of 128, the pieces are 128, 128 and 44: two
  // Incomplete results, then Complete. A zero-length body completes at once.
  const uint32_t pieceSize = std::min(packet.bodySize - packet.bytesRead, static_cast<uint32_t>(chunkSize_));
  if (!readPiece(source, packet, pieceSize)) return Result::Broken;
  if (packet.bytesRead < packet.bodySize) return Result::Incomplete;
  // The next chunk on this stream starts a new message, even with a one-byte header.
  packet.bytesRead = 0;
  message = &packet;
  return Result::Complete;
}

// A large chunk is taken in steps, so the body never holds much room for bytes that have not
// come yet.
bool ChunkReader::readPiece(ChunkSource& source, RtmpPacket& packet, uint32_t size) {
  // A 200000-byte piece is read in steps of 65536, 65536, 65536 and 3392.
  while (size > 0) {
    const uint32_t step = std::min(size, BodyGrowthStep);
    packet.body.resize(packet.bytesRead + step);
    if (!source.readExact({packet.body.data() + packet.bytesRead, step})) return false;
    packet.bytesRead += step;
    size -= step;
  }
  return true;
}

// Ids 2 to 63 sit in the first byte; 0 and 1 announce one or two more bytes for ids from 64.
std::optional<uint32_t> ChunkReader::readChunkStreamId(ChunkSource& source, uint8_t lowBits) {
  // With lowBits 0 and a byte of 10 the id is 74; with lowBits 1 and bytes 10 and 1 it is
  // 64+10+256=330, because the second byte is the high one.
  if (lowBits > 1) return lowBits;
  std::array<uint8_t, 2> extra{};
  const size_t extraSize = lowBits == 0 ? 1 : 2;
  if (!source.readExact({extra.data(), extraSize})) return std::nullopt;
  return 64 + extra[0] + (extraSize == 2 ? extra[1] * 256u : 0u);
}

// Slots are claimed in order of first use and freed only by reset, so the 65th distinct id yields
// null and the chunk is Broken.
ChunkReader::Channel* ChunkReader::channelFor(uint32_t id) {
  const auto inUse = std::span(channels_).first(channelsInUse_);
  const auto found = std::find_if(inUse.begin(), inUse.end(), [id](const Channel& c) { return c.id == id; });
  if (found != inUse.end()) return &*found;
  if (channelsInUse_ == channels_.size()) return nullptr;
  Channel& fresh = channels_[channelsInUse_++];
  fresh.id = id;
  fresh.extendedTimestamp = false;
  fresh.packet.free();
  fresh.packet.channel = id;
  return &fresh;
}

// The caller casts to int32_t first, so a wire value of 2^31 or more arrives negative and is
// refused.
bool ChunkReader::setChunkSize(int64_t size) {
  if (size <= 0 || size > static_cast<int64_t>(MaxMessageSize)) return false;
  chunkSize_ = static_cast<int32_t>(size);
  return true;
}

// Channels keep their place in memory, so a message handed out stays valid while a handler
// closes the connection.
void ChunkReader::reset() {
  for (Channel& channel : channels_) {
    channel.id = 0;
    channel.extendedTimestamp = false;
    channel.packet.free();
  }
  channelsInUse_ = 0;
  chunkSize_ = DefaultChunkSize;
  lastChunkType_ = 0;
}

std::optional<std::vector<uint8_t>> ChunkWriter::frame(RtmpPacket& packet) {
  if (packet.channel > MaxOutgoingChannel || packet.bodySize > packet.body.size()) return std::nullopt;
  SentHeader& last = lastSent_[packet.channel];
  // A type 1 header becomes type 2 when the length matches the last message on this channel, and
  // then type 3 when the stream id matches too. The change is written back into `packet`.
  if (packet.headerType != FullHeader) {
    if (last.bodySize == packet.bodySize && packet.headerType == SameStreamHeader) {
      packet.headerType = TimestampOnlyHeader;
    }
    if (last.streamId == packet.streamId && packet.headerType == TimestampOnlyHeader) {
      packet.headerType = ContinuationHeader;
    }
  }
  if (packet.headerType > ContinuationHeader) return std::nullopt;

  std::vector<uint8_t> out;
  out.reserve(12 + packet.bodySize + packet.bodySize / DefaultChunkSize + 1);
  const auto basicHeader = static_cast<uint8_t>(packet.channel | (packet.headerType << 6));
  out.push_back(basicHeader);
  const size_t headerSize = MessageHeaderSizes[packet.headerType];
  // Only 24 bits are written; no extended timestamp is ever sent.
  if (headerSize >= 3) appendInt24(out, packet.timestamp & 0xFFFFFF);
  if (headerSize >= 7) {
    appendInt24(out, packet.bodySize);
    out.push_back(packet.messageType);
  }
  if (headerSize == 11) appendLittleEndian32(out, packet.streamId);

  // A 300-byte invoke goes as 128, 128 and 44 bytes, each piece after the first preceded by the
  // one-byte header 0xC0 | channel.
  const uint32_t pieceSize = packet.messageType == InvokeMessage ? DefaultChunkSize : packet.bodySize;
  const auto body = packet.payload();
  for (uint32_t sent = 0; sent < packet.bodySize;) {
    if (sent > 0) out.push_back(static_cast<uint8_t>(packet.channel | 0xC0));
    const uint32_t piece = std::min(pieceSize, packet.bodySize - sent);
    out.insert(out.end(), body.begin() + sent, body.begin() + sent + piece);
    sent += piece;
  }
  last = {packet.bodySize, packet.streamId};
  return out;
}

// After a reset, headers compare against zero lengths and ids.
void ChunkWriter::reset() { lastSent_ = {}; }

}  // namespace quillix::rtmp
