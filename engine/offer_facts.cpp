/*
 * Builds what an offer shows the person. A request copied from a detection is reduced by
 * describeRequest to OfferFacts: kind, host, shown name, size, audio host, page subtitle tracks
 * and where it was heard from. offerLine joins those facts into one escaped line split by middle
 * dots. qualityChoices and subtitleChoices turn variants and subtitle languages into the entries a
 * person can pick. preselectedSubtitleEntry chooses the one the locale asks for, and
 * messagesLocale reads that locale from the environment.
 */
#include "engine/offer_facts.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "base/ascii_text.h"
#include "base/unicode_text.h"
#include "base/url_names.h"
#include "capture/detection_table.h"
#include "subtitles/languages.h"

namespace quillix {
namespace {

constexpr std::string_view Separator = " \u00B7 ";
// Frames whose headers could not be read still name a request, but not its sender.
constexpr const char* UnknownHost = "an unknown host";

std::string_view kindText(OfferKind kind) {
  switch (kind) {
    case OfferKind::Rtmp:
      return "RTMP";
    case OfferKind::Hls:
      return "HLS";
    case OfferKind::Dash:
      return "DASH";
    case OfferKind::File:
      // File breaks out of the switch to the final return, so any value the cases do not name also
      // gives "file".
      break;
  }
  return "file";
}

OfferKind kindOf(const OfferedRequest& request) {
  if (request.isRtmp()) return OfferKind::Rtmp;
  if (request.stream == StreamKind::Hls) return OfferKind::Hls;
  if (request.stream == StreamKind::Dash) return OfferKind::Dash;
  return OfferKind::File;
}

// "http://media.test:8080" gives "media.test:8080".
std::string withoutScheme(const std::string& url) {
  const size_t scheme = url.find("://");
  return scheme == std::string::npos ? url : url.substr(scheme + 3);
}

// The last segment of a request target, without its query.
std::string lastSegment(std::string_view target) {
  // "media/clip.mp4?x=1" gives "clip.mp4" and "a/b/" gives "b". A lone "/" is kept by the loop and
  // so gives an empty name.
  target = target.substr(0, target.find_first_of("?#"));
  while (target.size() > 1 && target.ends_with('/')) target.remove_suffix(1);
  const size_t slash = target.rfind('/');
  return std::string(slash == std::string_view::npos ? target : target.substr(slash + 1));
}

// The first bytes of a name, never cut inside a character: the line is elided anyway, and a page can
// send a name of nearly a megabyte, which the window would measure on every drawing.
constexpr size_t MaxShownNameBytes = 1024;
std::string shownPart(std::string name, size_t most = MaxShownNameBytes) {
  if (name.size() <= most) return name;
  size_t end = most;
  while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) --end;
  name.resize(end);
  return name;
}

std::string rtmpHostOf(const OfferedRequest& request) {
  // An empty rtmpHost falls back to rtmpServiceHost. A port is appended only when it is neither 0
  // nor DefaultRtmpPort.
  std::string host = request.rtmpHost.empty() ? request.rtmpServiceHost : request.rtmpHost;
  if (request.rtmpPort != 0 && request.rtmpPort != DefaultRtmpPort) host += ":" + std::to_string(request.rtmpPort);
  return host;
}

std::string sizeText(int64_t bytes) {
  constexpr std::array<const char*, 3> Units = {"KB", "MB", "GB"};
  if (bytes < 1024) return std::to_string(bytes) + " bytes";
  double value = static_cast<double>(bytes) / 1024;
  size_t unit = 0;
  // 1,572,864 bytes gives "1.5 MB". Units stop at GB, so 2^41 bytes shows as "2048.0 GB".
  while (value >= 1024 && unit + 1 < Units.size()) {
    value /= 1024;
    ++unit;
  }
  std::array<char, 32> text{};
  std::snprintf(text.data(), text.size(), "%.1f %s", value, Units[unit]);
  return text.data();
}

// "0:07", "12:05", "1:02:03".
std::string durationText(double seconds) {
  // Negative seconds count as 0, and the rest round to the nearest second: 3723.4 gives "1:02:03"
  // and 59.6 gives "1:00".
  const auto whole = static_cast<int64_t>(std::llround(std::max(seconds, 0.0)));
  std::array<char, 32> text{};
  if (whole >= 3600) {
    std::snprintf(text.data(), text.size(), "%lld:%02lld:%02lld", static_cast<long long>(whole / 3600),
                  static_cast<long long>(whole / 60 % 60), static_cast<long long>(whole % 60));
  } else {
    std::snprintf(text.data(), text.size(), "%lld:%02lld", static_cast<long long>(whole / 60),
                  static_cast<long long>(whole % 60));
  }
  return text.data();
}

std::pair<uint32_t, uint32_t> pictureOf(const OfferFacts& facts) {
  // The chosen variant's size wins when it has a height. Otherwise the facts' own size is used,
  // and a height of 0 there makes offerLine show no size.
  if (facts.chosenVariant < facts.variants.size()) {
    const stream::VariantTraits& variant = facts.variants[facts.chosenVariant];
    if (variant.height != 0) return {variant.width, variant.height};
  }
  return {facts.width, facts.height};
}

// The most bytes of a stream's own name for a language that an entry shows.
constexpr size_t MostShownSubtitleNameBytes = 60;

// A language tag as one entry of the choice keeps it ("en_GB" written as "en-gb"); nothing when
// no choice can name it.
std::optional<SubtitleChoice> choiceOfLanguage(std::string language) {
  std::replace(language.begin(), language.end(), '_', '-');
  std::optional<SubtitleChoice> choice = parseSubtitleChoice(language);
  if (!choice || choice->languages.size() != 1) return std::nullopt;  // "none", "all" or a list
  return choice;
}

bool containsLetters(std::string_view text, std::string_view part) {
  for (size_t at = 0; at + part.size() <= text.size(); ++at) {
    if (equalsIgnoringCase(text.substr(at, part.size()), part)) return true;
  }
  return false;
}

// "English", "English (SDH)" when the stream's name says more and names the language itself,
// "English - Commentary" when it says more without naming it.
std::string subtitleEntryText(const OfferedSubtitles& offered, bool onlyForced) {
  // The tag "und" becomes "Unknown language". The stream's own name, cut to 60 bytes, is left out
  // when it equals the language's name or tag, ignoring case.
  const std::string language =
      equalsIgnoringCase(offered.language, "und") ? "Unknown language" : subtitles::languageName(offered.language);
  const std::string own = escapedText(shownPart(offered.name, MostShownSubtitleNameBytes));
  std::string text = escapedText(language);
  if (!own.empty() && !equalsIgnoringCase(own, language) && !equalsIgnoringCase(own, offered.language)) {
    text = containsLetters(own, language) ? own : text + " - " + own;
  }
  return onlyForced ? text + " (forced)" : text;
}

}  // namespace

