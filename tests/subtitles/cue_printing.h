#pragma once

#include <ostream>

#include "subtitles/cue.h"

namespace quillix::subtitles {

// Shows a cue in a failed expectation as "[start, end) text".
inline void PrintTo(const Cue& cue, std::ostream* out) {
  *out << "[" << cue.startMs << ", " << cue.endMs << ") \"" << cue.text << "\"";
}

}  // namespace quillix::subtitles
