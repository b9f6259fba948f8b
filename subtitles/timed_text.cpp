/*
 * Gathers one language's cues from many pieces, shifting each onto the final timeline and keeping
 * each exact start, end and text triple once. The count and total text size are bounded, and once
 * either bound is hit, every later add stops adding. cues() returns a copy sorted by start, then
 * end.
 */
#include "subtitles/timed_text.h"

#include <algorithm>
#include <limits>

namespace quillix::subtitles {
namespace {

int64_t shifted(int64_t time, int64_t shiftMs) {
  int64_t sum = 0;
  // Overflow needs both operands of the same sign, so the sign of shiftMs picks which end to
  // saturate to.
  if (!__builtin_add_overflow(time, shiftMs, &sum)) return sum;
  return shiftMs > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
}

}  // namespace

bool TimedText::add(const std::vector<Cue>& cues, int64_t shiftMs) {
  for (const Cue& cue : cues) {
    if (cut_) break;
    const int64_t end = shifted(cue.endMs, shiftMs);
    // A cue from 100 to 500 shifted by -300 becomes 0 to 200; shifted by -600, its end of -100
    // drops it.
    const int64_t start = std::max<int64_t>(shifted(cue.startMs, shiftMs), 0);
    if (end <= 0 || end < start) continue;
    auto key = std::make_tuple(start, end, cue.text);
    if (kept_.contains(key)) continue;
    if (cues_.size() >= MaxCues || cue.text.size() > MaxLanguageBytes - bytes_) {
      cut_ = true;
      break;
    }
    kept_.insert(std::move(key));
    cues_.push_back({start, end, cue.text});
    bytes_ += cue.text.size();
  }
  return !cut_;
}

std::vector<Cue> TimedText::cues() const {
  std::vector<Cue> ordered = cues_;
  // A stable sort keeps cues with equal times in the order they were added.
  std::stable_sort(ordered.begin(), ordered.end(), [](const Cue& a, const Cue& b) {
    return a.startMs != b.startMs ? a.startMs < b.startMs : a.endMs < b.endMs;
  });
  return ordered;
}

}  // namespace quillix::subtitles
