/*
 * Tests nextFlvBytes against a scripted RTMP server. download() connects an RtmpClient and calls
 * nextFlvBytes with one buffer, one FlvOutputState and one media timestamp until the result is
 * negative, keeping every result and the bytes and time of each positive one. flvTag and concat
 * build FLV tags and aggregate bodies by hand, so the expected bytes do not come from the
 * formatter being tested. The cases cover the file header on the first output only, dropped tiny
 * messages, per-stream tag times, repaired aggregates, malformed aggregates that end the download,
 * and metadata.
 */
#include "rtmp/flv_output.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/peers/scripted_rtmp_server.h"
#include "tests/rtmp/rtmp_test_support.h"

namespace quillix::rtmp {
namespace {

using quillix::peers::metadataBody;
using quillix::peers::RtmpPeerSession;
using quillix::peers::ScriptedRtmpServer;
using test::loopbackParams;

using Script = std::function<void(RtmpPeerSession&)>;

// One run's outcome, including the state and timestamp that nextFlvBytes leaves behind, so a test
// can check flags and time after the stream ends.
struct Download {
  // The return value of every call, the final -1 included, and the bytes and media time of those
  // above 0.
  std::vector<int> results;
  std::vector<std::vector<uint8_t>> outputs;
  std::vector<uint32_t> timestamps;
  FlvOutputState state;
  int32_t mediaTimestamp = 0;
  double duration = 0;
  bool connectedAtEnd = false;
};

// Plays what the script sends through nextFlvBytes until the stream ends.
Download download(const Script& afterPlay) {
  // The script accepts play before it runs afterPlay. An ASSERT failure inside the lambda leaves
  // only the lambda.
  ScriptedRtmpServer server([&](RtmpPeerSession& peer) {
    ASSERT_TRUE(peer.acceptPlay());
    afterPlay(peer);
  });
  Download result;
  RtmpClient client;
  EXPECT_TRUE(client.connect(loopbackParams(server.port())));
  // The buffer starts at 64 bytes, which is below the 328-byte first output checked later, so
  // nextFlvBytes must enlarge it when it needs more room.
  std::vector<uint8_t> buffer(64);
  for (;;) {
    const int n = nextFlvBytes(client, buffer, result.state, result.mediaTimestamp);
    result.results.push_back(n);
    // A negative result ends the loop. Zero means a message gave no bytes and the loop goes on.
    if (n < 0) break;
    if (n > 0) {
      result.outputs.emplace_back(buffer.begin(), buffer.begin() + n);
      // The time is read after the call, so it belongs to the bytes just copied.
      result.timestamps.push_back(static_cast<uint32_t>(result.mediaTimestamp));
    }
  }
  // Duration and connection are read before close(), so they show the state in which the stream
  // ended.
  result.duration = client.getDuration();
  result.connectedAtEnd = client.isConnected();
  client.close();
  return result;
}

// An 11-byte tag header (type, 24-bit size, the time's low 24 bits and then its top byte, three
// zero bytes), the data, and an optional 4-byte previous-tag size. flvTag(8, 100, {1, 2, 3}, 14)
// gives a correct trailer, because 11 + 3 = 14.
std::vector<uint8_t> flvTag(uint8_t type, uint32_t time, std::vector<uint8_t> data, std::optional<uint32_t> trailer) {
  const auto size = static_cast<uint32_t>(data.size());
  std::vector<uint8_t> tag;
  // The 11-byte header plus the 4-byte trailer.
  tag.reserve(15 + data.size());
  for (const uint8_t byte :
       {type, static_cast<uint8_t>(size >> 16), static_cast<uint8_t>(size >> 8), static_cast<uint8_t>(size),
        static_cast<uint8_t>(time >> 16), static_cast<uint8_t>(time >> 8), static_cast<uint8_t>(time),
        static_cast<uint8_t>(time >> 24), uint8_t{0}, uint8_t{0}, uint8_t{0}}) {
    tag.push_back(byte);
  }
  tag.insert(tag.end(), data.begin(), data.end());
  if (trailer) {
    for (int shift = 24; shift >= 0; shift -= 8) tag.push_back(static_cast<uint8_t>(*trailer >> shift));
  }
  return tag;
}

std::vector<uint8_t> concat(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// 300 audio bytes give 13 (file header) + 11 + 300 + 4 = 328. The size field 0x00012C is 300, and
// the trailer 0x137 is 311 = 11 + 300. The video that follows carries no file header.
TEST(FlvOutput, FirstBytesCarryTheFileHeader) {
  const auto result = download([](RtmpPeerSession& peer) {
    peer.sendMedia(8, 0, 300, 0x33);
    peer.sendMedia(9, 0, 40, 0x44);
  });
  ASSERT_EQ(result.outputs.size(), 2u);
  const auto& first = result.outputs[0];
  ASSERT_EQ(first.size(), 328u);
  const std::vector<uint8_t> start = {'F', 'L', 'V',  1,    0,    0, 0, 0, 9, 0, 0, 0,
                                      0,   8,   0x00, 0x01, 0x2C, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_TRUE(std::equal(start.begin(), start.end(), first.begin()));
  EXPECT_EQ(first[24], 0x33);
  EXPECT_EQ(std::vector<uint8_t>(first.end() - 4, first.end()), (std::vector<uint8_t>{0, 0, 0x01, 0x37}));
  EXPECT_EQ(result.outputs[1].size(), 40u + 15u);
  EXPECT_EQ(result.outputs[1][0], 9);
  EXPECT_EQ(result.state.flvTypeFlags, FlvAudioPresent | FlvVideoPresent);
  EXPECT_EQ(result.results.back(), -1);
}

// The 5-byte video and the 1-byte audio each give 0. The header waits for the first kept message:
// 13 + 6 + 15 = 34, and outputs[0][13] is that tag's type, video.
TEST(FlvOutput, TinyMessagesAreDroppedAndTheHeaderWaits) {
  const auto result = download([](RtmpPeerSession& peer) {
    peer.sendMedia(9, 0, 5);
    peer.sendMedia(8, 0, 1);
    peer.sendMedia(9, 0, 6);
    peer.sendMedia(8, 0, 2);
  });
  EXPECT_EQ(result.results, (std::vector<int>{0, 0, 13 + 6 + 15, 2 + 15, -1}));
  ASSERT_EQ(result.outputs.size(), 2u);
  EXPECT_EQ(result.outputs[0][0], 'F');
  EXPECT_EQ(result.outputs[0][13], 9);
}

// Channel 6 gives 0, then +26, then a repeated +26, so 26 and 52. Channel 7 gives 0, then +40 on
// its own previous time. The last full header brings the absolute time 0x01000005, whose top byte
// goes into the fourth time byte.
TEST(FlvOutput, TagTimesFollowEachChunkStream) {
  const auto result = download([](RtmpPeerSession& peer) {
    peer.send({.channel = 6, .headerType = 0, .type = 8, .timestamp = 0, .streamId = 1, .body = {1, 2, 3}});
    peer.send(
        {.channel = 7, .headerType = 0, .type = 9, .timestamp = 0, .streamId = 1, .body = std::vector<uint8_t>(9)});
    peer.send({.channel = 6, .headerType = 2, .timestamp = 26, .body = {1, 2, 3}});
    peer.send({.channel = 7, .headerType = 1, .type = 9, .timestamp = 40, .body = std::vector<uint8_t>(9)});
    peer.send({.channel = 6, .headerType = 2, .timestamp = 26, .body = {1, 2, 3}});
    peer.send({.channel = 7,
               .headerType = 0,
               .type = 9,
               .timestamp = 0x01000005,
               .streamId = 1,
               .body = std::vector<uint8_t>(9)});
  });
  EXPECT_EQ(result.timestamps, (std::vector<uint32_t>{0, 0, 26, 40, 52, 0x01000005}));
  const auto& last = result.outputs.back();
  EXPECT_EQ(std::vector<uint8_t>(last.begin() + 4, last.begin() + 8), (std::vector<uint8_t>{0x00, 0x00, 0x05, 0x01}));
}

// The first aggregate keeps a correct trailer of 14, turns the wrong 999 into 31 (11 + 20) and
// appends 13 (11 + 2), hence body + 4 after the 13-byte file header. The second aggregate adds 11
// + 2 + 4 = 17 after its audio tag. Each output takes its last tag's time: 140, then 160.
TEST(FlvOutput, AggregatesGetTheirPreviousTagSizesRepaired) {
  const auto audio = flvTag(8, 100, {1, 2, 3}, 14);
  const auto video = flvTag(9, 120, std::vector<uint8_t>(20, 9), 999);
  const auto lastWithoutSize = flvTag(8, 140, {4, 5}, std::nullopt);
  const auto body = concat({audio, video, lastWithoutSize});
  const auto result = download([&](RtmpPeerSession& peer) {
    peer.send({.channel = 6, .type = 22, .streamId = 1, .body = body});
    peer.send({.channel = 6, .type = 22, .streamId = 1, .body = concat({audio, flvTag(9, 160, {7, 7}, 13)})});
  });
  ASSERT_EQ(result.outputs.size(), 2u);
  const auto expected = concat({audio, flvTag(9, 120, std::vector<uint8_t>(20, 9), 31), flvTag(8, 140, {4, 5}, 13)});
  ASSERT_EQ(result.outputs[0].size(), 13 + body.size() + 4);
  EXPECT_EQ(std::vector<uint8_t>(result.outputs[0].begin() + 13, result.outputs[0].end()), expected);
  EXPECT_EQ(result.outputs[1].size(), audio.size() + 17);
  EXPECT_EQ(result.timestamps, (std::vector<uint32_t>{140, 160}));
  EXPECT_EQ(result.state.flvTypeFlags, FlvAudioPresent | FlvVideoPresent);
}

// The four bodies are: 10 bytes cut from a 35-byte video tag, so inside its data; only 3 bytes of
// the next tag header; a 2-byte previous-tag size; and 7 bytes, short of one 11-byte header. Each
// ends the first call with -1, so the 10-byte media sent afterwards never shows up.
TEST(FlvOutput, MalformedAggregatesEndTheDownload) {
  const auto good = flvTag(8, 0, {1, 2, 3}, 14);
  auto cutInsideData = concat({good, flvTag(9, 0, std::vector<uint8_t>(20), 31)});
  cutInsideData.resize(cutInsideData.size() - 10);
  const std::vector<std::vector<uint8_t>> malformed = {
      cutInsideData,
      concat({good, {9, 0, 0}}),
      concat({flvTag(8, 0, {1, 2, 3}, std::nullopt), {0, 0}}),
      std::vector<uint8_t>(7, 0),
  };
  for (size_t i = 0; i < malformed.size(); ++i) {
    SCOPED_TRACE(i);
    const auto result = download([&](RtmpPeerSession& peer) {
      peer.send({.channel = 6, .type = 22, .streamId = 1, .body = malformed[i]});
      peer.sendMedia(8, 0, 10);
    });
    EXPECT_EQ(result.results, (std::vector<int>{-1}));
    EXPECT_FALSE(result.connectedAtEnd);
  }
}

// A type-18 message is written as a tag, with 18 at byte 13 after the file header, yet leaves the
// type flags at 0. The duration is also taken from script data inside an aggregate.
TEST(FlvOutput, MetadataSetsTheDurationAndIsWritten) {
  const auto result = download(
      [](RtmpPeerSession& peer) { peer.send({.channel = 5, .type = 18, .streamId = 1, .body = metadataBody(120.5)}); });
  EXPECT_EQ(result.duration, 120.5);
  ASSERT_EQ(result.outputs.size(), 1u);
  EXPECT_EQ(result.outputs[0][13], 18);
  EXPECT_EQ(result.state.flvTypeFlags, 0);

  const auto fromAggregate = download([](RtmpPeerSession& peer) {
    peer.send({.channel = 5, .type = 22, .streamId = 1, .body = flvTag(18, 0, metadataBody(75), std::nullopt)});
  });
  EXPECT_EQ(fromAggregate.duration, 75.0);
}

}  // namespace
}  // namespace quillix::rtmp
