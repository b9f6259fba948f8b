#include "base/byte_ranges.h"

#include <algorithm>
#include <charconv>

namespace quillix {
namespace {

// A decimal number as text() writes it: digits only, no leading zero, within 64 bits.
std::optional<uint64_t> parseNumber(std::string_view text) {
  if (text.empty() || (text.size() > 1 && text.front() == '0')) return std::nullopt;
  if (!std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// "first-last" with both bytes inclusive; first <= last.
std::optional<ByteRanges::Interval> parseInterval(std::string_view text) {
  const size_t dash = text.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  const std::optional<uint64_t> first = parseNumber(text.substr(0, dash));
  const std::optional<uint64_t> last = parseNumber(text.substr(dash + 1));
  if (!first || !last || *first > *last) return std::nullopt;
  return ByteRanges::Interval{*first, *last};
}

}  // namespace

void ByteRanges::add(uint64_t first, uint64_t end) {
  if (first >= end) return;
  // The first interval that ends at or after `first` is the first one to merge with, if any.
  auto from = std::lower_bound(intervals_.begin(), intervals_.end(), first,
                               [](const Interval& interval, uint64_t at) { return interval.second < at; });
  auto to = from;
  for (; to != intervals_.end() && to->first <= end; ++to) {
    first = std::min(first, to->first);
    end = std::max(end, to->second);
  }
  intervals_.insert(intervals_.erase(from, to), {first, end});
}

std::vector<ByteRanges::Interval> ByteRanges::holes(uint64_t total) const {
  std::vector<Interval> holes;
  uint64_t at = 0;
  for (const auto& [first, end] : intervals_) {
    if (first >= total) break;
    if (first > at) holes.emplace_back(at, first);
    at = end;
  }
  if (at < total) holes.emplace_back(at, total);
  return holes;
}

uint64_t ByteRanges::wholeBytes() const {
  uint64_t bytes = 0;
  for (const auto& [first, end] : intervals_) bytes += end - first;
  return bytes;
}

bool ByteRanges::covers(uint64_t total) const { return holes(total).empty(); }

std::string ByteRanges::text() const {
  std::string text;
  for (const auto& [first, end] : intervals_) {
    if (!text.empty()) text += ',';
    text += std::to_string(first) + '-' + std::to_string(end - 1);
  }
  return text;
}

std::optional<ByteRanges> ByteRanges::parse(std::string_view text, uint64_t total) {
  ByteRanges ranges;
  if (text.empty()) return ranges;
  while (true) {
    const size_t comma = text.find(',');
    const std::optional<Interval> interval = parseInterval(text.substr(0, comma));
    if (!interval || interval->second >= total || ranges.intervals_.size() == MostIntervals) return std::nullopt;
    // Each interval starts beyond the byte that follows the one before, or the two would touch.
    if (!ranges.intervals_.empty() && interval->first <= ranges.intervals_.back().second) return std::nullopt;
    ranges.intervals_.emplace_back(interval->first, interval->second + 1);
    if (comma == std::string_view::npos) return ranges;
    text.remove_prefix(comma + 1);
  }
}

}  // namespace quillix
