// Reads arbitrary text as a DASH manifest, static and live, and checks the promises a plan makes
// to the fetcher: web URLs only, indices inside their tables, byte ranges that do not wrap, and no
// more segments or text tracks than the bounds.
#include "stream/dash_manifest.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "stream/plan_limits.h"

namespace {

using namespace quillix::stream;

bool isWebUrl(const std::string& url) { return url.starts_with("http://") || url.starts_with("https://"); }

void checkPiece(const Piece& piece) {
  if (!isWebUrl(piece.url) || piece.keyIndex != -1) std::abort();
  if (piece.range && (piece.range->length == 0 || piece.range->offset + piece.range->length < piece.range->offset)) {
    std::abort();
  }
}

template <typename AnyTrack>
void checkPieces(const AnyTrack& track) {
  if (track.segments.size() > kMaxSegmentsPerTrack) std::abort();
  for (const auto& init : track.inits) checkPiece(init);
  for (const auto& segment : track.segments) {
    checkPiece(segment);
    if (segment.initIndex < -1 || segment.initIndex >= static_cast<int>(track.inits.size())) std::abort();
  }
}

void checkPlan(const StreamPlan& plan) {
  if (plan.tracks.empty() || plan.tracks.size() > 3) std::abort();
  if (plan.live && plan.reloadSeconds < 1) std::abort();
  for (const auto& track : plan.tracks) checkPieces(track);
  if (plan.texts.size() > kMaxTextTracks) std::abort();
  for (const auto& text : plan.texts) {
    if (!text.read || text.language.empty() || !text.keys.empty()) std::abort();
    checkPieces(text);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view xml(reinterpret_cast<const char*>(data), size);
  // 2024-01-01T00:00:00Z, so that live manifests of the seeds have segments available.
  constexpr int64_t kNow = 1704067200;
  const auto reading = readDashManifest(xml, "https://media.test/dash/manifest.mpd", kNow);
  if (const auto* plan = std::get_if<StreamPlan>(&reading)) checkPlan(*plan);
  return 0;
}
