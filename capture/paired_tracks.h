#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "capture/detection_table.h"

namespace quillix {

// Players that feed the browser themselves often play a video-only and an audio-only MP4 file
// side by side, each fetched on its own (and often in pieces). Both belong to one video: the one
// page (the same tab as the companion sees it, or the same Referer as capture sees it) of one
// client asks for them within moments of each other. A file of another kind, of another page, of
// another client or from much later is another video; so is a second video file of the same page.
// A Referer is anybody's to send: another host that names the page must not slip its own audio
// into this machine's video, so only requests of the same client are paired.

// How long after a page's video or audio file its partner may still come; an offer waits that long.
inline constexpr int64_t TrackPairingMs = 2000;

// What a file may be for pairing, from its path (".mp4", ".m4v", ".m4a", or a "mime=" parameter
// of the query) or, where the companion knows it, its response's type.
MediaTrack mediaTrackOf(std::string_view target, std::string_view responseType);

// Pairs the candidate in `row` (its track, page and time filled in) with a pending detection of its
// partner, under detectionLock(). An audio file joins a pending video of its page: it is recorded
// there and `key` is remembered as seen, and true tells the caller to commit nothing. A video file
// takes a pending audio file of its page into itself, and that detection is withdrawn; false. The
// detection that stays takes the page's subtitle files of both.
bool pairWithPendingTrack(Detection& row, const std::string& key);

// True while a detection's partner may still come; the offer waits until then.
bool awaitsPartnerTrack(const Detection& row, int64_t nowMs);

}  // namespace quillix
