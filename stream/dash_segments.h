#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <pugixml.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "stream/plan_limits.h"
#include "stream/stream_plan.h"

namespace quillix::stream {

// What the segments of one Representation depend on beyond its addressing elements.
struct DashRepresentation {
  // The Representation, its AdaptationSet and its Period: an addressing element is looked up in
  // that order, and a SegmentTemplate's attributes are inherited along it.
  std::array<pugi::xml_node, 3> levels;
  std::string baseUrl;
  std::string id;
  uint64_t bandwidth = 0;
  double periodStart = 0;                  // where the Period starts on the stream's timeline
  double periodSeconds = 0;                // the Period's duration; 0 when unknown
  std::optional<double> availableSeconds;  // dynamic: how far into the Period segments exist now
  std::optional<double> timeShiftSeconds;  // dynamic: how far back they stay available
};

// Appends the init segment and media segments of a Representation to a track's `inits` and
// `segments`. The first segment is marked as a discontinuity when the track already has segments
// from an earlier Period. Each segment's media time 0 is placed at the Period's start less the
// presentation time offset.
std::optional<PlanError> appendDashSegments(const DashRepresentation& representation, std::vector<Piece>& inits,
                                            std::vector<Segment>& segments, PlanBudget& budget);

// Expands a SegmentTemplate pattern ($RepresentationID$, $Number$, $Time$, $Bandwidth$, $$, with
// %0Nd widths). Nothing when the pattern names something else or is not closed.
struct TemplateValues {
  std::string_view id;
  uint64_t bandwidth = 0;
  uint64_t number = 0;
  uint64_t time = 0;
};
std::optional<std::string> expandTemplate(std::string_view pattern, const TemplateValues& values);

}  // namespace quillix::stream
