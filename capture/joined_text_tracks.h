#pragma once

#include <string>
#include <vector>

#include "base/subtitle_choice.h"

namespace quillix {

// A page may name a subtitle file (an HTML <track>) after the request of its video was committed:
// the browser companion then joins it to the detection committed under that duplicate key. A
// detection that waits for its offer takes the file at once, so that its offer and its job have
// it. A detection on offer is read by the offer without the lock, and a job's request is its
// worker's, so for those the file is kept aside under the key, for the job to take when it fetches
// its page's subtitles (pageTextTracksOfJob). Files kept aside are held for the
// MaxKeysWithJoinedTextTracks keys joined to most recently, each with at most MaxPageTextTracks
// files; a file that comes after its job fetched its subtitles is not fetched.
inline constexpr size_t MaxKeysWithJoinedTextTracks = 64;

// Joins `tracks` to the detection committed under `seenKey`, each URL once. Returns whether a
// file was joined that had not been joined to the key before. The caller holds detectionLock().
bool joinTextTracksToKey(const std::string& seenKey, const std::vector<PageTextTrack>& tracks);

// A job's page subtitle files: those of its request (`own`), then those joined to its duplicate key
// after its detection was offered. Takes detectionLock().
std::vector<PageTextTrack> pageTextTracksOfJob(std::vector<PageTextTrack> own, const std::string& seenKey);

// Forgets every file kept aside; clearDetections calls it.
void forgetJoinedTextTracks();

}  // namespace quillix
