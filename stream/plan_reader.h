#pragma once

#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "base/variant_quality.h"
#include "stream/segment_fetcher.h"
#include "stream/stream_plan.h"

namespace quillix::stream {

enum class Protocol { Hls, Dash };

// A playlist or manifest that could not be fetched after its retries.
struct FetchFailed {};

using PlanReading = std::variant<StreamPlan, PlanError, FetchFailed>;

// Reads the plan of a stream through the fetcher, so that playlists go out with the page's own
// headers. An HLS master is read once: its choice of media playlists (video, and audio when it is
// apart, of the variant `quality` picks, and the subtitle renditions of its group) is kept, and
// every later read fetches only those, as a live reload must. A subtitle playlist that cannot be
// fetched or read leaves its language unread; the plan of the picture is given all the same.
class PlanReader {
 public:
  // Which subtitle languages to read the segments of (StreamPlan::texts lists every one offered,
  // read or not); none by default.
  using TextWanted = std::function<bool(const TextTrack&)>;

  PlanReader(SegmentFetcher& fetcher, Protocol protocol, std::string url, VariantQuality quality = {},
             TextWanted textWanted = {});

  PlanReading read(const std::function<bool()>& stopped);

  // The playlists known so far: the one the page asked for and the media playlists it chose,
  // subtitle playlists too, read or not.
  std::vector<std::string> playlistUrls() const;

 private:
  PlanReading readHls(const std::function<bool()>& stopped);
  PlanReading readMedia(const std::string& url, TrackKind kind, const std::function<bool()>& stopped);
  std::vector<TextTrack> readTexts(const std::function<bool()>& stopped);
  void readText(TextTrack& text, const std::function<bool()>& stopped);

  SegmentFetcher& fetcher_;
  Protocol protocol_;
  std::string url_;
  VariantQuality quality_;
  TextWanted textWanted_;
  std::string videoUrl_;
  std::string audioUrl_;
  std::vector<VariantTraits> variants_;
  size_t chosenVariant_ = 0;
  std::vector<TextTrack> texts_;  // the chosen group's subtitle renditions, not read
};

}  // namespace quillix::stream
