/*
 * Picks the subtitle Representations of a Period and describes each as a TextTrack. A
 * Representation is a candidate when its mime type or codecs name a known text form. Attributes
 * and labels are read from the Representation first, then from its AdaptationSet.
 * chooseTextRepresentations keeps one choice per language and forced flag. It prefers a choice
 * that continues an earlier Period's track of the same form, otherwise the higher bandwidth, and
 * takes no new language once kMaxTextTracks are held.
 */
#include "stream/dash_text.h"

#include <algorithm>
#include <cctype>
#include <string_view>

#include "base/ascii_text.h"
#include "stream/plain_numbers.h"
#include "stream/plan_limits.h"

namespace quillix::stream {
namespace {

// Role elements under any other scheme are ignored.
constexpr std::string_view kRoleScheme = "urn:mpeg:dash:role:2011";

std::string_view trim(std::string_view text) {
  // Strips spaces, tabs, CR and LF; text made only of these becomes empty.
  const size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// The first of the Representation's own attribute and its AdaptationSet's.
std::string_view inherited(pugi::xml_node set, pugi::xml_node rep, const char* name) {
  if (const auto own = rep.attribute(name)) return own.value();
  return set.attribute(name).value();
}

// "text/vtt; charset=utf-8" is text/vtt.
std::string_view mediaType(pugi::xml_node set, pugi::xml_node rep) {
  const std::string_view mime = inherited(set, rep, "mimeType");
  return trim(mime.substr(0, mime.find(';')));
}

std::optional<TextForm> formOf(pugi::xml_node set, pugi::xml_node rep) {
  const std::string_view mime = mediaType(set, rep);
  const std::string_view codecs = trim(inherited(set, rep, "codecs"));
  // The mime type is checked first and ignores case. The codecs prefix test is case-sensitive and
  // accepts forms such as "stpp.ttml.im1t".
  if (equalsIgnoringCase(mime, "text/vtt")) return TextForm::WebVtt;
  if (equalsIgnoringCase(mime, "application/ttml+xml")) return TextForm::Ttml;
  if (codecs.starts_with("wvtt")) return TextForm::Mp4WebVtt;
  if (codecs.starts_with("stpp")) return TextForm::Mp4Ttml;
  return std::nullopt;
}

// A Label element, else a label attribute; the Representation's before its AdaptationSet's.
std::string labelOf(pugi::xml_node set, pugi::xml_node rep) {
  for (const auto node : {rep, set}) {
    // Only the first Label child counts, and the Representation's Label wins over the
    // AdaptationSet's.
    if (const auto label = node.child("Label")) return std::string(trim(label.child_value()));
  }
  return std::string(trim(inherited(set, rep, "label")));
}

void readRoles(pugi::xml_node node, TextTrack& track) {
  for (auto role = node.child("Role"); role; role = role.next_sibling("Role")) {
    if (std::string_view(role.attribute("schemeIdUri").value()) != kRoleScheme) continue;
    const std::string_view value = role.attribute("value").value();
    // Flags are only ever set, never cleared, so a role at either level turns them on.
    if (value == "forced-subtitle") track.forced = true;
    if (value == "main") track.isDefault = true;
  }
}

TextChoice choiceOf(pugi::xml_node set, pugi::xml_node rep, TextForm form) {
  // A missing or unparsable bandwidth counts as 0.
  TextChoice choice{set, rep, parseDecimal(rep.attribute("bandwidth").value()).value_or(0), {}};
  TextTrack& track = choice.track;
  track.language = trim(inherited(set, rep, "lang"));
  // A Representation without lang gets "und", so all such tracks share one language.
  if (track.language.empty()) track.language = "und";
  track.name = labelOf(set, rep);
  readRoles(set, track);
  readRoles(rep, track);
  track.form = form;
  track.read = true;  // the manifest itself says where every piece is
  return choice;
}

bool sameLanguage(const TextTrack& a, const TextTrack& b) {
  // Forced and full subtitles of one language stay separate tracks.
  return equalsIgnoringCase(a.language, b.language) && a.forced == b.forced;
}

}  // namespace

bool isTextRepresentation(pugi::xml_node set, pugi::xml_node rep) {
  // A contentType of "text" counts here even when the form is unknown, though
  // chooseTextRepresentations skips such a Representation.
  return std::string_view(inherited(set, rep, "contentType")) == "text" || formOf(set, rep).has_value();
}

bool continuesText(const TextTrack& earlier, const TextTrack& track) {
  return sameLanguage(earlier, track) && earlier.form == track.form;
}

std::vector<TextChoice> chooseTextRepresentations(pugi::xml_node period, const std::vector<TextTrack>& earlier) {
  std::vector<TextChoice> chosen;
  for (auto set = period.child("AdaptationSet"); set; set = set.next_sibling("AdaptationSet")) {
    for (auto rep = set.child("Representation"); rep; rep = rep.next_sibling("Representation")) {
      const auto form = formOf(set, rep);
      if (!form) continue;
      TextChoice candidate = choiceOf(set, rep, *form);
      const auto continues = [&](const TextChoice& choice) {
        return std::any_of(earlier.begin(), earlier.end(),
                           [&](const TextTrack& track) { return continuesText(track, choice.track); });
      };
      const auto same = std::find_if(chosen.begin(), chosen.end(),
                                     [&](const TextChoice& kept) { return sameLanguage(kept.track, candidate.track); });
      if (same == chosen.end()) {
        // Once the limit is reached, new languages are dropped, but a language already held can
        // still be replaced.
        if (chosen.size() < kMaxTextTracks) chosen.push_back(std::move(candidate));
        continue;
      }
      const bool keptContinues = continues(*same);
      const bool candidateContinues = continues(candidate);
      // Continuing an earlier track outranks bandwidth. On a tie, only a strictly higher bandwidth
      // replaces the kept choice, so the first one seen wins at equal bandwidth.
      if (candidateContinues != keptContinues) {
        if (candidateContinues) *same = std::move(candidate);
      } else if (candidate.bandwidth > same->bandwidth) {
        *same = std::move(candidate);
      }
    }
  }
  return chosen;
}

}  // namespace quillix::stream
