#include "quic/stream_assembler.h"

#include <algorithm>

namespace quillix::quic {
namespace {

constexpr uint64_t MaxStreamOffset = (uint64_t{1} << 62) - 1;
// What a held piece costs beside its bytes: the map's node and the vector's own fields. Counting
// it keeps a peer that sends one-byte frames beyond a gap within the same bound.
constexpr size_t PieceOverhead = 64;

struct Range {
  uint64_t begin = 0;
  uint64_t end = 0;
};

}  // namespace

size_t StreamAssembler::memoryBytes() const { return heldBytes_ + held_.size() * PieceOverhead; }

Assembly StreamAssembler::add(uint64_t offset, Bytes data, bool fin, const InOrder& inOrder) {
  if (overflow_ || offset > MaxStreamOffset || data.size() > MaxStreamOffset - offset) {
    overflow_ = true;
    return Assembly::Overflow;
  }
  const uint64_t end = offset + data.size();
  if (!acceptsEnd(end, fin)) {
    overflow_ = true;
    return Assembly::Overflow;
  }
  if (end > next_) {
    const uint64_t begin = std::max(offset, next_);
    const Bytes fresh = data.subspan(static_cast<size_t>(begin - offset));
    if (begin == next_) {
      handOn(fresh, inOrder);
    } else if (!hold(begin, fresh)) {
      overflow_ = true;
      return Assembly::Overflow;
    }
  }
  return end_ && next_ == *end_ ? Assembly::Finished : Assembly::Going;
}

// A FIN fixes the stream's end: it must agree with an earlier FIN and with every byte seen so
// far, and no later frame may reach beyond it.
bool StreamAssembler::acceptsEnd(uint64_t end, bool fin) {
  if (!fin) return !end_ || end <= *end_;
  if (end_) return *end_ == end;
  const uint64_t seen = held_.empty() ? next_ : std::max(next_, held_.rbegin()->first + held_.rbegin()->second.size());
  if (end < seen) return false;
  end_ = end;
  return true;
}

void StreamAssembler::handOn(Bytes fresh, const InOrder& inOrder) {
  if (!fresh.empty()) inOrder(fresh);
  next_ += fresh.size();
  // Held pieces never overlap, so each one either lies wholly behind the new end or reaches past it.
  while (!held_.empty() && held_.begin()->first <= next_) {
    auto piece = held_.begin();
    const uint64_t pieceEnd = piece->first + piece->second.size();
    if (pieceEnd > next_) {
      const Bytes rest = Bytes(piece->second).subspan(static_cast<size_t>(next_ - piece->first));
      inOrder(rest);
      next_ = pieceEnd;
    }
    heldBytes_ -= piece->second.size();
    held_.erase(piece);
  }
}

// Keeps the parts of [begin, begin + size) that no held piece has yet, joining a piece that ends
// where one of them begins to it.
bool StreamAssembler::hold(uint64_t begin, Bytes fresh) {
  const uint64_t end = begin + fresh.size();
  std::vector<Range> missing;
  uint64_t cursor = begin;
  auto after = held_.upper_bound(begin);
  if (after != held_.begin()) {
    const auto before = std::prev(after);
    cursor = std::max(cursor, before->first + before->second.size());
  }
  for (; cursor < end; ++after) {
    const uint64_t gapEnd = after == held_.end() ? end : std::min(end, after->first);
    if (gapEnd > cursor) missing.push_back({cursor, gapEnd});
    if (after == held_.end()) break;
    cursor = std::max(cursor, after->first + after->second.size());
  }
  size_t addedBytes = 0;
  for (const Range& range : missing) addedBytes += static_cast<size_t>(range.end - range.begin);
  if (memoryBytes() + addedBytes + missing.size() * PieceOverhead > maxHeldBytes_) return false;
  for (const Range& range : missing) {
    const Bytes part =
        fresh.subspan(static_cast<size_t>(range.begin - begin), static_cast<size_t>(range.end - range.begin));
    auto previous = held_.lower_bound(range.begin);
    if (previous != held_.begin() && std::prev(previous)->first + std::prev(previous)->second.size() == range.begin) {
      std::vector<uint8_t>& joined = std::prev(previous)->second;
      joined.insert(joined.end(), part.begin(), part.end());
    } else {
      held_.emplace(range.begin, std::vector<uint8_t>(part.begin(), part.end()));
    }
    heldBytes_ += part.size();
  }
  return true;
}

}  // namespace quillix::quic
