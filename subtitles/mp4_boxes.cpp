/*
 * Reads the boxes of ISO base media (MP4) files: the top-level tracks of a movie box, and the
 * headers of a movie fragment's track fragments. Mp4BoxReader walks one level of boxes, and
 * findBox picks a box by type from that level. readMovieTracks goes down each trak through tkhd,
 * mdia, mdhd, hdlr, minf, stbl and stsd, then applies the trex defaults in mvex to the tracks
 * whose ID matches. The defaults can only be applied once every track has been read. readTracksOf
 * looks in the init segment first, and in the media segment only when the init has no moov.
 */
#include "subtitles/mp4_boxes.h"

namespace quillix::subtitles {
namespace {

// A movie of more tracks than this is no stream's init segment; the rest are not read.
constexpr size_t kMaxTracks = 64;

// A missing box gives an empty span, so a chained lookup such as minf then stbl just ends empty,
// and the reader fed that span returns nullopt.
std::span<const uint8_t> payloadOf(std::span<const uint8_t> bytes, std::string_view type) {
  const auto box = findBox(bytes, boxType(type));
  return box ? box->payload : std::span<const uint8_t>{};
}

// tkhd: the track's ID, after times whose width the version gives.
std::optional<uint32_t> readTrackId(std::span<const uint8_t> tkhd) {
  base::ByteCursor cursor(tkhd);
  const auto header = readFullBoxHeader(cursor);
  // Version 1 holds 64-bit creation and modification times (16 bytes); version 0 holds 32-bit ones
  // (8 bytes). The field wanted comes right after them.
  if (!header || !cursor.skip(header->version == 1 ? 16 : 8)) return std::nullopt;
  return cursor.readInt32();
}

// mdhd: the media's time scale, after times whose width the version gives.
std::optional<uint32_t> readTimescale(std::span<const uint8_t> mdhd) {
  base::ByteCursor cursor(mdhd);
  const auto header = readFullBoxHeader(cursor);
  if (!header || !cursor.skip(header->version == 1 ? 16 : 8)) return std::nullopt;
  return cursor.readInt32();
}

std::optional<uint32_t> readHandler(std::span<const uint8_t> hdlr) {
  base::ByteCursor cursor(hdlr);
  if (!cursor.skip(8)) return std::nullopt;  // version, flags and pre_defined
  return cursor.readInt32();
}

std::optional<uint32_t> readFirstSampleEntry(std::span<const uint8_t> stsd) {
  base::ByteCursor cursor(stsd);
  if (!cursor.skip(8)) return std::nullopt;  // version, flags and the entry count
  // The entries follow the 8 bytes, and each entry is a box, so its type is the four-character
  // code of the sample format.
  const auto entry = Mp4BoxReader(cursor.rest()).next();
  if (!entry) return std::nullopt;
  return entry->type;
}

std::optional<Mp4Track> readTrack(std::span<const uint8_t> trak) {
  const auto trackId = readTrackId(payloadOf(trak, "tkhd"));
  const auto mdia = payloadOf(trak, "mdia");
  const auto timescale = readTimescale(payloadOf(mdia, "mdhd"));
  // Later conversions divide by the time scale, so a track whose time scale is 0 is dropped here.
  if (!trackId || !timescale || *timescale == 0) return std::nullopt;
  Mp4Track track;
  track.trackId = *trackId;
  track.timescale = *timescale;
  // A missing hdlr or stsd leaves 0 rather than dropping the track.
  track.handler = readHandler(payloadOf(mdia, "hdlr")).value_or(0);
  const auto stbl = payloadOf(payloadOf(mdia, "minf"), "stbl");
  track.sampleEntry = readFirstSampleEntry(payloadOf(stbl, "stsd")).value_or(0);
  return track;
}

// trex: version and flags, then the track's ID, its default description, duration and size.
void readTrackDefaults(std::span<const uint8_t> mvex, std::vector<Mp4Track>& tracks) {
  Mp4BoxReader boxes(mvex);
  while (const auto box = boxes.next()) {
    if (box->type != boxType("trex")) continue;
    base::ByteCursor cursor(box->payload);
    const auto header = readFullBoxHeader(cursor);
    const auto trackId = cursor.readInt32();
    // The 4 bytes skipped are the default sample description index. A trex too short for duration
    // or size sets that default to 0.
    if (!header || !trackId || !cursor.skip(4)) continue;
    const auto duration = cursor.readInt32();
    const auto size = cursor.readInt32();
    // Every track with this ID takes the defaults; when several trex name the same ID, the last
    // one wins.
    for (Mp4Track& track : tracks) {
      if (track.trackId != *trackId) continue;
      track.defaultDuration = duration.value_or(0);
      track.defaultSize = size.value_or(0);
    }
  }
}

}  // namespace

std::optional<Mp4Box> Mp4BoxReader::next() {
  const size_t start = cursor_.offset();
  // The box is read through a copy, and cursor_ only moves on success, so a bad box leaves the
  // reader where it was.
  base::ByteCursor cursor = cursor_;
  const auto size32 = cursor.readInt32();
  const auto type = cursor.readInt32();
  if (!size32 || !type) return std::nullopt;
  uint64_t size = *size32;
  if (size == 1) {
    const auto size64 = readInt64(cursor);
    if (!size64) return std::nullopt;
    size = *size64;
  } else if (size == 0) {
    // A box starting at offset 100 of 500 bytes gets a size of 400.
    size = bytes_.size() - start;
  }
  const size_t header = cursor.offset() - start;
  // A size smaller than its own header, or a payload that overruns the bytes left, ends the walk.
  // A size equal to the header gives an empty payload.
  if (size < header || size - header > cursor.remaining()) return std::nullopt;
  const auto payload = cursor.readBytes(static_cast<size_t>(size - header));
  cursor_ = cursor;
  return Mp4Box{*type, start, *payload};
}

std::optional<Mp4Box> findBox(std::span<const uint8_t> bytes, uint32_t type) {
  Mp4BoxReader boxes(bytes);
  while (const auto box = boxes.next()) {
    if (box->type == type) return box;
  }
  return std::nullopt;
}

std::optional<uint64_t> readInt64(base::ByteCursor& cursor) {
  // After this check, both 32-bit reads are certain to succeed.
  if (cursor.remaining() < 8) return std::nullopt;
  const uint64_t high = *cursor.readInt32();
  return high << 32 | *cursor.readInt32();
}

std::optional<FullBoxHeader> readFullBoxHeader(base::ByteCursor& cursor) {
  const auto word = cursor.readInt32();
  if (!word) return std::nullopt;
  // For example, the word 0x01000001 gives version 1 and flags 0x000001.
  return FullBoxHeader{static_cast<uint8_t>(*word >> 24), *word & 0xFFFFFF};
}

std::vector<Mp4Track> readMovieTracks(std::span<const uint8_t> moov) {
  std::vector<Mp4Track> tracks;
  Mp4BoxReader boxes(moov);
  while (const auto box = boxes.next()) {
    // The walk goes on past the cap, but once kMaxTracks tracks are kept, any further trak is not
    // read.
    if (box->type != boxType("trak") || tracks.size() == kMaxTracks) continue;
    if (const auto track = readTrack(box->payload)) tracks.push_back(*track);
  }
  readTrackDefaults(payloadOf(moov, "mvex"), tracks);
  return tracks;
}

std::vector<Mp4Track> readTracksOf(std::span<const uint8_t> init, std::span<const uint8_t> segment) {
  // The init's moov wins; the segment's moov is used only when the init has none at its top level.
  if (const auto moov = findBox(init, boxType("moov"))) return readMovieTracks(moov->payload);
  if (const auto moov = findBox(segment, boxType("moov"))) return readMovieTracks(moov->payload);
  return {};
}

std::optional<TrackFragmentHeader> readTrackFragmentHeader(std::span<const uint8_t> tfhd) {
  base::ByteCursor cursor(tfhd);
  const auto header = readFullBoxHeader(cursor);
  const auto trackId = cursor.readInt32();
  if (!header || !trackId) return std::nullopt;
  TrackFragmentHeader fragment;
  fragment.flags = header->flags;
  fragment.trackId = *trackId;
  // The optional fields follow in flag order, so each is read only after the ones before it have
  // been consumed.
  if (fragment.flags & 0x01) {
    fragment.baseDataOffset = readInt64(cursor);
    if (!fragment.baseDataOffset) return std::nullopt;
  }
  if ((fragment.flags & 0x02) && !cursor.skip(4)) return std::nullopt;  // the sample description
  if (fragment.flags & 0x08) {
    fragment.defaultDuration = cursor.readInt32();
    if (!fragment.defaultDuration) return std::nullopt;
  }
  if (fragment.flags & 0x10) {
    fragment.defaultSize = cursor.readInt32();
    if (!fragment.defaultSize) return std::nullopt;
  }
  return fragment;
}

std::optional<uint64_t> readDecodeTime(std::span<const uint8_t> tfdt) {
  base::ByteCursor cursor(tfdt);
  const auto header = readFullBoxHeader(cursor);
  if (!header) return std::nullopt;
  // Version 1 holds a 64-bit time; otherwise a 32-bit one is widened.
  if (header->version == 1) return readInt64(cursor);
  return cursor.readInt32();
}

}  // namespace quillix::subtitles