OfferedRequest copyRequest(const Detection& detection) {
  OfferedRequest request;
  static_cast<HttpRequestFields&>(request) = detection;
  static_cast<RtmpRequestFields&>(request) = detection;
  request.client = detection.client;
  request.announcedBytes = detection.announcedBytes;
  return request;
}

OfferFacts describeRequest(const OfferedRequest& request) {
  OfferFacts facts;
  facts.kind = kindOf(request);
  if (facts.kind == OfferKind::Rtmp) {
    facts.host = rtmpHostOf(request);
    facts.fileName = request.rtmpPlayPath;
  } else {
    facts.host = withoutScheme(request.host);
    facts.fileName = readableUrlName(shownPart(lastSegment(request.path)));
    if (facts.kind == OfferKind::File && request.announcedBytes >= 0) facts.sizeBytes = request.announcedBytes;
    if (!request.audioPath.empty() && withoutScheme(request.audioHost) != facts.host) {
      facts.audioHost = withoutScheme(request.audioHost);
    }
    for (const PageTextTrack& track : request.pageTextTracks) {
      // The count is of accepted tracks only, so refused tracks do not use up the
      // MostPageTextTracks places.
      if (facts.subtitles.size() == MostPageTextTracks) break;
      if (isAcceptablePageTextTrack(track)) facts.subtitles.push_back({track.language, track.label, false});
    }
  }
  // A request from this machine names no sender. One from elsewhere with an empty address shows
  // UnknownHost.
  if (!request.client.thisMachine)
    facts.heardFrom = request.client.address.empty() ? UnknownHost : request.client.address;
  return facts;
}

