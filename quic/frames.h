#pragma once

#include <cstdint>
#include <functional>

#include "base/bytes.h"

namespace quillix::quic {

struct CryptoFrame {
  uint64_t offset = 0;
  Bytes data;
};

struct StreamFrame {
  uint64_t streamId = 0;
  uint64_t offset = 0;
  Bytes data;
  bool fin = false;
};

struct ResetFrame {
  uint64_t streamId = 0;
};

struct FrameVisitor {
  std::function<void(const CryptoFrame&)> crypto = {};
  std::function<void(const StreamFrame&)> stream = {};
  std::function<void(const ResetFrame&)> reset = {};  // RESET_STREAM: the stream's bytes end here
  std::function<void()> close = {};                   // CONNECTION_CLOSE: the sender ends the connection
};

enum class FrameReading : uint8_t { Whole, Malformed };

// Reads every frame of an opened packet's payload in order, handing CRYPTO, STREAM,
// RESET_STREAM and CONNECTION_CLOSE frames to the visitor (an empty function is skipped) and stepping over every other
// frame type of RFC 9000 and the DATAGRAM frames of RFC 9221. A frame that does not fit, an
// offset plus length beyond 2^62 or a type that is not known ends the reading as Malformed; the
// frames before it have been handed on.
FrameReading readFrames(Bytes payload, const FrameVisitor& visitor);

}  // namespace quillix::quic
