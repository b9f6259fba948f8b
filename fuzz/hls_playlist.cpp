// Reads arbitrary text as an HLS playlist of every kind of track, and checks the promises a plan
// makes to the fetcher: web URLs only, indices inside their tables, byte ranges that do not wrap,
// and no more segments or subtitle renditions than the bounds.
#include "stream/hls_playlist.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "stream/plan_limits.h"

namespace {

using namespace quillix::stream;

bool isWebUrl(const std::string& url) { return url.starts_with("http://") || url.starts_with("https://"); }

void checkPiece(const Piece& piece, const Track& track) {
  if (!isWebUrl(piece.url)) std::abort();
  if (piece.keyIndex < -1 || piece.keyIndex >= static_cast<int>(track.keys.size())) std::abort();
  if (piece.range && (piece.range->length == 0 || piece.range->offset + piece.range->length < piece.range->offset)) {
    std::abort();
  }
}

void checkPlan(const StreamPlan& plan) {
  if (plan.tracks.size() != 1) std::abort();
  const Track& track = plan.tracks[0];
  if (track.segments.size() > kMaxSegmentsPerTrack) std::abort();
  if (plan.live && plan.reloadSeconds < 1) std::abort();
  for (const auto& init : track.inits) checkPiece(init, track);
  for (const auto& key : track.keys) {
    if (!isWebUrl(key.uri)) std::abort();
  }
  for (const auto& segment : track.segments) {
    checkPiece(segment, track);
    if (segment.initIndex < -1 || segment.initIndex >= static_cast<int>(track.inits.size())) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto reading = readHlsPlaylist(text, "https://media.test/a/b/index.m3u8?token=1", TrackKind::Video);
  if (const auto* plan = std::get_if<StreamPlan>(&reading)) checkPlan(*plan);
  if (const auto* choice = std::get_if<HlsVariantChoice>(&reading)) {
    if (!isWebUrl(choice->videoUrl) || (!choice->audioUrl.empty() && !isWebUrl(choice->audioUrl))) std::abort();
    if (choice->chosen >= choice->variants.size() || choice->variants[choice->chosen].url != choice->videoUrl) {
      std::abort();
    }
    if (choice->subtitles.size() > kMaxTextTracks) std::abort();
    for (const auto& rendition : choice->subtitles) {
      if (!isWebUrl(rendition.playlistUrl) || rendition.read || rendition.language.empty()) std::abort();
    }
  }
  return 0;
}
