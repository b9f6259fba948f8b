#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "subtitles/cue.h"

namespace quillix::subtitles {

// One language's subtitles, joined from the pieces of a stream in any order.
class TimedText {
 public:
  // Adds `cues`, each moved by `shiftMs`. A cue that ends at or before 0 is dropped, one that
  // starts before 0 starts at 0. Returns false once the bounds (MaxCues, MaxLanguageBytes) are
  // reached; what is beyond them is dropped.
  bool add(const std::vector<Cue>& cues, int64_t shiftMs);

  // The cues in order of their start; a cue that two pieces both carry (same times and text, as
  // segments repeat a cue that spans their border) is kept once.
  std::vector<Cue> cues() const;

  // How many cues are kept.
  size_t size() const { return cues_.size(); }

  // True once something was dropped for the bounds.
  bool cut() const { return cut_; }

 private:
  std::vector<Cue> cues_;  // in the order they were added
  std::set<std::tuple<int64_t, int64_t, std::string>> kept_;
  size_t bytes_ = 0;
  bool cut_ = false;
};

}  // namespace quillix::subtitles
