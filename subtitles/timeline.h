#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "subtitles/webvtt.h"

namespace quillix::subtitles {

// The first presentation time of an MPEG-TS segment in 90 kHz ticks: the lowest PTS of the first
// PES packet of each stream found in its first MiB; nullopt when there is none.
std::optional<int64_t> firstTsPts(std::span<const uint8_t> segment);

// The first time of a fragmented MP4 segment (its first tfdt, in the timescale the init's mdhd
// names) in 90 kHz ticks; nullopt when it has none.
std::optional<int64_t> firstMp4Time(std::span<const uint8_t> init, std::span<const uint8_t> segment);

// What to add to the cue times of one WebVTT segment of an HLS subtitle playlist to place them on
// the finished file's timeline. `map` is the segment's X-TIMESTAMP-MAP (none: cue time 0 is MPEG-TS
// time 0); `domainStartPts` the first presentation time of the picture in the segment's
// discontinuity domain (90 kHz); `domainStartMs` where that domain begins in the finished file (the
// playlist's durations before it). MPEG-TS times wrap at 2^33: the nearest difference is taken.
int64_t hlsCueShiftMs(const std::optional<TimestampMap>& map, int64_t domainStartPts, int64_t domainStartMs);

}  // namespace quillix::subtitles
