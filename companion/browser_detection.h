#pragma once

#include "companion/browser_message.h"

namespace quillix::companion {

// Responses of a media type that are smaller than this are sounds and icons, not videos.
inline constexpr int64_t MinMediaBytes = 128 * 1024;

// Decides whether a request a page made is offered, and commits it as a detection when it is new.
// It is offered when the capture rules would accept its URL, when it is an HLS or DASH stream, or
// when its response is audio or video of at least MinMediaBytes. The duplicate key is the one
// capture derives, so a video seen by both gives one offer; byte ranges of one file share their
// URL, and the further playlists and the segments of a page that plays a known stream are not
// offered on their own.
// Returns true when a new detection was committed. Takes detectionLock() itself.
bool offerBrowserRequest(const BrowserRequest& request);

}  // namespace quillix::companion
