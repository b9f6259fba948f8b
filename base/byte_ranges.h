#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillix {

// The parts of a file known to be whole: sorted half-open intervals [first, end) that neither
// overlap nor touch, as a download in ranges fills its file out of order.
class ByteRanges {
 public:
  using Interval = std::pair<uint64_t, uint64_t>;

  // The most intervals a stored text may name; a longer one is refused, and its download starts
  // over from zero.
  static constexpr size_t MostIntervals = 4096;

  // Adds [first, end), merged with the intervals it overlaps or touches; an empty one adds nothing.
  void add(uint64_t first, uint64_t end);
  // The intervals of [0, total) not yet whole, in order.
  std::vector<Interval> holes(uint64_t total) const;
  uint64_t wholeBytes() const;
  // True when every byte of [0, total) is whole.
  bool covers(uint64_t total) const;

  // "0-1048575,2097152-3145727": each interval with its last byte, as a Range header names them;
  // "" when nothing is whole.
  std::string text() const;
  // The ranges `text` names for a file of `total` bytes, in exactly the form text() writes them;
  // nothing for anything else: a malformed interval, intervals out of order, overlapping or
  // touching, a byte at or beyond `total`, or more than MostIntervals of them.
  static std::optional<ByteRanges> parse(std::string_view text, uint64_t total);

  bool operator==(const ByteRanges&) const = default;

 private:
  std::vector<Interval> intervals_;
};

}  // namespace quillix
