#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "subtitles/cue.h"

namespace quillix::subtitles {

// The cues of a fragmented MP4 text segment played after `init` (its moov: timescale and sample
// entry "wvtt" or "stpp"); `init` may be empty when `segment` holds its own moov (a whole file).
// "wvtt" samples give their cues (vttc with payl, sttg; vtte is no cue) for the sample's time;
// "stpp" samples are TTML documents whose times lie on the track's timeline. Times are on the
// track's media timeline, in milliseconds. Only fragments (moof and their data) carry samples read
// here: a moov's own sample tables are not. nullopt when the boxes do not make such a track.
std::optional<std::vector<Cue>> readMp4TextSegment(std::span<const uint8_t> init, std::span<const uint8_t> segment);

}  // namespace quillix::subtitles
