#pragma once

#include <cstdint>
#include <string_view>
#include <variant>

#include "base/variant_quality.h"
#include "stream/stream_plan.h"

namespace quillix::stream {

// Reads a DASH manifest (MPD) fetched from `manifestUrl` into a plan with the video `quality` picks
// and the best audio of every Period, in order, and one text track for each language of subtitles,
// its pieces read. For a dynamic manifest whose segments are numbered by duration, `nowUnixSeconds`
// tells which segments are available now.
std::variant<StreamPlan, PlanError> readDashManifest(std::string_view xml, std::string_view manifestUrl,
                                                     int64_t nowUnixSeconds, VariantQuality quality = {});

}  // namespace quillix::stream
