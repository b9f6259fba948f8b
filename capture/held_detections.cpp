/*
 * Decides which pending detections wait before their offer and which are withdrawn without one. A
 * segment-like row waits SegmentHoldMs, markSeenWholeAndSmall flags rows by key, and
 * withdrawDetectionsNotOffered later sweeps the table, withdrawing flagged rows and segments that
 * a known stream claims.
 */
#include "capture/held_detections.h"

#include <algorithm>
#include <array>

#include "capture/known_streams.h"
#include "capture/paired_tracks.h"
#include "capture/text_util.h"

namespace quillix {
namespace {

bool isSegmentLike(const Detection& row) {
  return row.stream == StreamKind::None && !row.isRtmp() && looksLikeMediaSegment(row.path);
}

bool isClaimedByKnownStream(const Detection& row) {
  return isSegmentLike(row) && isPartOfKnownStream(row.host, row.path);
}

// offerPending drops to 0 before the release, so no later sweep or key lookup still sees the row
// as pending.
void withdraw(int index) {
  DetectionTable[index].offerPending.store(0, std::memory_order_relaxed);
  releaseDetection(index);
}

}  // namespace

bool looksLikeMediaSegment(std::string_view path) {
  static constexpr std::array<std::string_view, 5> segmentTypes = {".ts", ".m4s", ".aac", ".cmfv", ".cmfa"};
  // Query and fragment are cut off before the type is read. "/live/Seg12.TS?x=1" becomes
  // "seg12.ts", with type ".ts" and stem "seg12", so it is a segment; "/intro.ts" has no digit in
  // its stem and is not.
  const std::string pathL = toLowerAscii(path.substr(0, path.find_first_of("?#")));
  const std::string_view name = std::string_view(pathL).substr(pathL.rfind('/') + 1);
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return false;
  const std::string_view type = name.substr(dot);
  const std::string_view stem = name.substr(0, dot);
  return std::find(segmentTypes.begin(), segmentTypes.end(), type) != segmentTypes.end() &&
         std::any_of(stem.begin(), stem.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool awaitsItsPlaylist(const Detection& row, int64_t nowMs) {
  // A row seen at 1000 ms and checked at 3500 ms still waits, since 2500 < 3000; at 4000 ms it no
  // longer does.
  return nowMs - row.seenAtMs < SegmentHoldMs && isSegmentLike(row);
}

void markSeenWholeAndSmall(const std::string& key) {
  for (int index = 0; index < UsableSlots; ++index) {
    Detection& row = DetectionTable[index];
    if (row.offerPending.load(std::memory_order_acquire) == 1 && row.seenKey == key && row.stream == StreamKind::None) {
      row.seenWholeAndSmall = true;
    }
  }
}

void withdrawDetectionsNotOffered(int64_t nowMs) {
  for (int index = 0; index < UsableSlots; ++index) {
    const Detection& row = DetectionTable[index];
    if (row.offerPending.load(std::memory_order_acquire) != 1 || awaitsPartnerTrack(row, nowMs) ||
        awaitsItsPlaylist(row, nowMs)) {
      continue;
    }
    if (row.seenWholeAndSmall || isClaimedByKnownStream(row)) withdraw(index);
  }
}

}  // namespace quillix
