#pragma once

#include <cstddef>
#include <string>

namespace quillix::stream {

// Bounds the readers keep against hostile playlists and manifests: past them a reading gives
// PlanError::TooLarge rather than time and memory in proportion to what a server claims.
inline constexpr size_t kMaxPlaylistBytes = size_t{16} << 20;
inline constexpr size_t kMaxLineBytes = size_t{64} << 10;
inline constexpr size_t kMaxSegmentsPerTrack = 100'000;
// Subtitle languages of one plan (HLS renditions of the chosen group, DASH text tracks); those
// beyond are left out, as a page with hundreds of languages offers nothing a person would pick.
inline constexpr size_t kMaxTextTracks = 64;
// All URLs of one plan together. A short relative name resolved against a long base URL would
// otherwise let a 16 MiB text expand to gigabytes of URLs.
inline constexpr size_t kMaxUrlBytesPerPlan = size_t{64} << 20;

// Counts what a reading has produced against the bounds above.
class PlanBudget {
 public:
  // False once the URLs taken so far exceed their budget.
  bool takeUrl(const std::string& url) {
    urlBytes_ += url.size();
    return urlBytes_ <= kMaxUrlBytesPerPlan;
  }

 private:
  size_t urlBytes_ = 0;
};

}  // namespace quillix::stream
