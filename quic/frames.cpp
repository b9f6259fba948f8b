#include "quic/frames.h"

#include "base/byte_cursor.h"
#include "base/varint.h"

namespace quillix::quic {
namespace {

constexpr uint64_t MaxStreamOffset = (uint64_t{1} << 62) - 1;
constexpr size_t ResetTokenLength = 16;
constexpr size_t PathDataLength = 8;

// Reads the frames of one payload; each read either advances the cursor or ends the reading.
class FrameReader {
 public:
  FrameReader(Bytes payload, const FrameVisitor& visitor) : cursor_(payload), visitor_(visitor) {}

  FrameReading readAll() {
    while (cursor_.remaining() > 0) {
      const std::optional<uint64_t> type = base::readVarint(cursor_);
      if (!type || !readFrame(*type)) return FrameReading::Malformed;
    }
    return FrameReading::Whole;
  }

 private:
  bool readFrame(uint64_t type) {
    if (type >= 0x08 && type <= 0x0f) return readStream(type);
    switch (type) {
      case 0x00:
        skipPadding();
        return true;
      case 0x01:  // PING
      case 0x1e:  // HANDSHAKE_DONE
        return true;
      case 0x02:
      case 0x03:
        return readAck(type == 0x03);
      case 0x04:
        return readReset();
      case 0x06:
        return readCrypto();
      case 0x07:  // NEW_TOKEN
        return skipSized();
      case 0x10:  // MAX_DATA
      case 0x12:  // MAX_STREAMS (bidirectional)
      case 0x13:  // MAX_STREAMS (unidirectional)
      case 0x14:  // DATA_BLOCKED
      case 0x16:  // STREAMS_BLOCKED (bidirectional)
      case 0x17:  // STREAMS_BLOCKED (unidirectional)
      case 0x19:  // RETIRE_CONNECTION_ID
        return skipVarints(1);
      case 0x05:  // STOP_SENDING
      case 0x11:  // MAX_STREAM_DATA
      case 0x15:  // STREAM_DATA_BLOCKED
        return skipVarints(2);
      case 0x18:
        return skipNewConnectionId();
      case 0x1a:  // PATH_CHALLENGE
      case 0x1b:  // PATH_RESPONSE
        return cursor_.skip(PathDataLength);
      case 0x1c:  // CONNECTION_CLOSE of the transport: error, frame type, reason
        return readClose(2);
      case 0x1d:  // CONNECTION_CLOSE of the application: error, reason
        return readClose(1);
      case 0x30:  // DATAGRAM to the end of the packet
        return cursor_.skip(cursor_.remaining());
      case 0x31:  // DATAGRAM with a length
        return skipSized();
      default:
        return false;
    }
  }

  // Browsers pad packets with hundreds of PADDING bytes: they are stepped over at once.
  void skipPadding() {
    const Bytes rest = cursor_.rest();
    size_t count = 0;
    while (count < rest.size() && rest[count] == 0x00) ++count;
    cursor_.skip(count);
  }

  bool skipVarints(int count) {
    for (int i = 0; i < count; ++i) {
      if (!base::readVarint(cursor_)) return false;
    }
    return true;
  }

  // A length and that many bytes.
  bool skipSized() {
    const std::optional<uint64_t> length = base::readVarint(cursor_);
    return length && cursor_.skip(*length);
  }

  // Largest acknowledged, delay, range count, first range, then a gap and a length per range,
  // and three ECN counts for type 0x03. A range count beyond what the payload holds fails on
  // reading, never after looping on nothing.
  bool readAck(bool withEcn) {
    const std::optional<uint64_t> largest = base::readVarint(cursor_);
    const std::optional<uint64_t> delay = largest ? base::readVarint(cursor_) : std::nullopt;
    const std::optional<uint64_t> rangeCount = delay ? base::readVarint(cursor_) : std::nullopt;
    if (!rangeCount || !skipVarints(1)) return false;
    for (uint64_t range = 0; range < *rangeCount; ++range) {
      if (!skipVarints(2)) return false;
    }
    return !withEcn || skipVarints(3);
  }

  bool readClose(int codes) {
    if (!skipVarints(codes) || !skipSized()) return false;
    if (visitor_.close) visitor_.close();
    return true;
  }

  bool readReset() {
    const std::optional<uint64_t> streamId = base::readVarint(cursor_);
    if (!streamId || !skipVarints(2)) return false;  // error code and final size
    if (visitor_.reset) visitor_.reset(ResetFrame{*streamId});
    return true;
  }

  // Offset and length of CRYPTO and STREAM frames; their end may not pass 2^62 - 1.
  std::optional<Bytes> readData(uint64_t offset, std::optional<uint64_t> length) {
    const uint64_t size = length ? *length : cursor_.remaining();
    if (size > MaxStreamOffset - offset) return std::nullopt;
    return cursor_.readBytes(size);
  }

  bool readCrypto() {
    const std::optional<uint64_t> offset = base::readVarint(cursor_);
    const std::optional<uint64_t> length = offset ? base::readVarint(cursor_) : std::nullopt;
    const std::optional<Bytes> data = length ? readData(*offset, *length) : std::nullopt;
    if (!data) return false;
    if (visitor_.crypto) visitor_.crypto(CryptoFrame{*offset, Bytes(*data)});
    return true;
  }

  // The type's low bits say whether an offset (0x04) and a length (0x02) are sent and whether
  // the frame ends the stream (0x01); without a length the data runs to the end of the packet.
  bool readStream(uint64_t type) {
    const std::optional<uint64_t> streamId = base::readVarint(cursor_);
    if (!streamId) return false;
    std::optional<uint64_t> offset = 0;
    if ((type & 0x04) != 0) offset = base::readVarint(cursor_);
    std::optional<uint64_t> length;
    if (offset && (type & 0x02) != 0) {
      length = base::readVarint(cursor_);
      if (!length) return false;
    }
    const std::optional<Bytes> data = offset ? readData(*offset, length) : std::nullopt;
    if (!data) return false;
    if (visitor_.stream) visitor_.stream(StreamFrame{*streamId, *offset, Bytes(*data), (type & 0x01) != 0});
    return true;
  }

  // Sequence number, retire prior to, a connection ID of 1 to 20 bytes, a reset token.
  bool skipNewConnectionId() {
    if (!skipVarints(2)) return false;
    const std::optional<uint8_t> length = cursor_.readByte();
    return length && *length >= 1 && *length <= 20 && cursor_.skip(*length + ResetTokenLength);
  }

  base::ByteCursor cursor_;
  const FrameVisitor& visitor_;
};

}  // namespace

FrameReading readFrames(Bytes payload, const FrameVisitor& visitor) { return FrameReader(payload, visitor).readAll(); }

}  // namespace quillix::quic
