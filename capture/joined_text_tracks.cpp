/*
 * Joins page text tracks to a duplicate key. A detection still pending under that key takes them
 * directly. Otherwise they are kept aside in a bounded list, most recently joined first, and
 * pageTextTracksOfJob later merges them into a job's own tracks.
 */
#include "capture/joined_text_tracks.h"

#include <algorithm>
#include <list>
#include <mutex>

#include "base/page_text_tracks.h"
#include "capture/detection_table.h"

namespace quillix {
namespace {

struct KeptTracks {
  std::string seenKey;
  std::vector<PageTextTrack> tracks;
};

// Most recently joined first. Never destroyed: detached threads may still join while the
// process exits.
std::list<KeptTracks>& keptAside() {
  static auto* kept = new std::list<KeptTracks>();
  return *kept;
}

Detection* pendingDetectionOf(const std::string& seenKey) {
  for (int row = 0; row < UsableSlots; ++row) {
    Detection& detection = DetectionTable[row];
    if (detection.offerPending.load(std::memory_order_acquire) == 1 && detection.seenKey == seenKey) return &detection;
  }
  return nullptr;
}

std::list<KeptTracks>::iterator keptFor(const std::string& seenKey) {
  std::list<KeptTracks>& kept = keptAside();
  return std::find_if(kept.begin(), kept.end(), [&seenKey](const KeptTracks& k) { return k.seenKey == seenKey; });
}

bool keepAside(const std::string& seenKey, const std::vector<PageTextTrack>& tracks) {
  std::list<KeptTracks>& kept = keptAside();
  const auto found = keptFor(seenKey);
  if (found != kept.end()) {
    // A key joined again moves to the front, so it is the last one to be dropped.
    kept.splice(kept.begin(), kept, found);
  } else {
    // At MaxKeysWithJoinedTextTracks entries, the least recently joined key is dropped to make
    // room.
    if (kept.size() == MaxKeysWithJoinedTextTracks) kept.pop_back();
    kept.push_front(KeptTracks{seenKey, {}});
  }
  return addPageTextTracks(kept.front().tracks, tracks);
}

}  // namespace

bool joinTextTracksToKey(const std::string& seenKey, const std::vector<PageTextTrack>& tracks) {
  if (seenKey.empty() || tracks.empty()) return false;
  // The pending row takes the tracks itself, so nothing is kept aside for a key whose detection
  // has not been offered yet.
  if (Detection* pending = pendingDetectionOf(seenKey)) return addPageTextTracks(pending->pageTextTracks, tracks);
  return keepAside(seenKey, tracks);
}

std::vector<PageTextTrack> pageTextTracksOfJob(std::vector<PageTextTrack> own, const std::string& seenKey) {
  // Takes detectionLock() itself, so a caller must not already hold that non-recursive mutex.
  const std::lock_guard lock(detectionLock());
  const auto found = keptFor(seenKey);
  if (!seenKey.empty() && found != keptAside().end()) addPageTextTracks(own, found->tracks);
  return own;
}

void forgetJoinedTextTracks() { keptAside().clear(); }

}  // namespace quillix
