#include "stream/hls_playlist.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <span>
#include <unordered_map>

#include "base/byte_cursor.h"
#include "stream/hls_attributes.h"
#include "stream/plain_numbers.h"
#include "stream/plan_limits.h"
#include "stream/url_resolve.h"

namespace quillix::stream {
namespace {

using Outcome = std::optional<PlanError>;

bool isProtectedMethod(std::string_view method) { return method.starts_with("SAMPLE-AES"); }

// A KEYFORMAT other than the plain key file means a DRM system holds the key.
bool isForeignKeyFormat(const HlsAttributes& key) {
  const auto format = key.get("KEYFORMAT");
  return format && *format != "identity";
}

// Collects the variants and the audio and subtitle renditions of a master playlist.
class MasterReader {
 public:
  explicit MasterReader(std::string_view playlistUrl) : playlistUrl_(playlistUrl) {}

  bool isMaster() const { return sawVariant_; }

  Outcome variant(std::string_view attributeText) {
    const auto attributes = HlsAttributes::parse(attributeText);
    if (!attributes) return PlanError::Malformed;
    sawVariant_ = true;
    pending_ = HlsVariant{};
    if (const auto bandwidth = attributes->get("BANDWIDTH")) pending_->bandwidth = parseDecimal(*bandwidth).value_or(0);
    if (const auto resolution = attributes->get("RESOLUTION")) readResolution(*resolution, *pending_);
    if (const auto audio = attributes->get("AUDIO")) pending_->audioGroup = *audio;
    if (const auto subtitles = attributes->get("SUBTITLES")) pending_->subtitleGroup = *subtitles;
    pendingTtml_ = attributes->get("CODECS").value_or("").find("stpp") != std::string_view::npos;
    return std::nullopt;
  }

  // The URI line that follows an EXT-X-STREAM-INF tag.
  bool takesUri() const { return pending_.has_value(); }
  Outcome uri(std::string_view line) {
    pending_->url = resolveUrl(playlistUrl_, line);
    if (!pending_->url.empty()) {
      if (!budget_.takeUrl(pending_->url)) return PlanError::TooLarge;
      variants_.push_back(std::move(*pending_));
      variantTtml_.push_back(pendingTtml_);
    }
    pending_.reset();
    return std::nullopt;
  }

  Outcome rendition(std::string_view attributeText) {
    const auto attributes = HlsAttributes::parse(attributeText);
    if (!attributes) return PlanError::Malformed;
    const auto uri = attributes->get("URI");
    const auto group = attributes->get("GROUP-ID");
    // A rendition without a URI is in the variant's own stream; closed captions never have one.
    if (!uri || !group) return std::nullopt;
    const auto type = attributes->get("TYPE");
    if (type == "SUBTITLES") {
      subtitleRendition(*attributes, *group, *uri);
    } else if (type == "AUDIO") {
      std::string url = resolveUrl(playlistUrl_, *uri);
      if (!url.empty()) audio_.push_back({std::string(*group), std::move(url), attributes->get("DEFAULT") == "YES"});
    }
    return std::nullopt;
  }

  HlsReading choice(VariantQuality quality) {
    if (variants_.empty()) return PlanError::NoMedia;
    const std::vector<VariantTraits> traits(variants_.begin(), variants_.end());
    const size_t chosen = pickVariant(traits, quality);
    const HlsVariant& picked = variants_[chosen];
    HlsVariantChoice choice{picked.url, {}, {}, chosen, {}};
    for (const auto& rendition : audio_) {
      if (rendition.group != picked.audioGroup) continue;
      if (choice.audioUrl.empty() || rendition.isDefault) choice.audioUrl = rendition.url;
      if (rendition.isDefault) break;
    }
    if (auto refused = takeSubtitles(picked.subtitleGroup, variantTtml_[chosen], choice.subtitles)) return *refused;
    choice.variants = std::move(variants_);
    return choice;
  }

 private:
  struct AudioRendition {
    std::string group;
    std::string url;
    bool isDefault = false;
  };

  // "1280x720"; a size that does not fit 32 bits counts as unknown.
  static void readResolution(std::string_view resolution, VariantTraits& traits) {
    const size_t x = resolution.find('x');
    if (x == std::string_view::npos) return;
    const uint64_t width = parseDecimal(resolution.substr(0, x)).value_or(0);
    const uint64_t height = parseDecimal(resolution.substr(x + 1)).value_or(0);
    if (width > UINT32_MAX || height > UINT32_MAX) return;
    traits.width = static_cast<uint32_t>(width);
    traits.height = static_cast<uint32_t>(height);
  }

