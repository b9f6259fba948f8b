#include "subtitles/timeline.h"

#include <algorithm>
#include <bitset>
#include <limits>

#include "base/byte_cursor.h"
#include "subtitles/mp4_boxes.h"

namespace quillix::subtitles {
namespace {

constexpr size_t kPacketSize = 188;
constexpr uint8_t kSyncByte = 0x47;
constexpr size_t kScannedBytes = size_t{1} << 20;
constexpr size_t kPidCount = 8192;
constexpr int64_t kPtsWrap = int64_t{1} << 33;
constexpr int64_t kPtsHalf = int64_t{1} << 32;
constexpr int64_t kTicksPerSecond = 90'000;

// `later - earlier` on the 33-bit clock of MPEG-TS, the nearest way round: in (-2^32, 2^32].
int64_t ptsDifference(int64_t later, int64_t earlier) {
  int64_t difference = static_cast<int64_t>((static_cast<uint64_t>(later) - static_cast<uint64_t>(earlier)) &
                                            static_cast<uint64_t>(kPtsWrap - 1));
  if (difference > kPtsHalf) difference -= kPtsWrap;
  return difference;
}

bool carriesPresentation(uint8_t streamId) {
  return streamId == 0xBD || (streamId >= 0xC0 && streamId <= 0xEF);  // private stream 1, audio, video
}

// The PTS of a PES header whose stream ID was read, or nullopt when it carries none.
std::optional<int64_t> readPts(base::ByteCursor& cursor) {
  const auto flags = cursor.skip(3) ? cursor.readByte() : std::nullopt;  // length and the first flags
  if (!flags || !(*flags & 0x80) || !cursor.skip(1)) return std::nullopt;
  const auto bytes = cursor.readBytes(5);
  if (!bytes) return std::nullopt;
  const auto& b = *bytes;
  return (int64_t{b[0]} >> 1 & 0x07) << 30 | int64_t{b[1]} << 22 | (int64_t{b[2]} >> 1) << 15 | int64_t{b[3]} << 7 |
         int64_t{b[4]} >> 1;
}

// The payload of a packet that starts a PES packet, with its PID.
struct PesStart {
  uint16_t pid = 0;
  std::span<const uint8_t> payload;
};

std::optional<PesStart> pesStartOf(std::span<const uint8_t> packet) {
  base::ByteCursor cursor(packet);
  cursor.skip(1);
  const uint16_t header = *cursor.readInt16();
  const uint8_t control = *cursor.readByte();
  const bool unitStart = header & 0x4000;
  const bool hasAdaptation = control & 0x20;
  const bool hasPayload = control & 0x10;
  if (!unitStart || !hasPayload) return std::nullopt;
  if (hasAdaptation) {
    const auto length = cursor.readByte();
    if (!length || !cursor.skip(*length)) return std::nullopt;
  }
  return PesStart{static_cast<uint16_t>(header & 0x1FFF), cursor.rest()};
}

}  // namespace

std::optional<int64_t> firstTsPts(std::span<const uint8_t> segment) {
  segment = segment.subspan(0, std::min(segment.size(), kScannedBytes));
  std::bitset<kPidCount> seen;
  std::optional<int64_t> earliest;
  for (size_t at = 0; at + kPacketSize <= segment.size(); at += kPacketSize) {
    const auto packet = segment.subspan(at, kPacketSize);
    if (packet[0] != kSyncByte) break;
    const auto start = pesStartOf(packet);
    if (!start || seen[start->pid]) continue;
    // Only the first PES packet of each stream counts; tables and other streams are passed over.
    base::ByteCursor payload(start->payload);
    const auto startCode = payload.readInt24();
    const auto streamId = payload.readByte();
    if (startCode != 0x000001 || !streamId || !carriesPresentation(*streamId)) continue;
    seen[start->pid] = true;
    const auto pts = readPts(payload);
    if (pts && (!earliest || ptsDifference(*pts, *earliest) < 0)) earliest = pts;
  }
  return earliest;
}

std::optional<int64_t> firstMp4Time(std::span<const uint8_t> init, std::span<const uint8_t> segment) {
  const auto tracks = readTracksOf(init, segment);
  const auto moof = findBox(segment, boxType("moof"));
  const auto traf = moof ? findBox(moof->payload, boxType("traf")) : std::nullopt;
  if (tracks.empty() || !traf) return std::nullopt;
  const auto tfhd = findBox(traf->payload, boxType("tfhd"));
  const auto tfdt = findBox(traf->payload, boxType("tfdt"));
  const auto header = tfhd ? readTrackFragmentHeader(tfhd->payload) : std::nullopt;
  const auto time = tfdt ? readDecodeTime(tfdt->payload) : std::nullopt;
  if (!time) return std::nullopt;
  // The time scale of the fragment's own track, else of the movie's first.
  uint32_t timescale = tracks.front().timescale;
  for (const Mp4Track& track : tracks) {
    if (header && track.trackId == header->trackId) timescale = track.timescale;
  }
  const unsigned __int128 ticks = static_cast<unsigned __int128>(*time) * kTicksPerSecond / timescale;
  return static_cast<int64_t>(std::min<unsigned __int128>(ticks, std::numeric_limits<int64_t>::max()));
}

int64_t hlsCueShiftMs(const std::optional<TimestampMap>& map, int64_t domainStartPts, int64_t domainStartMs) {
  const int64_t mpegTs = map ? map->mpegTs : 0;
  const int64_t localMs = map ? map->localMs : 0;
  const int64_t ticks = ptsDifference(mpegTs, domainStartPts);
  // To the nearest millisecond, halves away from zero.
  const int64_t offsetMs = ticks >= 0 ? (ticks + 45) / 90 : -((-ticks + 45) / 90);
  return domainStartMs + offsetMs - localMs;
}

}  // namespace quillix::subtitles
