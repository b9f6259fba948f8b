#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <vector>

#include "base/bytes.h"

namespace quillix::quic {

enum class Assembly : uint8_t { Going, Finished, Overflow };

// Puts the frames of one stream (or one level's CRYPTO bytes) back in order: bytes at the next
// offset are handed on at once, with whatever held bytes they join; bytes beyond a gap are held,
// at most `maxHeldBytes` of them with the bookkeeping of each held piece (memoryBytes); bytes
// already handed on (retransmissions) are dropped.
class StreamAssembler {
 public:
  using InOrder = std::function<void(Bytes)>;
  explicit StreamAssembler(size_t maxHeldBytes) : maxHeldBytes_(maxHeldBytes) {}

  // Finished once every byte up to a FIN has been handed on; Overflow (for good) when the held
  // bytes would pass their bound or a frame contradicts the stream's known end.
  Assembly add(uint64_t offset, Bytes data, bool fin, const InOrder& inOrder);

  uint64_t handedOn() const { return next_; }
  size_t heldBytes() const { return heldBytes_; }
  size_t memoryBytes() const;

 private:
  bool acceptsEnd(uint64_t end, bool fin);
  void handOn(Bytes fresh, const InOrder& inOrder);
  bool hold(uint64_t begin, Bytes fresh);

  size_t maxHeldBytes_;
  uint64_t next_ = 0;
  std::map<uint64_t, std::vector<uint8_t>> held_;  // by offset, none overlapping
  size_t heldBytes_ = 0;
  std::optional<uint64_t> end_;
  bool overflow_ = false;
};

}  // namespace quillix::quic
