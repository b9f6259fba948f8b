// The FLV bytes made from media messages, checked against bytes worked out by hand.
#include "rtmp/flv_tags.h"

#include <gtest/gtest.h>

#include <vector>

namespace quillix::rtmp {
namespace {

using Bytes = std::vector<uint8_t>;

// Joins the parts in order.
Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// Formats `message` and returns its bytes; empty when it gave none or could not be formatted.
Bytes format(const FlvMessage& message, FlvOutputState& state) {
  // formatFlvMessage fills the buffer itself. Only the first bytes->size bytes belong to this
  // message.
  std::vector<uint8_t> buffer;
  const std::optional<FlvBytes> bytes = formatFlvMessage(message, buffer, state);
  if (!bytes) return {};
  return {buffer.begin(), buffer.begin() + static_cast<ptrdiff_t>(bytes->size)};
}

// Audio sets 0x04 and video sets 0x01 in byte 4. The bytes after it are the header length 9 and a
// zero previous-tag size.
TEST(FlvTags, TheFileHeaderCarriesTheTypeFlags) {
  const struct {
    uint8_t flags;
    Bytes header;
  } cases[] = {
      {0, {'F', 'L', 'V', 1, 0x00, 0, 0, 0, 9, 0, 0, 0, 0}},
      {FlvAudioPresent, {'F', 'L', 'V', 1, 0x04, 0, 0, 0, 9, 0, 0, 0, 0}},
      {FlvVideoPresent, {'F', 'L', 'V', 1, 0x01, 0, 0, 0, 9, 0, 0, 0, 0}},
      {FlvAudioPresent | FlvVideoPresent, {'F', 'L', 'V', 1, 0x05, 0, 0, 0, 9, 0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    const FlvFileHeader header = flvFileHeader(c.flags);
    EXPECT_EQ(Bytes(header.begin(), header.end()), c.header) << int{c.flags};
  }
}

// One message, one tag: its header (type, data size, the timestamp's low 24 bits and then its top
// 8, stream id 0), the data, and the tag's size (11 + data) after it.
TEST(FlvTags, EachMediaMessageBecomesOneTagWithItsPreviousTagSize) {
  // headerPending is false, so no file header comes first. Worked values: a time of 0x12345678 is
  // written 34 56 78 and then 12; a size of 70000 is 0x011170, and its trailer 70011 is 0x01117B.
  // Script data sets no flag.
  const struct {
    const char* what;
    uint8_t type;
    uint32_t timestamp;
    Bytes data;
    Bytes header;
    Bytes previousTagSize;
    uint8_t flags;
  } cases[] = {
      {"audio",
       8,
       0x000102,
       {0xAF, 0x01, 0x21},
       {0x08, 0x00, 0x00, 0x03, 0x00, 0x01, 0x02, 0x00, 0x00, 0x00, 0x00},
       {0x00, 0x00, 0x00, 0x0E},
       FlvAudioPresent},
      {"video",
       9,
       40,
       {0x17, 0x00, 0x00, 0x00, 0x00, 0x42},
       {0x09, 0x00, 0x00, 0x06, 0x00, 0x00, 0x28, 0x00, 0x00, 0x00, 0x00},
       {0x00, 0x00, 0x00, 0x11},
       FlvVideoPresent},
      {"script data",
       18,
       0,
       {0x02, 0x00, 0x02, 'o', 'n'},
       {0x12, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
       {0x00, 0x00, 0x00, 0x10},
       0},
      {"time above 24 bits",
       8,
       0x12345678,
       {0xAF, 0x00},
       {0x08, 0x00, 0x00, 0x02, 0x34, 0x56, 0x78, 0x12, 0x00, 0x00, 0x00},
       {0x00, 0x00, 0x00, 0x0D},
       FlvAudioPresent},
      {"data size above 16 bits",
       9,
       0,
       Bytes(70000, 0x55),
       {0x09, 0x01, 0x11, 0x70, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
       {0x00, 0x01, 0x11, 0x7B},
       FlvVideoPresent},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FlvOutputState state{.headerPending = false};
    std::vector<uint8_t> buffer;
    const std::optional<FlvBytes> bytes = formatFlvMessage({c.type, c.timestamp, c.data}, buffer, state);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(bytes->timestamp, c.timestamp);
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + static_cast<ptrdiff_t>(bytes->size)),
              concat({c.header, c.data, c.previousTagSize}));
    EXPECT_EQ(state.flvTypeFlags, c.flags);
  }
}

// The 5-byte video and the 1-byte audio give nothing and leave the header pending. The 2-byte
// audio at time 7 then comes out behind the 13-byte file header, and the 6-byte video after it is
// 6 + 15 bytes, with no header.
TEST(FlvTags, TheFirstBytesStartTheFileAndMediaTooSmallForAFrameIsSkipped) {
  FlvOutputState state;
  EXPECT_EQ(format({9, 0, Bytes(5, 0x17)}, state), Bytes{});
  EXPECT_EQ(format({8, 0, Bytes{0xAF}}, state), Bytes{});
  EXPECT_TRUE(state.headerPending);
  EXPECT_EQ(format({8, 7, Bytes{0xAF, 0x01}}, state),
            (Bytes{'F',  'L',  'V',  1,    0,    0,    0,    0,    9,    0,    0,    0,    0,    0x08, 0x00,
                   0x00, 0x02, 0x00, 0x00, 0x07, 0x00, 0x00, 0x00, 0x00, 0xAF, 0x01, 0x00, 0x00, 0x00, 0x0D}));
  EXPECT_EQ(format({9, 9, Bytes(6, 0x17)}, state).size(), 6u + 15);
  EXPECT_EQ(state.flvTypeFlags, FlvAudioPresent | FlvVideoPresent);
}

// An aggregate's tags are copied; a wrong previous-tag size is repaired (0x63 to 0x0C) and the
// missing last one added (0x0D). Its time is its last tag's.
TEST(FlvTags, AnAggregateKeepsItsTagsWithTheirPreviousTagSizesRepaired) {
  // Data sizes 1 and 2. The video tag's time has low bits 0xC8 and top byte 0x01.
  const Bytes audio = {0x08, 0x00, 0x00, 0x01, 0x00, 0x00, 0x64, 0x00, 0x00, 0x00, 0x00, 0xAA};
  const Bytes video = {0x09, 0x00, 0x00, 0x02, 0x00, 0x00, 0xC8, 0x01, 0x00, 0x00, 0x00, 0xBB, 0xCC};
  FlvOutputState state{.headerPending = false};
  std::vector<uint8_t> buffer;
  const Bytes payload = concat({audio, {0x00, 0x00, 0x00, 0x63}, video});
  const std::optional<FlvBytes> bytes = formatFlvMessage({22, 0, payload}, buffer, state);
  ASSERT_TRUE(bytes);
  EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + static_cast<ptrdiff_t>(bytes->size)),
            concat({audio, {0x00, 0x00, 0x00, 0x0C}, video, {0x00, 0x00, 0x00, 0x0D}}));
  // The message time is 0, but the result takes the last tag's time: top byte 0x01 joined to
  // 0x0000C8.
  EXPECT_EQ(bytes->timestamp, 0x010000C8u);
  EXPECT_EQ(state.flvTypeFlags, FlvAudioPresent | FlvVideoPresent);

  // An empty aggregate gives no bytes and does not start the file.
  FlvOutputState fresh;
  EXPECT_EQ(format({22, 0, Bytes{}}, fresh), Bytes{});
  EXPECT_TRUE(fresh.headerPending);
}

// The third case holds a complete audio tag, yet the flags stay 0. Flags and header are changed
// only once the whole aggregate has passed its checks.
TEST(FlvTags, AMalformedAggregateGivesNothingAndLeavesTheFileUnstarted) {
  const Bytes tag = {0x08, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xAA};
  const struct {
    const char* what;
    Bytes payload;
  } cases[] = {
      {"a header cut short", Bytes(7, 0)},
      {"data beyond the payload", {0x08, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xAA}},
      {"a cut previous-tag size", concat({tag, {0x00, 0x00}})},
      {"a cut next tag", concat({tag, {0x00, 0x00, 0x00, 0x0C, 0x09, 0x00, 0x00}})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FlvOutputState state;
    std::vector<uint8_t> buffer;
    EXPECT_FALSE(formatFlvMessage({22, 0, c.payload}, buffer, state));
    EXPECT_TRUE(state.headerPending);
    EXPECT_EQ(state.flvTypeFlags, 0);
  }
}

}  // namespace
}  // namespace quillix::rtmp
