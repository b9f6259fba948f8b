#include "stream/dash_manifest.h"

#include <algorithm>
#include <array>
#include <optional>
#include <pugixml.hpp>

#include "base/ascii_text.h"
#include "stream/dash_segments.h"
#include "stream/dash_text.h"
#include "stream/dash_time.h"
#include "stream/plain_numbers.h"
#include "stream/plan_limits.h"
#include "stream/url_resolve.h"

namespace quillix::stream {
namespace {

// A dynamic manifest that names no update period is still read again from time to time.
constexpr double kDefaultReloadSeconds = 5;
constexpr std::string_view kClearKeyScheme = "urn:uuid:e2719d58-a985-b3c9-781a-b030af78d30e";
constexpr std::string_view kCommonEncryptionScheme = "urn:mpeg:dash:mp4protection:2011";

// The common-encryption marker and ClearKey leave the key with the page; any other scheme is a DRM
// system whose licence the program cannot have.
bool hasForeignProtection(pugi::xml_node node) {
  for (auto protection = node.child("ContentProtection"); protection;
       protection = protection.next_sibling("ContentProtection")) {
    const std::string_view scheme = protection.attribute("schemeIdUri").value();
    if (!equalsIgnoringCase(scheme, kClearKeyScheme) && !equalsIgnoringCase(scheme, kCommonEncryptionScheme)) {
      return true;
    }
  }
  return false;
}

bool isProtected(pugi::xml_node mpd) {
  for (auto period = mpd.child("Period"); period; period = period.next_sibling("Period")) {
    for (auto set = period.child("AdaptationSet"); set; set = set.next_sibling("AdaptationSet")) {
      if (hasForeignProtection(set)) return true;
      for (auto rep = set.child("Representation"); rep; rep = rep.next_sibling("Representation")) {
        if (hasForeignProtection(rep)) return true;
      }
    }
  }
  return false;
}

std::string_view trim(std::string_view text) {
  const size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// The BaseURL of a level resolved against its parent's; a level without one, or with one that is
// not a web URL, keeps its parent's.
std::string levelBase(const std::string& parent, pugi::xml_node node) {
  const auto base = node.child("BaseURL");
  if (!base) return parent;
  std::string resolved = resolveUrl(parent, trim(base.child_value()));
  return resolved.empty() ? parent : resolved;
}

// The first of the Representation's own attribute and its AdaptationSet's.
std::string_view inherited(pugi::xml_node set, pugi::xml_node rep, const char* name) {
  if (const auto own = rep.attribute(name)) return own.value();
  return set.attribute(name).value();
}

bool namesAudioCodec(std::string_view codecs) {
  for (const std::string_view audio : {"mp4a", "ac-3", "ec-3", "opus", "vorbis", "flac", "mp3", "alac", "dts"}) {
    if (codecs.find(audio) != std::string_view::npos) return true;
  }
  return false;
}

// Video, audio or both, from the media types, content types and codecs; nothing for text, images
// and anything else a recording does not take.
std::optional<TrackKind> kindOf(pugi::xml_node set, pugi::xml_node rep) {
  const std::string_view mime = inherited(set, rep, "mimeType");
  const std::string_view content = inherited(set, rep, "contentType");
  bool video = mime.starts_with("video/") || content == "video";
  bool audio = mime.starts_with("audio/") || content == "audio";
  for (auto component = set.child("ContentComponent"); component;
       component = component.next_sibling("ContentComponent")) {
    const std::string_view type = component.attribute("contentType").value();
    video = video || type == "video";
    audio = audio || type == "audio";
  }
  if (video && namesAudioCodec(inherited(set, rep, "codecs"))) audio = true;
  if (video && audio) return TrackKind::Muxed;
  if (video) return TrackKind::Video;
  if (audio) return TrackKind::Audio;
  return std::nullopt;
}

Container containerOf(std::string_view mime) {
  if (mime.find("mp2t") != std::string_view::npos) return Container::MpegTs;
  if (mime.find("webm") != std::string_view::npos) return Container::Other;
  return Container::Mp4;
}

struct Candidate {
  pugi::xml_node set;
  pugi::xml_node rep;
  VariantTraits traits;
};

bool better(const Candidate& a, const Candidate& b) {
  return a.traits.bandwidth != b.traits.bandwidth ? a.traits.bandwidth > b.traits.bandwidth
                                                  : a.traits.pixels() > b.traits.pixels();
}

uint32_t dimension(pugi::xml_node set, pugi::xml_node rep, const char* name) {
  return static_cast<uint32_t>(std::min<uint64_t>(parseDecimal(inherited(set, rep, name)).value_or(0), UINT32_MAX));
}

// The Representations of a Period by kind, in the manifest's order.
std::array<std::vector<Candidate>, 3> representationsByKind(pugi::xml_node period) {
  std::array<std::vector<Candidate>, 3> byKind;
  for (auto set = period.child("AdaptationSet"); set; set = set.next_sibling("AdaptationSet")) {
    for (auto rep = set.child("Representation"); rep; rep = rep.next_sibling("Representation")) {
      if (isTextRepresentation(set, rep)) continue;
      const auto kind = kindOf(set, rep);
      if (!kind) continue;
      const VariantTraits traits{parseDecimal(rep.attribute("bandwidth").value()).value_or(0),
                                 dimension(set, rep, "width"), dimension(set, rep, "height")};
      byKind[static_cast<size_t>(*kind)].push_back({set, rep, traits});
    }
  }
  return byKind;
}

// The Representation of one kind a quality picks: pictures by the quality, sound always the best.
std::optional<Candidate> pickOf(const std::vector<Candidate>& candidates, TrackKind kind, VariantQuality quality) {
  if (candidates.empty()) return std::nullopt;
  if (kind == TrackKind::Audio) return *std::min_element(candidates.begin(), candidates.end(), better);
  std::vector<VariantTraits> traits;
  for (const Candidate& candidate : candidates) traits.push_back(candidate.traits);
  return candidates[pickVariant(traits, quality)];
}

// Video and audio apart when the Period has both; else a Representation that holds both; else
// whichever one kind there is.
std::vector<std::pair<TrackKind, Candidate>> chooseRepresentations(const std::array<std::vector<Candidate>, 3>& byKind,
                                                                   VariantQuality quality) {
  const auto pick = [&](TrackKind kind) { return pickOf(byKind[static_cast<size_t>(kind)], kind, quality); };
  const auto muxed = pick(TrackKind::Muxed);
  const auto video = pick(TrackKind::Video);
  const auto audio = pick(TrackKind::Audio);
  if (video && audio) return {{TrackKind::Video, *video}, {TrackKind::Audio, *audio}};
  if (muxed) return {{TrackKind::Muxed, *muxed}};
  if (video) return {{TrackKind::Video, *video}};
  if (audio) return {{TrackKind::Audio, *audio}};
  return {};
}

std::optional<double> durationAttribute(pugi::xml_node node, const char* name) {
  const auto attribute = node.attribute(name);
  return attribute ? parseIsoDuration(attribute.value()) : std::nullopt;
}

class ManifestReader {
 public:
  ManifestReader(pugi::xml_node mpd, std::string_view manifestUrl, int64_t now, VariantQuality quality)
      : mpd_(mpd), base_(levelBase(std::string(manifestUrl), mpd)), now_(now), quality_(quality) {}

  std::variant<StreamPlan, PlanError> read() {
    plan_.live = std::string_view(mpd_.attribute("type").value()) == "dynamic";
    if (plan_.live) {
      plan_.reloadSeconds =
          std::max(durationAttribute(mpd_, "minimumUpdatePeriod").value_or(kDefaultReloadSeconds), 1.0);
      if (const auto start = mpd_.attribute("availabilityStartTime"))
        availabilityStart_ = parseIsoDateTime(start.value());
      timeShift_ = durationAttribute(mpd_, "timeShiftBufferDepth");
    }
    const auto total = durationAttribute(mpd_, "mediaPresentationDuration");
    double start = 0;
    for (auto period = mpd_.child("Period"); period; period = period.next_sibling("Period")) {
      start = durationAttribute(period, "start").value_or(start);
      double seconds = durationAttribute(period, "duration").value_or(0);
      if (seconds <= 0) {
        const auto next = period.next_sibling("Period");
        const auto nextStart = next ? durationAttribute(next, "start") : std::nullopt;
        if (nextStart) {
          seconds = std::max(*nextStart - start, 0.0);
        } else if (total) {
          seconds = std::max(*total - start, 0.0);
        }
      }
      if (auto failed = readPeriod(period, start, seconds)) return *failed;
      start += seconds;
    }
    const bool anySegment = std::any_of(plan_.tracks.begin(), plan_.tracks.end(),
                                        [](const Track& track) { return !track.segments.empty(); });
    if (plan_.tracks.empty() || (!anySegment && !plan_.live)) return PlanError::NoMedia;
    return std::move(plan_);
  }

 private:
  std::optional<PlanError> readPeriod(pugi::xml_node period, double start, double seconds) {
    const std::string periodBase = levelBase(base_, period);
    const auto byKind = representationsByKind(period);
    const auto chosenTracks = chooseRepresentations(byKind, quality_);
    keepPictureVariants(byKind, chosenTracks);
    for (const auto& [kind, chosen] : chosenTracks) {
      const DashRepresentation representation =
          representationOf(period, periodBase, chosen.set, chosen.rep, chosen.traits.bandwidth, start, seconds);
      Track& track = trackOf(kind, chosen);
      if (auto failed = appendDashSegments(representation, track.inits, track.segments, budget_)) return failed;
    }
    for (const TextChoice& chosen : chooseTextRepresentations(period, plan_.texts)) {
      readText(representationOf(period, periodBase, chosen.set, chosen.rep, chosen.bandwidth, start, seconds),
               chosen.track);
    }
    return std::nullopt;
  }

  DashRepresentation representationOf(pugi::xml_node period, const std::string& periodBase, pugi::xml_node set,
                                      pugi::xml_node rep, uint64_t bandwidth, double start, double seconds) const {
    DashRepresentation representation;
    representation.levels = {rep, set, period};
    representation.baseUrl = levelBase(levelBase(periodBase, set), rep);
    representation.id = rep.attribute("id").value();
    representation.bandwidth = bandwidth;
    representation.periodStart = start;
    representation.periodSeconds = seconds;
    if (plan_.live && availabilityStart_) {
      representation.availableSeconds = std::max(static_cast<double>(now_) - *availabilityStart_ - start, 0.0);
    }
    representation.timeShiftSeconds = timeShift_;
    return representation;
  }

  // Subtitles go on from Period to Period in the track of their language. A text Representation
  // the reader cannot follow leaves that Period out of its language: the picture never fails for
  // its subtitles, and no track is left with half a Period.
  void readText(const DashRepresentation& representation, const TextTrack& offered) {
    auto track = std::find_if(plan_.texts.begin(), plan_.texts.end(),
                              [&](const TextTrack& earlier) { return continuesText(earlier, offered); });
    const bool opened = track == plan_.texts.end();
    if (opened) {
      if (plan_.texts.size() == kMaxTextTracks) return;
      track = plan_.texts.insert(plan_.texts.end(), offered);
    }
    const size_t inits = track->inits.size();
    const size_t segments = track->segments.size();
    if (!appendDashSegments(representation, track->inits, track->segments, budget_)) return;
    if (opened) {
      plan_.texts.erase(track);
      return;
    }
    track->inits.resize(inits);
    track->segments.resize(segments);
  }

  // The picture variants of the first Period that has any, and the one chosen among them.
  void keepPictureVariants(const std::array<std::vector<Candidate>, 3>& byKind,
                           const std::vector<std::pair<TrackKind, Candidate>>& chosenTracks) {
    if (!plan_.variants.empty()) return;
    for (const auto& [kind, chosen] : chosenTracks) {
      if (kind == TrackKind::Audio) continue;
      const auto& candidates = byKind[static_cast<size_t>(kind)];
      for (size_t i = 0; i < candidates.size(); ++i) {
        plan_.variants.push_back(candidates[i].traits);
        if (candidates[i].rep == chosen.rep) plan_.chosenVariant = i;
      }
      return;
    }
  }

  // Tracks continue from Period to Period: the first Period that has a kind opens its track.
  Track& trackOf(TrackKind kind, const Candidate& chosen) {
    auto& index = trackIndex_[static_cast<size_t>(kind)];
    if (!index) {
      index = plan_.tracks.size();
      Track& track = plan_.tracks.emplace_back();
      track.kind = kind;
      track.container = containerOf(inherited(chosen.set, chosen.rep, "mimeType"));
      track.codecs = inherited(chosen.set, chosen.rep, "codecs");
    }
    return plan_.tracks[*index];
  }

  pugi::xml_node mpd_;
  std::string base_;
  int64_t now_;
  VariantQuality quality_;
  StreamPlan plan_;
  PlanBudget budget_;
  std::array<std::optional<size_t>, 3> trackIndex_;
  std::optional<double> availabilityStart_;
  std::optional<double> timeShift_;
};

}  // namespace

std::variant<StreamPlan, PlanError> readDashManifest(std::string_view xml, std::string_view manifestUrl,
                                                     int64_t nowUnixSeconds, VariantQuality quality) {
  if (xml.size() > kMaxPlaylistBytes) return PlanError::TooLarge;
  pugi::xml_document document;
  if (!document.load_buffer(xml.data(), xml.size(), pugi::parse_default)) return PlanError::Malformed;
  const auto mpd = document.child("MPD");
  if (!mpd) return PlanError::Malformed;
  if (isProtected(mpd)) return PlanError::Protected;
  return ManifestReader(mpd, manifestUrl, nowUnixSeconds, quality).read();
}

}  // namespace quillix::stream
