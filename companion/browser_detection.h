#pragma once

#include "companion/browser_message.h"

namespace quillix::companion {

// Responses of a media type that are smaller than this are sounds and icons, not videos.
inline constexpr int64_t MinMediaBytes = 128 * 1024;
// A file seen whole (a 200 answer, or a 206 whose Content-Range covers all of it) that is smaller
// than this is a page's preview or sound, not a video to offer.
inline constexpr int64_t MinWholeFileBytes = 1024 * 1024;

// Hands a request a page made to the classifier that judges captured requests, so that both
// sources meet the same rules and duplicate keys: a video seen by both gives one offer, byte
// ranges of one file share their URL, and the playlists and segments of a known stream belong to
// it. Beyond the capture rules, an HLS or DASH response type marks a stream, and a response of
// audio or video of at least MinMediaBytes is offered, but a file seen whole that is smaller than
// MinWholeFileBytes is not. Only GETs that the server did not refuse
// are judged. Returns true when a new detection was committed. Takes detectionLock() itself.
bool offerBrowserRequest(const BrowserRequest& request);

}  // namespace quillix::companion
