#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "base/byte_cursor.h"

namespace quillix::subtitles {

constexpr uint32_t boxType(std::string_view name) {
  return static_cast<uint32_t>(static_cast<uint8_t>(name[0])) << 24 |
         static_cast<uint32_t>(static_cast<uint8_t>(name[1])) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(name[2])) << 8 |
         static_cast<uint32_t>(static_cast<uint8_t>(name[3]));
}

struct Mp4Box {
  uint32_t type = 0;
  size_t offset = 0;                 // of its first byte in what was walked
  std::span<const uint8_t> payload;  // what follows its header
};

// The boxes of one level, one after another. A size of 0 runs to the end, a size of 1 is followed
// by a 64-bit one; the walk stops at the first box that does not fit in what holds it.
class Mp4BoxReader {
 public:
  explicit Mp4BoxReader(std::span<const uint8_t> bytes) : bytes_(bytes), cursor_(bytes) {}

  std::optional<Mp4Box> next();

 private:
  std::span<const uint8_t> bytes_;
  base::ByteCursor cursor_;
};

// The first box of `type` among `bytes`' boxes.
std::optional<Mp4Box> findBox(std::span<const uint8_t> bytes, uint32_t type);

std::optional<uint64_t> readInt64(base::ByteCursor& cursor);

// A full box's version and flags.
struct FullBoxHeader {
  uint8_t version = 0;
  uint32_t flags = 0;
};
std::optional<FullBoxHeader> readFullBoxHeader(base::ByteCursor& cursor);

// What a movie box says of one track.
struct Mp4Track {
  uint32_t trackId = 0;
  uint32_t timescale = 0;    // mdhd; never 0 in a track read
  uint32_t handler = 0;      // hdlr: 'vide', 'soun', 'text', 'subt', ...
  uint32_t sampleEntry = 0;  // the type of stsd's first entry: 'avc1', 'wvtt', 'stpp', ...
  // trex: what a fragment's samples take when neither tfhd nor trun names it.
  uint32_t defaultDuration = 0;
  uint32_t defaultSize = 0;
};

// The tracks of a moov box's payload, in their order; a track without a time scale is left out.
std::vector<Mp4Track> readMovieTracks(std::span<const uint8_t> moov);

// The tracks of a moov box found at the top level of `init`, else of `segment`.
std::vector<Mp4Track> readTracksOf(std::span<const uint8_t> init, std::span<const uint8_t> segment);

// tfhd: the fragment's track and what its samples take by default.
struct TrackFragmentHeader {
  uint32_t flags = 0;
  uint32_t trackId = 0;
  std::optional<uint64_t> baseDataOffset;
  std::optional<uint32_t> defaultDuration;
  std::optional<uint32_t> defaultSize;

  bool baseIsMoof() const { return (flags & 0x020000) != 0; }
};
std::optional<TrackFragmentHeader> readTrackFragmentHeader(std::span<const uint8_t> tfhd);

// tfdt: the decode time of the fragment's first sample, in the track's time scale.
std::optional<uint64_t> readDecodeTime(std::span<const uint8_t> tfdt);

}  // namespace quillix::subtitles
