#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace quillix::subtitles {

// One cue: shown from `startMs` to `endMs` (milliseconds on the timeline of whoever holds it). Its
// text is WebVTT cue text: lines joined by '\n', '&', '<' and '>' escaped, and no markup but
// balanced <i>, <b> and <u>; readers keep only that of what a source marks up, so the text stays
// text whatever the source held.
struct Cue {
  int64_t startMs = 0;
  int64_t endMs = 0;
  std::string text;

  bool operator==(const Cue&) const = default;
};

// Subtitle text is untrusted. A file or segment is read only up to MaxDocumentBytes; a cue's text
// is cut (on a UTF-8 boundary) at MaxCueBytes; one language keeps at most MaxCues cues and
// MaxLanguageBytes of text together, the rest dropped.
inline constexpr size_t MaxDocumentBytes = size_t{16} << 20;
inline constexpr size_t MaxCueBytes = 4096;
inline constexpr size_t MaxCues = 100'000;
inline constexpr size_t MaxLanguageBytes = size_t{8} << 20;

}  // namespace quillix::subtitles
