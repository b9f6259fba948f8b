#pragma once

#include <cstdint>
#include <optional>
#include <pugixml.hpp>
#include <string>
#include <vector>

#include "stream/stream_plan.h"

namespace quillix::stream {

// Whether a Representation holds subtitles: its AdaptationSet says contentType="text", or its media
// type or codecs name a text form. Such a Representation is never taken as video or audio.
bool isTextRepresentation(pugi::xml_node set, pugi::xml_node rep);

// The Representation a Period offers for one language of subtitles, with what the plan tells of it.
struct TextChoice {
  pugi::xml_node set;
  pugi::xml_node rep;
  uint64_t bandwidth = 0;
  TextTrack track;  // language, name, flags and form; no pieces yet
};

// One Representation for each language (and forced flag) a Period offers subtitles in, in the
// manifest's order: of one form the tracks of earlier Periods already have, when there is one, so
// that a language goes on in the form it began in; among several, the highest bandwidth, the
// first of equals. Representations whose form cannot be read are left out, and so are languages
// beyond the plan's bound.
std::vector<TextChoice> chooseTextRepresentations(pugi::xml_node period, const std::vector<TextTrack>& earlier);

// Whether `track` continues `earlier`: the same language (letter case aside), forced flag and form.
bool continuesText(const TextTrack& earlier, const TextTrack& track);

}  // namespace quillix::stream