std::string offerLine(const OfferFacts& facts) {
  std::vector<std::string> parts = {escapedText(facts.host)};
  if (!facts.audioHost.empty()) parts.front() += " + " + escapedText(facts.audioHost);
  if (!facts.fileName.empty()) parts.push_back(escapedText(facts.fileName));
  parts.emplace_back(kindText(facts.kind));
  if (facts.sizeBytes) parts.push_back(sizeText(*facts.sizeBytes));
  // "live", duration and picture size are shown only for streams and RTMP, and "live" replaces a
  // known duration.
  if (facts.kind != OfferKind::File) {
    if (facts.live) {
      parts.emplace_back("live");
    } else if (facts.seconds) {
      parts.push_back(durationText(*facts.seconds));
    }
    if (const auto [width, height] = pictureOf(facts); height != 0) {
      parts.push_back(std::to_string(width) + "x" + std::to_string(height));
    }
  }
  if (!facts.heardFrom.empty()) parts.push_back("heard from " + escapedText(facts.heardFrom));
  std::string line;
  // For example "media.test · clip.mp4 · file · 1.5 MB".
  for (const std::string& part : parts) line += (line.empty() ? "" : std::string(Separator)) + part;
  return line;
}

std::vector<QualityChoice> qualityChoices(const OfferFacts& facts) {
  // With variants of heights 1080, 720, 720 and 0, the entries are "1080p" and "720p". Each entry
  // maps to the variant pickVariant gives for that height. The one matching pickVariant's own
  // default gets an empty VariantQuality, so picking it equals picking nothing. Fewer than two
  // distinct non-zero heights give no choice.
  if (facts.variants.size() < 2) return {};
  const size_t best = stream::pickVariant(facts.variants, {});
  std::vector<uint32_t> heights;
  for (const stream::VariantTraits& variant : facts.variants) {
    if (variant.height != 0) heights.push_back(variant.height);
  }
  std::sort(heights.rbegin(), heights.rend());
  heights.erase(std::unique(heights.begin(), heights.end()), heights.end());
  if (heights.size() < 2) return {};
  std::vector<QualityChoice> choices;
  for (const uint32_t height : heights) {
    const VariantQuality byHeight{VariantQuality::Pick::Height, static_cast<int>(height)};
    const size_t variant = stream::pickVariant(facts.variants, byHeight);
    choices.push_back({std::to_string(height) + "p", variant == best ? VariantQuality{} : byHeight, variant});
  }
  return choices;
}

std::vector<SubtitleEntry> subtitleChoices(const OfferFacts& facts) {
  if (facts.subtitles.empty()) return {};
  // Entries are "None", then one per distinct language in the order first seen, then "All".
  // firstOfLanguage and onlyForced run parallel to choices from index 1, hence the minus one
  // below. A language shows "(forced)" only while every track of it is forced.
  std::vector<SubtitleEntry> choices = {{"None", {}}};
  std::vector<const OfferedSubtitles*> firstOfLanguage;
  std::vector<bool> onlyForced;
  for (const OfferedSubtitles& offered : facts.subtitles) {
    const std::optional<SubtitleChoice> choice = choiceOfLanguage(offered.language);
    if (!choice) continue;
    const auto same = [&choice](const SubtitleEntry& entry) { return entry.choice == *choice; };
    const auto known = std::find_if(choices.begin() + 1, choices.end(), same);
    if (known != choices.end()) {
      const auto index = static_cast<size_t>(known - choices.begin() - 1);
      onlyForced[index] = onlyForced[index] && offered.forced;
      continue;
    }
    choices.push_back({{}, *choice});
    firstOfLanguage.push_back(&offered);
    onlyForced.push_back(offered.forced);
  }
  for (size_t i = 0; i < firstOfLanguage.size(); ++i) {
    choices[i + 1].text = subtitleEntryText(*firstOfLanguage[i], onlyForced[i]);
  }
  choices.push_back({"All", {true, {}}});
  return choices;
}

size_t preselectedSubtitleEntry(const std::vector<SubtitleEntry>& choices, std::string_view localeName) {
  // Only single-language entries are offered to preselectedSubtitles. The result is the first
  // entry it wants, or 0 ("None") when it wants none or no entry matches.
  std::vector<std::string> offered;
  for (const SubtitleEntry& entry : choices) {
    if (entry.choice.languages.size() == 1) offered.push_back(entry.choice.languages.front());
  }
  const SubtitleChoice preselected = preselectedSubtitles(offered, localeName);
  if (preselected.none()) return 0;
  const auto first = std::find_if(choices.begin(), choices.end(), [&preselected](const SubtitleEntry& entry) {
    return entry.choice.languages.size() == 1 && preselected.wants(entry.choice.languages.front());
  });
  return first == choices.end() ? 0 : static_cast<size_t>(first - choices.begin());
}

std::string messagesLocale() {
  // LC_ALL wins over LC_MESSAGES, which wins over LANG, and empty values are skipped. With none
  // set the locale is an empty string.
  for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(variable);
    if (value != nullptr && *value != '\0') return value;
  }
  return {};
}

}  // namespace quillix
