#include "stream/hls_playlist.h"

namespace quillix::stream {

HlsReading readHlsPlaylist(std::string_view, std::string_view, TrackKind) { return PlanError::Malformed; }

}  // namespace quillix::stream
