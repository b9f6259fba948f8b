#include "capture/ordered_bytes.h"

#include <algorithm>

namespace quillix {

bool OrderedBytes::add(uint32_t sequence, Bytes payload, const Delivery& deliver) {
  // Sequence numbers wrap: distances are taken modulo 2^32.
  if (static_cast<int32_t>(sequence - next_) > 0) {
    if (earlyBytes_ + payload.size() > maxEarlyBytes_) return false;
    early_.push_back({sequence, {payload.begin(), payload.end()}});
    earlyBytes_ += payload.size();
    return true;
  }
  deliverFrom(sequence, payload, deliver);
  for (bool delivered = true; delivered;) {
    delivered = false;
    for (auto early = early_.begin(); early != early_.end(); ++early) {
      if (static_cast<int32_t>(early->sequence - next_) > 0) continue;
      const Early reached = std::move(*early);
      early_.erase(early);
      earlyBytes_ -= reached.bytes.size();
      deliverFrom(reached.sequence, reached.bytes, deliver);
      delivered = true;
      break;
    }
  }
  return true;
}

// Delivers the part of a segment that starts at or before the next expected byte and lies past it.
void OrderedBytes::deliverFrom(uint32_t sequence, Bytes payload, const Delivery& deliver) {
  const size_t seenBefore = next_ - sequence;
  if (seenBefore >= payload.size()) return;
  payload = payload.subspan(seenBefore);
  next_ += static_cast<uint32_t>(payload.size());
  deliver(payload);
}

}  // namespace quillix
