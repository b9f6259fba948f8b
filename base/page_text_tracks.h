#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

#include "base/subtitle_choice.h"

namespace quillix {

// A video takes at most this many of its page's subtitle files, however many the page names and
// however often it names more.
inline constexpr size_t MaxPageTextTracks = 16;

// Adds the tracks of `more` whose URL `tracks` does not hold yet, in their order, until `tracks`
// holds MaxPageTextTracks. A page names its files again each time it tells of a new one, so a file
// told twice stays one track, as the page first described it. Returns whether a track was added.
inline bool addPageTextTracks(std::vector<PageTextTrack>& tracks, const std::vector<PageTextTrack>& more) {
  bool added = false;
  for (const PageTextTrack& track : more) {
    if (tracks.size() >= MaxPageTextTracks) break;
    const bool known = std::any_of(tracks.begin(), tracks.end(),
                                   [&track](const PageTextTrack& kept) { return kept.url == track.url; });
    if (known) continue;
    tracks.push_back(track);
    added = true;
  }
  return added;
}

}  // namespace quillix
