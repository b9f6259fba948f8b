#include "capture/tcp_flow.h"

#include <algorithm>
#include <bit>

#include "capture/detection_table.h"
#include "platform/sys/time_service.h"

namespace quillix {
namespace {

constexpr int32_t NoSlot = -1;
constexpr int64_t IdleSweepPeriodMs = 1000;

// A request is worth keeping when it has begun but is not whole yet, and all of it may still fit.
bool worthFollowing(const ClientRequest& request, Bytes payload, size_t capacity) {
  if (request.kind == ClientRequest::Kind::None || payload.size() >= capacity || requestLength(request, payload)) {
    return false;
  }
  return request.kind != ClientRequest::Kind::RtmpCommand || request.rtmpWireLength <= capacity;
}

}  // namespace

TcpFlows::TcpFlows(int linkType, FrameSink sink, FlowLimits limits)
    : linkType_(linkType),
      sink_(sink),
      limits_(limits),
      slots_(limits.maxFlows),
      // At most half full, so that every probe sequence reaches an empty position.
      index_(std::bit_ceil(std::max<size_t>(limits.maxFlows, 1) * 2), NoSlot),
      indexMask_(index_.size() - 1) {}

void TcpFlows::handleFrame(Bytes frame) {
  const TransportPacket packet = readTransportPacket(linkType_, frame);
  if (const auto* datagram = std::get_if<UdpDatagram>(&packet)) quic_.handleDatagram(*datagram);
  const auto* segment = std::get_if<TcpSegment>(&packet);
  if (segment) tls_.handleSegment(*segment);
  const net::IpAddress source = sourceAddress(packet);
  if (!segment || (pendingCount_ == 0 && requestStartingWith(segment->payload).kind == ClientRequest::Kind::None)) {
    sink_(frame, source);
    return;
  }
  followSegment(frame, *segment, source);
}

void TcpFlows::followSegment(Bytes frame, const TcpSegment& segment, const net::IpAddress& source) {
  const uint64_t hash = flowHash(segment.flow);
  int slot = pendingCount_ == 0 ? NoSlot : findSlot(segment.flow, hash);
  ClientRequest request;
  if (slot == NoSlot) {
    request = requestStartingWith(segment.payload);
    if (!worthFollowing(request, segment.payload, limits_.bytesPerFlow) || segment.finish || segment.reset) {
      sink_(frame, source);
      return;
    }
  }
  const int64_t nowMs = sys::tickMs();
  if (slot != NoSlot && (segment.synchronize || nowMs - slots_[slot].lastActiveMs > limits_.idleMs)) {
    forget(slot);  // a new connection on the same ports, or a request given up on
    followSegment(frame, segment, source);
    return;
  }
  const uint64_t committedBefore = detectionsCommittedByThisThread();
  sink_(frame, source);
  const bool frameCommitted = detectionsCommittedByThisThread() != committedBefore;
  if (slot == NoSlot) {
    if (!frameCommitted) openRequest(segment, request, nowMs);
  } else if (frameCommitted || segment.reset) {
    forget(slot);  // the frame completed a detection by itself: the whole request must not add one
  } else {
    slots_[slot].lastActiveMs = nowMs;
    addSegment(slot, frame, segment);
  }
}

void TcpFlows::openRequest(const TcpSegment& segment, const ClientRequest& request, int64_t nowMs) {
  const int slot = freeSlot(nowMs);
  if (slot == NoSlot) return;
  PendingRequest& pending = slots_[slot];
  pending.inUse = true;
  pending.key = segment.flow;
  pending.hash = flowHash(segment.flow);
  pending.request = request;
  pending.firstSequence = segment.sequence;
  pending.lastActiveMs = nowMs;
  pending.lastUse = ++useCounter_;
  pending.receivedCount = 0;
  pending.searchedUpTo = 0;
  if (pending.buffer.empty()) pending.buffer.resize(HeaderRoom + limits_.bytesPerFlow);
  index_[indexPosition(pending.key, pending.hash)] = slot;
  ++pendingCount_;
  storeBytes(pending, 0, segment.payload);
}

void TcpFlows::addSegment(int slot, Bytes frame, const TcpSegment& segment) {
  PendingRequest& pending = slots_[slot];
  pending.lastUse = ++useCounter_;
  // Sequence numbers wrap: the distance from the request's first byte is taken modulo 2^32, and
  // a segment that starts before that byte (a retransmission) counts from there.
  const uint32_t distance = segment.sequence - pending.firstSequence;
  Bytes bytes = segment.payload;
  size_t offset = distance;
  if (static_cast<int32_t>(distance) < 0) {
    const size_t before = 0u - distance;
    bytes = before < bytes.size() ? bytes.subspan(before) : Bytes();
    offset = 0;
  }
  if (!bytes.empty() && offset < limits_.bytesPerFlow) {
    storeBytes(pending, offset, bytes.first(std::min(bytes.size(), limits_.bytesPerFlow - offset)));
  }
  const size_t contiguous = contiguousLength(pending);
  const Bytes held = Bytes(pending.buffer).subspan(HeaderRoom, contiguous);
  if (requestLength(pending.request, held, pending.searchedUpTo)) {
    handOverWholeRequest(pending, frame, segment.payloadOffset, contiguous);
    forget(slot);
    return;
  }
  pending.searchedUpTo = contiguous > 3 ? contiguous - 3 : 0;
  if (contiguous == limits_.bytesPerFlow || segment.finish) forget(slot);
}

// Copies the bytes in and records their range, merged with the ranges already there. A segment
// that would need more ranges than there are is dropped; the request may then never complete and
// is forgotten when idle.
bool TcpFlows::storeBytes(PendingRequest& pending, size_t offset, Bytes bytes) {
  if (bytes.empty()) return true;
  Received incoming{static_cast<uint32_t>(offset), static_cast<uint32_t>(offset + bytes.size())};
  std::array<Received, MaxReceivedRanges> merged{};
  size_t count = 0;
  bool placed = false;
  const auto append = [&](Received range) {
    if (count == merged.size()) return false;
    merged[count++] = range;
    return true;
  };
  for (size_t i = 0; i < pending.receivedCount; ++i) {
    const Received range = pending.received[i];
    if (range.end < incoming.begin) {
      if (!append(range)) return false;
    } else if (incoming.end < range.begin) {
      if (!placed && !append(incoming)) return false;
      placed = true;
      if (!append(range)) return false;
    } else {
      incoming = {std::min(incoming.begin, range.begin), std::max(incoming.end, range.end)};
    }
  }
  if (!placed && !append(incoming)) return false;
  std::ranges::copy(bytes, pending.buffer.begin() + static_cast<std::ptrdiff_t>(HeaderRoom + offset));
  pending.received = merged;
  pending.receivedCount = count;
  return true;
}

size_t TcpFlows::contiguousLength(const PendingRequest& pending) const {
  if (pending.receivedCount == 0 || pending.received[0].begin != 0) return 0;
  return pending.received[0].end;
}

// The scanner reads a frame from its first byte, so the whole request goes to it behind the
// headers of the frame that completed it, just as if it had come in that one frame.
void TcpFlows::handOverWholeRequest(PendingRequest& pending, Bytes frame, size_t payloadOffset, size_t length) {
  const size_t headerLength = std::min(payloadOffset, HeaderRoom);
  const size_t start = HeaderRoom - headerLength;
  std::ranges::copy(frame.first(headerLength), pending.buffer.begin() + static_cast<std::ptrdiff_t>(start));
  sink_(Bytes(pending.buffer).subspan(start, headerLength + length), sourceAddress(pending.key));
}

size_t TcpFlows::indexPosition(const FlowKey& key, uint64_t hash) const {
  for (size_t position = hash & indexMask_;; position = (position + 1) & indexMask_) {
    const int32_t slot = index_[position];
    if (slot == NoSlot || (slots_[slot].hash == hash && slots_[slot].key == key)) return position;
  }
}

int TcpFlows::findSlot(const FlowKey& key, uint64_t hash) const { return index_[indexPosition(key, hash)]; }

// A free slot, made by forgetting idle requests (once a second) or else the least recently used.
int TcpFlows::freeSlot(int64_t nowMs) {
  if (nowMs - lastIdleSweepMs_ >= IdleSweepPeriodMs) {
    forgetIdle(nowMs);
    lastIdleSweepMs_ = nowMs;
  }
  int oldest = NoSlot;
  for (int slot = 0; slot < static_cast<int>(slots_.size()); ++slot) {
    if (!slots_[slot].inUse) return slot;
    if (oldest == NoSlot || slots_[slot].lastUse < slots_[oldest].lastUse) oldest = slot;
  }
  if (oldest != NoSlot) forget(oldest);
  return oldest;
}

void TcpFlows::forgetIdle(int64_t nowMs) {
  for (int slot = 0; slot < static_cast<int>(slots_.size()); ++slot) {
    if (slots_[slot].inUse && nowMs - slots_[slot].lastActiveMs > limits_.idleMs) forget(slot);
  }
}

// Removes the slot from the index by shifting back the entries of its probe run that would
// otherwise no longer be found.
void TcpFlows::forget(int slot) {
  PendingRequest& pending = slots_[slot];
  size_t hole = indexPosition(pending.key, pending.hash);
  for (size_t next = (hole + 1) & indexMask_; index_[next] != NoSlot; next = (next + 1) & indexMask_) {
    const size_t home = slots_[index_[next]].hash & indexMask_;
    const bool staysReachable = hole <= next ? (hole < home && home <= next) : (hole < home || home <= next);
    if (!staysReachable) {
      index_[hole] = index_[next];
      hole = next;
    }
  }
  index_[hole] = NoSlot;
  pending.inUse = false;
  --pendingCount_;
}

size_t TcpFlows::memoryBytes() const {
  size_t bytes = sizeof(*this) + slots_.capacity() * sizeof(PendingRequest) + index_.capacity() * sizeof(int32_t);
  for (const PendingRequest& pending : slots_) bytes += pending.buffer.capacity();
  return bytes;
}

size_t TcpFlows::memoryBound() const {
  return sizeof(*this) + limits_.maxFlows * (sizeof(PendingRequest) + HeaderRoom + limits_.bytesPerFlow) +
         index_.size() * sizeof(int32_t);
}

}  // namespace quillix