  // Kept as views of the playlist's text: only the chosen group's renditions become tracks.
  struct SubtitleRendition {
    std::string_view group;
    std::string_view uri;
    std::string_view language;
    std::string_view name;
    bool forced = false;
    bool isDefault = false;
  };

  void subtitleRendition(const HlsAttributes& attributes, std::string_view group, std::string_view uri) {
    subtitles_.push_back({group, uri, attributes.get("LANGUAGE").value_or(""), attributes.get("NAME").value_or(""),
                          attributes.get("FORCED") == "YES", attributes.get("DEFAULT") == "YES"});
  }

  // The renditions of the chosen variant's group, each playlist once. The form is a guess until
  // the playlist is read: WebVTT files, unless the variant announces IMSC text ("stpp"), which
  // only comes in fragmented MP4.
  Outcome takeSubtitles(std::string_view group, bool ttml, std::vector<TextTrack>& tracks) {
    if (group.empty()) return std::nullopt;
    for (const SubtitleRendition& rendition : subtitles_) {
      if (rendition.group != group) continue;
      std::string url = resolveUrl(playlistUrl_, rendition.uri);
      const bool seen =
          std::any_of(tracks.begin(), tracks.end(), [&](const TextTrack& kept) { return kept.playlistUrl == url; });
      if (url.empty() || seen) continue;
      if (tracks.size() == kMaxTextTracks) break;
      if (!budget_.takeUrl(url)) return PlanError::TooLarge;
      TextTrack& track = tracks.emplace_back();
      track.language = rendition.language.empty() ? std::string_view("und") : rendition.language;
      track.name = rendition.name;
      track.forced = rendition.forced;
      track.isDefault = rendition.isDefault;
      track.form = ttml ? TextForm::Mp4Ttml : TextForm::WebVtt;
      track.playlistUrl = std::move(url);
    }
    return std::nullopt;
  }

  std::string_view playlistUrl_;
  bool sawVariant_ = false;
  std::optional<HlsVariant> pending_;
  bool pendingTtml_ = false;
  std::vector<HlsVariant> variants_;
  std::vector<bool> variantTtml_;  // whether each variant's CODECS name IMSC text
  std::vector<AudioRendition> audio_;
  std::vector<SubtitleRendition> subtitles_;
  PlanBudget budget_;
};

// Turns the tags and URI lines of a media playlist into one track of segments.
class MediaReader {
 public:
  MediaReader(std::string_view playlistUrl, TrackKind kind) : playlistUrl_(playlistUrl) { track_.kind = kind; }

  bool hasSegments() const { return !track_.segments.empty(); }

  Outcome tag(std::string_view name, std::string_view value) {
    if (name == "#EXTINF") return duration(value);
    if (name == "#EXT-X-BYTERANGE") return byteRange(value);
    if (name == "#EXT-X-KEY") return key(value);
    if (name == "#EXT-X-MAP") return map(value);
    if (name == "#EXT-X-MEDIA-SEQUENCE") return mediaSequence(value);
    if (name == "#EXT-X-TARGETDURATION") {
      targetDuration_ = parseSeconds(value);
      return targetDuration_ ? Outcome() : PlanError::Malformed;
    }
    if (name == "#EXT-X-DISCONTINUITY") discontinuity_ = true;
    if (name == "#EXT-X-ENDLIST") endList_ = true;
    return std::nullopt;
  }

  Outcome segment(std::string_view line) {
    if (track_.segments.size() >= kMaxSegmentsPerTrack) return PlanError::TooLarge;
    Segment segment;
    segment.url = resolveUrl(playlistUrl_, line);
    if (segment.url.empty()) return PlanError::Malformed;
    if (!budget_.takeUrl(segment.url)) return PlanError::TooLarge;
    segment.sequence = firstSequence_ + track_.segments.size();
    segment.seconds = pendingSeconds_;
    segment.discontinuity = discontinuity_;
    if (pendingRange_) {
      const auto range = placeRange(*pendingRange_, segment.url);
      if (!range) return PlanError::Malformed;
      segment.range = *range;
    }
    if (keyIndex_ >= 0) {
      segment.keyIndex = keyIndex_;
      segment.iv = keyIv_ ? *keyIv_ : sequenceIv(segment.sequence);
    }
    if (pendingInit_) {
      // Some packagers repeat the same EXT-X-MAP before every segment; it is one init segment.
      if (track_.inits.empty() || !samePiece(track_.inits.back(), *pendingInit_)) {
        track_.inits.push_back(std::move(*pendingInit_));
      }
      pendingInit_.reset();
    }
    segment.initIndex = track_.inits.empty() ? -1 : static_cast<int>(track_.inits.size() - 1);
    previousRange_ = segment.range ? std::optional(RangeEnd{segment.url, rangeEnd(*segment.range)}) : std::nullopt;
    track_.segments.push_back(std::move(segment));
    pendingSeconds_ = 0;
    pendingRange_.reset();
    discontinuity_ = false;
    return std::nullopt;
  }

