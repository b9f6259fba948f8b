#pragma once

#include <string>
#include <string_view>
#include <variant>

#include "stream/stream_plan.h"

namespace quillix::stream {

// What a master playlist chooses: the media playlist of its best variant and, when the audio of
// that variant is a rendition of its own, the media playlist of that rendition (empty otherwise).
struct HlsVariantChoice {
  std::string videoUrl;
  std::string audioUrl;
};

// A master playlist gives a choice of media playlists to read next; a media playlist gives a plan.
using HlsReading = std::variant<HlsVariantChoice, StreamPlan, PlanError>;

// Reads an HLS playlist (RFC 8216) fetched from `playlistUrl`. A media playlist becomes a plan with
// one track of the given kind. A caller that reaches a master again through a choice must refuse
// it, so that a master naming itself cannot make it loop.
HlsReading readHlsPlaylist(std::string_view text, std::string_view playlistUrl, TrackKind kind);

}  // namespace quillix::stream
