#pragma once

#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/variant_quality.h"
#include "stream/stream_plan.h"
#include "stream/variant_pick.h"

namespace quillix::stream {

// One variant a master playlist offers.
struct HlsVariant : VariantTraits {
  std::string url;
  std::string audioGroup;
  std::string subtitleGroup;  // its SUBTITLES attribute
};

// What a master playlist chooses: the media playlist of the variant the quality picks and, when the
// audio of that variant is a rendition of its own, the media playlist of that rendition (empty
// otherwise). Every variant offered is kept, in the playlist's order, `chosen` among them.
struct HlsVariantChoice {
  std::string videoUrl;
  std::string audioUrl;
  std::vector<HlsVariant> variants;
  size_t chosen = 0;
  // The SUBTITLES renditions (with a URI) of the chosen variant's group, in the playlist's order,
  // their segments not read yet.
  std::vector<TextTrack> subtitles;
};

// A master playlist gives a choice of media playlists to read next; a media playlist gives a plan.
using HlsReading = std::variant<HlsVariantChoice, StreamPlan, PlanError>;

// Reads an HLS playlist (RFC 8216) fetched from `playlistUrl`. A media playlist becomes a plan with
// one track of the given kind; a master, the variant `quality` picks. A caller that reaches a master
// again through a choice must refuse it, so that a master naming itself cannot make it loop.
HlsReading readHlsPlaylist(std::string_view text, std::string_view playlistUrl, TrackKind kind,
                           VariantQuality quality = {});

}  // namespace quillix::stream