  HlsReading plan() {
    if (track_.segments.empty() && endList_) return PlanError::NoMedia;
    track_.container = container();
    StreamPlan plan;
    plan.live = !endList_;
    // A zero target duration must not make the job reload without pause.
    plan.reloadSeconds = plan.live ? std::max(targetDuration_.value_or(0), 1.0) : 0;
    plan.tracks.push_back(std::move(track_));
    return plan;
  }

 private:
  struct RangeEnd {
    std::string url;
    uint64_t end = 0;
  };

  static bool samePiece(const Piece& a, const Piece& b) {
    const bool sameRange = a.range.has_value() == b.range.has_value() &&
                           (!a.range || (a.range->offset == b.range->offset && a.range->length == b.range->length));
    return a.url == b.url && sameRange && a.keyIndex == b.keyIndex && a.iv == b.iv;
  }

  static uint64_t rangeEnd(const ByteRange& range) { return range.offset + range.length; }

  static std::array<uint8_t, 16> sequenceIv(uint64_t sequence) {
    std::array<uint8_t, 16> iv{};
    for (int i = 15; i >= 8; --i, sequence >>= 8) iv[i] = static_cast<uint8_t>(sequence & 0xff);
    return iv;
  }

  // A range without an offset continues the previous sub-range of the same resource.
  std::optional<ByteRange> placeRange(const HlsByteRange& given, const std::string& url) const {
    std::optional<uint64_t> offset = given.offset;
    if (!offset && previousRange_ && previousRange_->url == url) offset = previousRange_->end;
    if (!offset || given.length == 0 || given.length > std::numeric_limits<uint64_t>::max() - *offset) {
      return std::nullopt;
    }
    return ByteRange{*offset, given.length};
  }

  Outcome duration(std::string_view value) {
    const auto seconds = parseSeconds(value.substr(0, value.find(',')));
    if (!seconds) return PlanError::Malformed;
    pendingSeconds_ = *seconds;
    return std::nullopt;
  }

  Outcome byteRange(std::string_view value) {
    pendingRange_ = parseHlsByteRange(value);
    return pendingRange_ ? Outcome() : PlanError::Malformed;
  }

  Outcome mediaSequence(std::string_view value) {
    const auto sequence = parseDecimal(value);
    if (!sequence || *sequence > std::numeric_limits<uint64_t>::max() - kMaxSegmentsPerTrack) {
      return PlanError::Malformed;
    }
    if (track_.segments.empty()) firstSequence_ = *sequence;
    return std::nullopt;
  }

  Outcome key(std::string_view value) {
    const auto attributes = HlsAttributes::parse(value);
    if (!attributes) return PlanError::Malformed;
    const auto method = attributes->get("METHOD");
    if (!method) return PlanError::Malformed;
    if (*method == "NONE") {
      keyIndex_ = -1;
      return std::nullopt;
    }
    if (isProtectedMethod(*method) || isForeignKeyFormat(*attributes)) return PlanError::Protected;
    if (*method != "AES-128") return PlanError::Malformed;
    const auto uri = attributes->get("URI");
    if (!uri) return PlanError::Malformed;
    keyIv_.reset();
    if (const auto iv = attributes->get("IV")) {
      keyIv_ = parseIv(*iv);
      if (!keyIv_) return PlanError::Malformed;
    }
    std::string url = resolveUrl(playlistUrl_, *uri);
    if (url.empty()) return PlanError::Malformed;
    const auto [known, added] = keyIndices_.try_emplace(url, static_cast<int>(track_.keys.size()));
    if (added) {
      if (!budget_.takeUrl(url)) return PlanError::TooLarge;
      track_.keys.push_back({std::move(url)});
    }
    keyIndex_ = known->second;
    return std::nullopt;
  }

