#pragma once

#include <vector>

#include "companion/browser_message.h"
#include "companion/tab_videos.h"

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
// are judged. Returns true when a new detection was committed, which is then noted among its
// tab's videos (tabVideoRecord). Takes detectionLock() itself.
bool offerBrowserRequest(const BrowserRequest& request);

// Joins subtitle files a page named later to the video of its tab whose request was `note.url`
// (one the companion brought, which became a detection): its tab's record keeps them with its
// request, and the detection or its job takes them (capture/joined_text_tracks). A file the job no
// longer fetches is dropped. Returns whether a file was joined that the video did not have. Takes
// detectionLock().
bool joinTextTracks(const TextTracksNote& note);

// A tab's video as the popup lists it.
struct ListedVideo {
  TabVideo video;
  VideoFate fate;
};

// The videos the companion brought from the tab, oldest first, each with its fate: waiting while
// a detection of its key waits for its offer or is on offer, else the state of the job that has
// its key, else preview for one withdrawn as a preview, else dismissed. Takes detectionLock().
std::vector<ListedVideo> listTabVideos(int64_t tabId);

// Judges the request of one of the tab's videos again after forgetting its duplicate key (and, for
// a stream, its name among the known streams), so that it is offered once more; a preview is
// offered this time. Every other key stays seen. A video that is waiting already is not offered
// twice. Returns true when a new detection was committed. Takes detectionLock().
bool offerTabVideoAgain(int64_t tabId, int64_t videoId);

}  // namespace quillix::companion
