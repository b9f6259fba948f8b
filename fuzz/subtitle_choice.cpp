// A subtitle choice read back from the job store or typed after --subtitles, and a page's text
// track read back from the store: whatever the text, a choice that is read writes back as text
// that reads as the same choice, keeps its bounds and takes no track its languages do not name.
#include "base/subtitle_choice.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t split = input.find('\n');
  const std::string_view text = input.substr(0, split);
  const std::string_view rest = split == std::string_view::npos ? std::string_view() : input.substr(split + 1);
  if (const std::optional<quillix::SubtitleChoice> choice = quillix::parseSubtitleChoice(text)) {
    if (quillix::parseSubtitleChoice(choice->text()) != choice) std::abort();
    if (choice->languages.size() > quillix::MostChosenLanguages) std::abort();
    for (const std::string& language : choice->languages) {
      if (language.empty() || language.size() > quillix::MostLanguageTagBytes) std::abort();
    }
    if (choice->none() && choice->wants(rest)) std::abort();
  }
  quillix::localeSubtitles(rest);
  const quillix::PageTextTrack track{std::string(rest), std::string(text), std::string(text), false};
  if (quillix::isAcceptablePageTextTrack(track) &&
      (track.url.size() > quillix::MostPageTrackUrlBytes || track.url.find_first_of(" \r\n") != std::string::npos)) {
    std::abort();
  }
  return 0;
}
