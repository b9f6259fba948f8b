#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "subtitles/cue.h"

namespace quillix::subtitles {

// An HLS WebVTT segment's X-TIMESTAMP-MAP: cue time `localMs` is MPEG-TS time `mpegTs` (90 kHz).
struct TimestampMap {
  int64_t mpegTs = 0;
  int64_t localMs = 0;

  bool operator==(const TimestampMap&) const = default;
};

struct WebVttFile {
  std::vector<Cue> cues;  // in the file's order, times as written
  std::optional<TimestampMap> timestampMap;
};

// Reads a WebVTT file; nullopt when it does not begin as one ("WEBVTT", after a byte order mark).
// Cues whose timing line does not parse, or that end before they start, are skipped.
std::optional<WebVttFile> readWebVtt(std::string_view text);

// The cues as a WebVTT file and as a SubRip file, numbered from 1.
std::string writeWebVtt(const std::vector<Cue>& cues);
std::string writeSrt(const std::vector<Cue>& cues);

}  // namespace quillix::subtitles
