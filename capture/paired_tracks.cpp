#include "capture/paired_tracks.h"

#include <algorithm>

#include "base/page_text_tracks.h"
#include "capture/detection_table.h"
#include "capture/text_util.h"

namespace quillix {
namespace {

MediaTrack trackOfType(std::string_view typeL) {
  if (typeL == "video/mp4") return MediaTrack::Mp4Video;
  if (typeL == "audio/mp4" || typeL == "audio/x-m4a" || typeL == "audio/m4a") return MediaTrack::Mp4Audio;
  return MediaTrack::Unknown;
}

// "%2f" is how a query spells "/".
std::string withSlashes(std::string_view textL) {
  std::string decoded;
  for (size_t at = 0; at < textL.size(); ++at) {
    const bool escaped = textL.substr(at, 3) == "%2f";
    decoded += escaped ? '/' : textL[at];
    if (escaped) at += 2;
  }
  return decoded;
}

// "mime=audio%2Fmp4" (or "mime=audio/mp4") in the query, as delivery networks name a track.
MediaTrack trackOfQuery(std::string_view queryL) {
  for (const std::string_view prefix : {"?mime=", "&mime="}) {
    const size_t at = queryL.find(prefix);
    if (at != std::string_view::npos)
      return trackOfType(withSlashes(cutBefore(queryL.substr(at + prefix.size()), "&")));
  }
  return MediaTrack::Unknown;
}

MediaTrack trackOfPath(std::string_view pathL) {
  if (pathL.ends_with(".mp4") || pathL.ends_with(".m4v")) return MediaTrack::Mp4Video;
  return pathL.ends_with(".m4a") ? MediaTrack::Mp4Audio : MediaTrack::Unknown;
}

std::string pageReferer(const Detection& row) {
  const auto found = std::find_if(row.pageHeaders.begin(), row.pageHeaders.end(),
                                  [](const HeaderField& header) { return toLowerAscii(header.name) == "referer"; });
  return found == row.pageHeaders.end() ? std::string() : found->value;
}

bool mayPair(const Detection& row) {
  return row.track != MediaTrack::Unknown && row.stream == StreamKind::None && !row.isRtmp() &&
         (row.tabId >= 0 || !pageReferer(row).empty());
}

// The companion knows the tab of both; capture knows only the page each request names.
bool samePage(const Detection& a, const Detection& b) {
  if (a.tabId >= 0 && b.tabId >= 0) return a.tabId == b.tabId;
  const std::string referer = pageReferer(a);
  return !referer.empty() && referer == pageReferer(b);
}

bool arePartners(const Detection& candidate, const Detection& pending) {
  const Detection& video = candidate.track == MediaTrack::Mp4Video ? candidate : pending;
  return pending.track != candidate.track && mayPair(pending) && video.audioPath.empty() &&
         candidate.seenAtMs - pending.seenAtMs <= TrackPairingMs && candidate.client.sameClientAs(pending.client) &&
         samePage(candidate, pending);
}

}  // namespace

MediaTrack mediaTrackOf(std::string_view target, std::string_view responseType) {
  const std::string typeL = toLowerAscii(cutBefore(responseType, ";"));
  if (!typeL.empty() && typeL != "application/octet-stream") return trackOfType(typeL);
  const std::string targetL = toLowerAscii(target);
  const size_t question = targetL.find('?');
  if (question != std::string::npos) {
    if (const MediaTrack track = trackOfQuery(std::string_view(targetL).substr(question));
        track != MediaTrack::Unknown) {
      return track;
    }
  }
  return trackOfPath(cutBefore(targetL, "?"));
}

bool pairWithPendingTrack(Detection& row, const std::string& key) {
  if (!mayPair(row)) return false;
  for (int index = 0; index < UsableSlots; ++index) {
    Detection& pending = DetectionTable[index];
    if (&pending == &row || pending.offerPending.load(std::memory_order_acquire) != 1) continue;
    if (!arePartners(row, pending)) continue;
    // The page's subtitle files belong to the one video both files make.
    if (row.track == MediaTrack::Mp4Audio) {
      pending.audioHost = row.host;
      pending.audioPath = row.path;
      addPageTextTracks(pending.pageTextTracks, row.pageTextTracks);
      rememberSeenKey(key);
      return true;
    }
    row.audioHost = pending.host;
    row.audioPath = pending.path;
    addPageTextTracks(row.pageTextTracks, pending.pageTextTracks);
    pending.offerPending.store(0, std::memory_order_relaxed);
    releaseDetection(index);
    return false;
  }
  return false;
}

bool awaitsPartnerTrack(const Detection& row, int64_t nowMs) {
  return mayPair(row) && row.audioPath.empty() && nowMs - row.seenAtMs < TrackPairingMs;
}

}  // namespace quillix