  Outcome map(std::string_view value) {
    const auto attributes = HlsAttributes::parse(value);
    if (!attributes) return PlanError::Malformed;
    const auto uri = attributes->get("URI");
    if (!uri) return PlanError::Malformed;
    Piece init;
    init.url = resolveUrl(playlistUrl_, *uri);
    if (init.url.empty()) return PlanError::Malformed;
    if (const auto rangeText = attributes->get("BYTERANGE")) {
      auto range = parseHlsByteRange(*rangeText);
      if (!range) return PlanError::Malformed;
      // An init section's range without an offset starts at the beginning of its resource.
      if (!range->offset) range->offset = 0;
      const auto placed = placeRange(*range, init.url);
      if (!placed) return PlanError::Malformed;
      init.range = *placed;
    }
    if (keyIndex_ >= 0) {
      // The init section has no sequence number of its own to derive an IV from.
      if (!keyIv_) return PlanError::Malformed;
      init.keyIndex = keyIndex_;
      init.iv = *keyIv_;
    }
    if (!budget_.takeUrl(init.url)) return PlanError::TooLarge;
    sawMap_ = true;
    pendingInit_ = std::move(init);
    return std::nullopt;
  }

  Container container() const {
    if (sawMap_) return Container::Mp4;
    if (track_.segments.empty()) return Container::MpegTs;
    std::string_view path = track_.segments.front().url;
    path = path.substr(0, path.find('?'));
    for (const std::string_view mp4 : {".mp4", ".m4s", ".m4v", ".m4a", ".cmfv", ".cmfa"}) {
      if (path.ends_with(mp4)) return Container::Mp4;
    }
    for (const std::string_view audio : {".aac", ".mp3", ".ac3", ".ec3"}) {
      if (path.ends_with(audio)) return Container::Other;
    }
    return Container::MpegTs;
  }

  std::string_view playlistUrl_;
  Track track_;
  PlanBudget budget_;
  std::unordered_map<std::string, int> keyIndices_;
  uint64_t firstSequence_ = 0;
  std::optional<double> targetDuration_;
  double pendingSeconds_ = 0;
  std::optional<HlsByteRange> pendingRange_;
  std::optional<RangeEnd> previousRange_;
  bool discontinuity_ = false;
  int keyIndex_ = -1;
  std::optional<std::array<uint8_t, 16>> keyIv_;
  std::optional<Piece> pendingInit_;
  bool sawMap_ = false;
  bool endList_ = false;
};

std::string_view trimTrailingSpace(std::string_view line) {
  while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
  return line;
}

}  // namespace

HlsReading readHlsPlaylist(std::string_view text, std::string_view playlistUrl, TrackKind kind,
                           VariantQuality quality) {
  if (text.size() > kMaxPlaylistBytes) return PlanError::TooLarge;
  base::ByteCursor cursor(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
  std::string_view line;
  if (cursor.readLine(kMaxLineBytes, line) != base::ByteCursor::Line::Read) return PlanError::Malformed;
  if (line.starts_with("\xEF\xBB\xBF")) line.remove_prefix(3);
  if (!line.starts_with("#EXTM3U")) return PlanError::Malformed;

  MasterReader master(playlistUrl);
  MediaReader media(playlistUrl, kind);
  for (;;) {
    const auto read = cursor.readLine(kMaxLineBytes, line);
    if (read == base::ByteCursor::Line::End) break;
    if (read == base::ByteCursor::Line::TooLong) return PlanError::TooLarge;
    line = trimTrailingSpace(line);
    if (line.empty()) continue;
    Outcome outcome;
    if (!line.starts_with('#')) {
      if (master.takesUri()) {
        outcome = master.uri(line);
      } else {
        outcome = media.segment(line);
      }
    } else if (line.starts_with("#EXT")) {
      const size_t colon = line.find(':');
      const std::string_view name = line.substr(0, colon);
      const std::string_view value = colon == std::string_view::npos ? std::string_view() : line.substr(colon + 1);
      if (name == "#EXT-X-STREAM-INF") {
        outcome = master.variant(value);
      } else if (name == "#EXT-X-MEDIA") {
        outcome = master.rendition(value);
      } else if (name == "#EXT-X-SESSION-KEY") {
        const auto attributes = HlsAttributes::parse(value);
        if (attributes &&
            (isProtectedMethod(attributes->get("METHOD").value_or("")) || isForeignKeyFormat(*attributes))) {
          outcome = PlanError::Protected;
        }
      } else {
        outcome = media.tag(name, value);
      }
    }
    if (outcome) return *outcome;
  }
  if (master.isMaster()) return media.hasSegments() ? HlsReading(PlanError::Malformed) : master.choice(quality);
  return media.plan();
}

}  // namespace quillix::stream
