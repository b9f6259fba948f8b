/*
 * Checks how a segment's start on the 90 kHz clock is found in MPEG-TS and fragmented MP4, and how
 * far HLS WebVTT cues move to reach the finished timeline. pesHeader and tsPacket build transport
 * packets byte by byte, so each case can place PES starts, PTS values, adaptation fields and
 * breaks in sync where it needs them. firstTsPts and firstMp4Time give the start time, and
 * hlsCueShiftMs gives the shift in milliseconds.
 */
#include "subtitles/timeline.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "tests/subtitles/mp4_writer.h"

namespace quillix::subtitles {
namespace {

using test::Bytes;

constexpr int64_t kWrap = int64_t{1} << 33;

// A PES header of `streamId`, with a PTS when one is given.
Bytes pesHeader(uint8_t streamId, std::optional<int64_t> pts) {
  // The fixed bytes are the start code, the stream id, a zero packet length and the flags; the
  // flag 0x80 and a header length of 5 appear only when a PTS follows.
  Bytes header = {
      0, 0, 1, streamId, 0, 0, 0x80, static_cast<uint8_t>(pts ? 0x80 : 0), static_cast<uint8_t>(pts ? 5 : 0)};
  if (pts) {
    // The 33-bit PTS goes out in groups of 3, 15 and 15 bits, each group closed by a set marker
    // bit.
    header.push_back(static_cast<uint8_t>(0x21 | ((*pts >> 29) & 0x0E)));
    header.push_back(static_cast<uint8_t>(*pts >> 22));
    header.push_back(static_cast<uint8_t>(((*pts >> 14) & 0xFE) | 1));
    header.push_back(static_cast<uint8_t>(*pts >> 7));
    header.push_back(static_cast<uint8_t>(((*pts << 1) & 0xFE) | 1));
  }
  return header;
}

// One 188-byte packet; an adaptation field of `adaptationLength` bytes (a PCR's worth, say) comes
// before the payload when asked for.
Bytes tsPacket(uint16_t pid, bool unitStart, const Bytes& payload, uint8_t adaptationLength = 0) {
  Bytes packet = {0x47, static_cast<uint8_t>((unitStart ? 0x40 : 0) | pid >> 8), static_cast<uint8_t>(pid),
                  static_cast<uint8_t>(adaptationLength ? 0x30 : 0x10)};
  if (adaptationLength) {
    packet.push_back(adaptationLength);
    packet.push_back(0x10);  // a PCR follows
    packet.resize(packet.size() + adaptationLength - 1, 0x00);
  }
  packet.insert(packet.end(), payload.begin(), payload.end());
  // Pads to 188 bytes but also truncates: with adaptationLength 180 the header and field fill 4 +
  // 1 + 180 = 185 bytes, leaving room for only 3 of a 14-byte PES header.
  packet.resize(188, 0xFF);
  return packet;
}

const Bytes kProgramAssociation = {0x00, 0x00, 0xB0, 0x0D, 0x00, 0x01, 0xC1, 0x00, 0x00, 0x00, 0x01, 0xF0, 0x00};

TEST(TransportStreamStart, IsTheLowestFirstPtsOfTheStreams) {
  const Bytes segment = test::joined({
      tsPacket(0x0000, true, kProgramAssociation),
      tsPacket(0x0101, true, pesHeader(0xC0, 900000 + 1800)),  // audio comes first
      tsPacket(0x0100, true, pesHeader(0xE0, 900000), 7),      // the picture, after a PCR
      tsPacket(0x0101, true, pesHeader(0xC0, 100)),            // a later PES of the audio
      tsPacket(0x0100, false, pesHeader(0xE0, 50)),            // no PES starts here
      tsPacket(0x0102, true, pesHeader(0xBE, 10)),             // padding stream
      tsPacket(0x0103, true, pesHeader(0xE0, std::nullopt)),   // no PTS
      tsPacket(0x0104, true, pesHeader(0xE0, 1), 180),         // cut short by its adaptation field
  });
  // Only each stream's first PTS counts, so the later 100 and 50 are not taken. The padding
  // stream, the missing PTS and the cut header are passed over, which leaves min(901800, 900000).
  EXPECT_EQ(firstTsPts(segment), 900000);
}

TEST(TransportStreamStart, CountsAcrossTheWrapAndPrivateStreams) {
  // 100 lies 1000 ticks after kWrap - 900 across the 33-bit wrap, so the larger number is the
  // earlier time.
  EXPECT_EQ(firstTsPts(test::joined(
                {tsPacket(0x100, true, pesHeader(0xE0, kWrap - 900)), tsPacket(0x101, true, pesHeader(0xC0, 100))})),
            kWrap - 900);
  // A private stream 0xBD counts like audio and video, so its 4500 wins over 9000.
  EXPECT_EQ(firstTsPts(test::joined(
                {tsPacket(0x100, true, pesHeader(0xE0, 9000)), tsPacket(0x101, true, pesHeader(0xBD, 4500))})),
            4500);
}

TEST(TransportStreamStart, StopsAtLostSyncAndAfterItsWindow) {
  EXPECT_FALSE(firstTsPts({}));
  EXPECT_FALSE(firstTsPts(tsPacket(0, true, kProgramAssociation)));
  const Bytes first = tsPacket(0x100, true, pesHeader(0xE0, 5000));
  // The stray byte breaks the 188-byte rhythm; the scan stops there but keeps 5000, and never sees
  // the PTS 10 behind it.
  Bytes shifted = test::joined({first, Bytes{0x00}, tsPacket(0x101, true, pesHeader(0xC0, 10))});
  EXPECT_EQ(firstTsPts(shifted), 5000);
  const Bytes partial(first.begin(), first.begin() + 100);
  EXPECT_FALSE(firstTsPts(partial));

  Bytes late;
  const Bytes table = tsPacket(0, true, kProgramAssociation);
  while (late.size() < (size_t{1} << 20)) late.insert(late.end(), table.begin(), table.end());
  // 5578 table packets, just over 1 MiB, push the first PES beyond the window the scan reads.
  EXPECT_FALSE(firstTsPts(test::joined({late, first})));
}

TEST(FragmentedMp4Start, IsTheFirstDecodeTimeIn90kHz) {
  using test::MovieTrack;
  const Bytes audio = test::initSegment({MovieTrack{.timescale = 48000, .handler = "soun", .mdhdVersion = 1}});
  // 480000 at 48000 per second is 10 s, which is 900000 at 90 kHz.
  EXPECT_EQ(firstMp4Time(audio, test::fragment(1, 480000, {{1024, {}}})), 900000);

  // The fragment's own track decides the scale; a segment may carry its own movie.
  const Bytes two = test::initSegment({MovieTrack{.trackId = 1, .timescale = 90000}, MovieTrack{.trackId = 2}});
  // Track 2 keeps MovieTrack's default scale, under which 2000 becomes 180000, a factor of 90;
  // track 1's scale of 90000 would leave it at 2000.
  EXPECT_EQ(firstMp4Time(two, test::fragment(2, 2000, {})), 180000);
  EXPECT_EQ(firstMp4Time({}, test::joined({two, test::fragment(1, 2000, {})})), 2000);

  const Bytes second = test::initSegment({MovieTrack{.timescale = 1}});
  // At scale 1, 2^62 times 90000 overflows int64 and saturates at its maximum, while 2^40 times
  // 90000, about 9.9e16, still fits.
  EXPECT_EQ(firstMp4Time(second, test::fragment(1, uint64_t{1} << 62, {})), std::numeric_limits<int64_t>::max());
  EXPECT_EQ(firstMp4Time(second, test::fragment(1, uint64_t{1} << 40, {})), int64_t{90000} << 40);

  EXPECT_FALSE(firstMp4Time(second, {}));
  EXPECT_FALSE(firstMp4Time({}, test::fragment(1, 0, {})));
}

struct ShiftCase {
  const char* name;
  std::optional<TimestampMap> map;
  int64_t domainStartPts;
  int64_t domainStartMs;
  int64_t shiftMs;
};

// A cue at local time L lands at L + shift on the finished file's timeline.
TEST(HlsCueShift, PlacesCuesOnTheFinishedTimeline) {
  // Each shift is domainStartMs plus (map MPEGTS minus domainStartPts) / 90 minus map LOCAL. The
  // PTS difference is taken modulo 2^33 to its nearer signed value and rounded half away from
  // zero, and with no map both map values count as 0. For example, the discontinuity case gives
  // 60000 + (450000 - 270000) / 90 - 0 = 62000.
  const ShiftCase cases[] = {
      {"no map, picture at zero", std::nullopt, 0, 0, 0},
      {"no map: cue time zero is MPEG-TS zero", std::nullopt, 900000, 0, -10000},
      {"map at the picture's start", TimestampMap{900000, 0}, 900000, 0, 0},
      {"picture two seconds after the map", TimestampMap{900000, 0}, 900000 + 180000, 0, -2000},
      {"local time ten seconds", TimestampMap{1800000, 10000}, 900000, 0, 0},
      {"domain after a discontinuity", TimestampMap{450000, 0}, 270000, 60000, 62000},
      {"map after the wrap", TimestampMap{100, 0}, kWrap - 8900, 0, 100},
      {"picture after the wrap", TimestampMap{kWrap - 9000, 0}, 0, 5000, 4900},
      {"half a millisecond rounds away from zero", TimestampMap{45, 0}, 0, 0, 1},
      {"less than half rounds to zero", TimestampMap{44, 0}, 0, 0, 0},
      {"negative halves too", TimestampMap{0, 0}, 45, 0, -1},
      {"values past 33 bits wrap", TimestampMap{kWrap + 900, 0}, 0, 0, 10},
  };
  for (const ShiftCase& c : cases) {
    EXPECT_EQ(hlsCueShiftMs(c.map, c.domainStartPts, c.domainStartMs), c.shiftMs) << c.name;
  }
}

}  // namespace
}  // namespace quillix::subtitles
