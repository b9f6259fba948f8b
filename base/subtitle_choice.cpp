#include "base/subtitle_choice.h"

#include <algorithm>

namespace quillix {
namespace {

constexpr std::string_view NoneText = "none";
constexpr std::string_view AllText = "all";

char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
bool isAsciiLetter(char c) { return lowerAscii(c) >= 'a' && lowerAscii(c) <= 'z'; }
bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }

// A language tag as a choice keeps it: letters and digits in subtags joined by '-', none empty,
// in lower case. Nothing for anything else.
std::optional<std::string> chosenLanguage(std::string_view tag) {
  if (tag.empty() || tag.size() > MostLanguageTagBytes || tag.front() == '-' || tag.back() == '-' ||
      tag.find("--") != std::string_view::npos) {
    return std::nullopt;
  }
  std::string language;
  for (const char c : tag) {
    if (!isAsciiLetter(c) && !isAsciiDigit(c) && c != '-') return std::nullopt;
    language += lowerAscii(c);
  }
  if (language == NoneText || language == AllText) return std::nullopt;
  return language;
}

// Whether a track's tag falls under a chosen one, as language ranges are matched: the same tag,
// or the chosen one followed by more subtags ("en" takes "en-GB", never "eng"). Streams that
// write "en_GB" mean "en-GB".
bool fallsUnder(std::string_view track, std::string_view chosen) {
  if (track.size() < chosen.size()) return false;
  for (size_t i = 0; i < chosen.size(); ++i) {
    if (lowerAscii(track[i]) != chosen[i]) return false;
  }
  return track.size() == chosen.size() || track[chosen.size()] == '-' || track[chosen.size()] == '_';
}

bool hasControlCharacter(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
  });
}

// "http://" or "https://", letter case aside, followed by something.
bool startsWithWebScheme(std::string_view url) {
  for (const std::string_view scheme : {"http://", "https://"}) {
    if (url.size() > scheme.size() && std::equal(scheme.begin(), scheme.end(), url.begin(),
                                                 [](char expected, char c) { return lowerAscii(c) == expected; })) {
      return url[scheme.size()] != '/';
    }
  }
  return false;
}

}  // namespace

bool isAcceptablePageTextTrack(const PageTextTrack& track) {
  return track.url.size() <= MostPageTrackUrlBytes && startsWithWebScheme(track.url) &&
         track.url.find(' ') == std::string::npos && !hasControlCharacter(track.url) &&
         track.language.size() <= MostPageTrackLanguageBytes && !hasControlCharacter(track.language) &&
         track.label.size() <= MostPageTrackLabelBytes && !hasControlCharacter(track.label);
}

std::string SubtitleChoice::text() const {
  if (all) return std::string(AllText);
  if (languages.empty()) return std::string(NoneText);
  std::string joined;
  for (const std::string& language : languages) joined += (joined.empty() ? "" : ",") + language;
  return joined;
}

bool SubtitleChoice::wants(std::string_view language) const {
  return all || std::any_of(languages.begin(), languages.end(),
                            [language](const std::string& chosen) { return fallsUnder(language, chosen); });
}

std::optional<SubtitleChoice> parseSubtitleChoice(std::string_view text) {
  if (text == NoneText) return SubtitleChoice{};
  if (text == AllText) return SubtitleChoice{true, {}};
  SubtitleChoice choice;
  for (size_t start = 0; start <= text.size();) {
    const size_t comma = std::min(text.find(',', start), text.size());
    const std::optional<std::string> language = chosenLanguage(text.substr(start, comma - start));
    if (!language) return std::nullopt;
    if (std::find(choice.languages.begin(), choice.languages.end(), *language) == choice.languages.end()) {
      if (choice.languages.size() == MostChosenLanguages) return std::nullopt;
      choice.languages.push_back(*language);
    }
    start = comma + 1;
  }
  return choice;
}

SubtitleChoice localeSubtitles(std::string_view localeName) {
  // "language[_territory][.codeset][@modifier]": the language is what comes before all three.
  const std::string_view language = localeName.substr(0, localeName.find_first_of("_.@"));
  if (language.size() < 2 || language.size() > 3 || !std::all_of(language.begin(), language.end(), isAsciiLetter)) {
    return {};
  }
  std::string lower;
  for (const char c : language) lower += lowerAscii(c);
  return {false, {lower}};
}

SubtitleChoice preselectedSubtitles(const std::vector<std::string>& offeredLanguages, std::string_view localeName) {
  const SubtitleChoice locale = localeSubtitles(localeName);
  const bool offered = std::any_of(offeredLanguages.begin(), offeredLanguages.end(),
                                   [&locale](const std::string& language) { return locale.wants(language); });
  return offered ? locale : SubtitleChoice{};
}

}  // namespace quillix
