#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "capture/detection_table.h"

namespace quillix {

// Some detections wait before their offer, and some are withdrawn without one.
//
// A player of a live stream may fetch a segment or two before the request for the playlist that
// names them arrives. A request that looks like a segment therefore waits SegmentHoldMs before it
// is offered; a stream known by then (from any source: the companion, the key log, a captured
// request, or a probe or job that read the playlist) takes it in, and only a segment that no
// stream claims is offered as a file.
//
// A file the browser saw whole and small is a preview or a sound, not a video to offer; it is
// committed all the same, so that its key is seen and a partner track may still join a video.

inline constexpr int64_t SegmentHoldMs = 3000;

// Whether a path (its query allowed) names a media segment: a ".ts", ".m4s", ".aac", ".cmfv" or
// ".cmfa" file whose name holds a digit, as playlists number their pieces.
bool looksLikeMediaSegment(std::string_view path);

// True while a segment-like detection may still be claimed by a playlist that has not come yet.
bool awaitsItsPlaylist(const Detection& row, int64_t nowMs);

// The pending detection committed under `key` (seen by another source first) was seen whole and
// small by the browser. The caller holds detectionLock().
void markSeenWholeAndSmall(const std::string& key);

// Withdraws every pending detection that waits no longer and is not to be offered: a segment that
// a known stream now claims, a file seen whole and small. The caller holds detectionLock().
void withdrawDetectionsNotOffered(int64_t nowMs);

}  // namespace quillix
