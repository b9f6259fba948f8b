#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "stream/variant_pick.h"

namespace quillix::stream {

// A part of a resource: `length` bytes from `offset`.
struct ByteRange {
  uint64_t offset = 0;
  uint64_t length = 0;
};

// One request of a stream: an init segment or a media segment.
struct Piece {
  std::string url;                  // absolute http or https URL
  std::optional<ByteRange> range;   // absent: the whole resource
  int keyIndex = -1;                // into its track's keys; -1 when the piece is sent in the clear
  std::array<uint8_t, 16> iv{};     // AES-128-CBC initialisation vector when keyIndex >= 0
};

struct Segment : Piece {
  // HLS: the media sequence number. DASH: the segment's number ($Number$) or start time ($Time$).
  // A live reload takes the segments whose sequence is above the last one taken.
  uint64_t sequence = 0;
  double seconds = 0;
  int initIndex = -1;               // into its track's inits: the init segment this one plays after
  bool discontinuity = false;
  // DASH: where the segment's media time 0 plays on the stream's timeline, in seconds: its
  // Period's start less the presentation time offset. Subtitle times are placed with it.
  double mediaZeroSeconds = 0;
};

// Where the key of AES-128 segments comes from; each URI is fetched once.
struct SegmentKey {
  std::string uri;
};

enum class TrackKind : uint8_t { Muxed, Video, Audio };

// The container the pieces of a track are in, which decides how they are joined.
enum class Container : uint8_t { MpegTs, Mp4, Other };

struct Track {
  TrackKind kind = TrackKind::Muxed;
  Container container = Container::MpegTs;
  std::string codecs;               // as announced (CODECS, @codecs), may be empty
  std::vector<Piece> inits;
  std::vector<SegmentKey> keys;
  std::vector<Segment> segments;
};

// The form of a text track's pieces.
enum class TextForm : uint8_t {
  WebVtt,     // WebVTT files (HLS segments carry X-TIMESTAMP-MAP)
  Ttml,       // TTML documents
  Mp4WebVtt,  // fragmented MP4, sample entry "wvtt"
  Mp4Ttml,    // fragmented MP4, sample entry "stpp"
};

// One language of subtitles a stream offers beside its picture (an HLS SUBTITLES rendition of the
// chosen variant's group, a DASH text adaptation set). Its pieces are read only when the job keeps
// it (see PlanReader): an offer lists the languages without fetching any subtitle playlist.
struct TextTrack {
  std::string language;  // as the stream names it (LANGUAGE, @lang); "und" when it does not
  std::string name;      // NAME, @label or a Label element; may be empty
  bool forced = false;   // FORCED=YES, a Role "forced-subtitle"
  bool isDefault = false;
  TextForm form = TextForm::WebVtt;
  std::string playlistUrl;  // HLS: the rendition's media playlist; empty for DASH
  bool read = false;        // its segments below were read
  std::vector<Piece> inits;
  std::vector<SegmentKey> keys;  // HLS: AES-128 keys of its segments, as Track::keys
  std::vector<Segment> segments;
};

// What one read of a media playlist or manifest gives: one muxed track, or video and audio apart.
struct StreamPlan {
  std::vector<Track> tracks;
  // Every subtitle language offered, in the stream's order; see TextTrack.
  std::vector<TextTrack> texts;
  // No EXT-X-ENDLIST, or a dynamic MPD: reload every `reloadSeconds` for new segments.
  bool live = false;
  double reloadSeconds = 0;
  // The pictures the stream offers when it offers a choice (an HLS master's variants, a DASH
  // Period's video Representations), in its own order; the tracks are those of `chosenVariant`.
  std::vector<VariantTraits> variants;
  size_t chosenVariant = 0;
};

// Why a playlist or manifest gives no plan.
enum class PlanError : uint8_t {
  Malformed,        // not a playlist or manifest, or one the reader cannot follow
  Protected,        // DRM (SAMPLE-AES, a KEYFORMAT other than identity, ContentProtection other than ClearKey)
  TooLarge,         // beyond the bounds a reader keeps (text size, line length, segment count)
  NoMedia,          // nothing playable in it
};

}  // namespace quillix::stream
