#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "capture/byte_match.h"

namespace quillix {

// One direction of a TCP connection put back in order: segments that come early wait, bounded in
// bytes, for the ones before them; bytes seen before (retransmissions) are delivered once.
class OrderedBytes {
 public:
  using Delivery = std::function<void(Bytes)>;
  explicit OrderedBytes(size_t maxEarlyBytes) : maxEarlyBytes_(maxEarlyBytes) {}

  void start(uint32_t sequence) {
    next_ = sequence;
    started_ = true;
  }
  bool started() const { return started_; }

  // Delivers what the segment adds in order; false when it would have to wait beyond the bound.
  bool add(uint32_t sequence, Bytes payload, const Delivery& deliver);
  size_t memoryBytes() const { return earlyBytes_; }

 private:
  struct Early {
    uint32_t sequence = 0;
    std::vector<uint8_t> bytes;
  };
  void deliverFrom(uint32_t sequence, Bytes payload, const Delivery& deliver);

  size_t maxEarlyBytes_;
  uint32_t next_ = 0;
  bool started_ = false;
  std::vector<Early> early_;
  size_t earlyBytes_ = 0;
};

}  // namespace quillix
