#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillix {

// Which of a stream's subtitle languages a job keeps: none, all, or those listed. Its text form is
// what the job store keeps and `quillix-cli fetch --subtitles` takes: "none", "all", or language
// tags joined by commas ("en,pt-BR").
struct SubtitleChoice {
  bool all = false;
  std::vector<std::string> languages;  // lower case; empty and not `all`: none

  bool operator==(const SubtitleChoice&) const = default;

  bool none() const { return !all && languages.empty(); }
  // "none", "all" or the languages joined by commas.
  std::string text() const;
  // Whether a track of `language` (as its stream names it) is kept: a chosen "en" takes "en" and
  // "en-GB" alike, letter case aside.
  bool wants(std::string_view language) const;
};

// The bounds of a choice's text form.
inline constexpr size_t MostChosenLanguages = 32;
inline constexpr size_t MostLanguageTagBytes = 16;

// The choice of a text form; nullopt for anything else (an empty language or subtag, a character
// outside letters, digits and '-', "none" or "all" beside a language, more than 32 languages or
// 16 characters in one). Languages are kept in lower case, each once.
std::optional<SubtitleChoice> parseSubtitleChoice(std::string_view text);

// The language of the person's locale as a choice (`localeName` such as "de_AT.UTF-8" gives
// "de"); none for "C", "POSIX" and names that start with no language of two or three letters.
SubtitleChoice localeSubtitles(std::string_view localeName);

// The choice an offer starts from: the language of the person's locale (`localeName` such as
// "de_AT.UTF-8"; "C" and "POSIX" name none) when a track of it is offered, else none.
SubtitleChoice preselectedSubtitles(const std::vector<std::string>& offeredLanguages, std::string_view localeName);

// The most subtitle files one job joins: a stream's languages and its page's tracks.
inline constexpr size_t MostSubtitleFiles = 128;

// One language of subtitles joined into a file of its own, waiting to be put beside and inside the
// finished file.
struct SubtitleFile {
  std::string path;      // a WebVTT file the program wrote in the video folder
  std::string language;  // as the stream named it ("und" when it did not)
  std::string name;      // the stream's own name for it; may be empty
  bool forced = false;
  bool isDefault = false;

  bool operator==(const SubtitleFile&) const = default;
};

// A subtitle file a page names for its video (an HTML <track>), as the browser companion saw it in
// the video's tab: fetched with the video and kept as one more language.
struct PageTextTrack {
  std::string url;       // absolute http or https
  std::string language;  // its srclang; "und" when the page gave none
  std::string label;     // may be empty
  bool isDefault = false;

  bool operator==(const PageTextTrack&) const = default;
};

// The bounds of a video's page text tracks, wherever they are read from (a browser's message, the
// job store).
inline constexpr size_t MostPageTextTracks = 16;
inline constexpr size_t MostPageTrackUrlBytes = 8 * 1024;
inline constexpr size_t MostPageTrackLanguageBytes = 64;
inline constexpr size_t MostPageTrackLabelBytes = 256;

// Whether a page text track may be fetched and shown: an absolute http or https URL that names a
// host, within its bound, without blanks or control characters; a language and a label within
// theirs, without control characters.
bool isAcceptablePageTextTrack(const PageTextTrack& track);

}  // namespace quillix
