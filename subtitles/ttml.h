#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "subtitles/cue.h"

namespace quillix::subtitles {

// The cues of a TTML document (every <p> with its time: begin, end and dur, nested times counted
// from their timed ancestor, clock times, offsets in h/m/s/ms/f/t with ttp:frameRate and
// ttp:tickRate), on the document's own timeline; <br/> is a line break, an italic, bold or
// underlined style becomes <i>, <b>, <u>. nullopt when it is no TTML document.
std::optional<std::vector<Cue>> readTtml(std::string_view xml);

}  // namespace quillix::subtitles
