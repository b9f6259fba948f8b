#pragma once

#include <string>
#include <string_view>

namespace quillix::subtitles {

// The ISO 639-2/T code that MP4 and Matroska keep for a BCP 47 tag: "en-GB" gives "eng", "pt"
// "por", "deu" stays "deu"; anything else gives "und".
std::string iso639_2(std::string_view bcp47);

// The language's English name for a person ("en-GB" gives "English"), or the tag itself when the
// table does not know it.
std::string languageName(std::string_view bcp47);

}  // namespace quillix::subtitles
