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

// The cues as a WebVTT file and as a SubRip file, numbered from 1. Each text is made Cue text again
// first, so nothing a caller put in a cue can split it; cues left without text are not written.
// SubRip keeps <i>, <b> and <u> and writes the characters of "&amp;", "&lt;" and "&gt;", but puts a
// U+2060 WORD JOINER (invisible) after every '<' and '{' and between "--" and '>', so that no
// SubRip reader finds a tag, an override or a timing line that the cue did not have.
std::string writeWebVtt(const std::vector<Cue>& cues);
std::string writeSrt(const std::vector<Cue>& cues);

}  // namespace quillix::subtitles
