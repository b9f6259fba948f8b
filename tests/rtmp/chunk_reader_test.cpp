// The chunk reader over bytes in memory, with every allocation of the test program watched, so
// that a length a server announces but never sends can be seen to cost nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "rtmp/rtmp_packet.h"
#include "tests/rtmp/allocation_watch.h"

namespace quillix::rtmp {
namespace {

class MemorySource final : public ChunkSource {
 public:
  explicit MemorySource(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}
  bool readExact(std::span<uint8_t> into) override {
    if (into.size() > bytes_.size() - at_) return false;
    std::copy_n(bytes_.begin() + static_cast<ptrdiff_t>(at_), into.size(), into.begin());
    at_ += into.size();
    return true;
  }

 private:
  std::vector<uint8_t> bytes_;
  size_t at_ = 0;
};

// A video message of `size` bytes on chunk stream 4 as chunks of `chunkSize`, cut off after
// `sent` body bytes.
std::vector<uint8_t> videoMessage(uint32_t size, size_t sent, size_t chunkSize) {
  std::vector<uint8_t> bytes = {
      0x04, 0, 0, 0, static_cast<uint8_t>(size >> 16), static_cast<uint8_t>(size >> 8), static_cast<uint8_t>(size), 9,
      1,    0, 0, 0};
  bytes.reserve(bytes.size() + sent + sent / chunkSize);
  for (size_t i = 0; i < sent; ++i) {
    if (i > 0 && i % chunkSize == 0) bytes.push_back(0xC4);
    bytes.push_back(static_cast<uint8_t>(i % 251));
  }
  return bytes;
}

TEST(ChunkReader, MemoryFollowsTheBytesThatArriveNotTheAnnouncedLength) {
  for (const int32_t chunkSize : {DefaultChunkSize, 0xFFFFFF}) {
    SCOPED_TRACE(chunkSize);
    ChunkReader reader;
    ASSERT_TRUE(reader.setChunkSize(chunkSize));
    // A message announced at 16 MiB of which 1000 bytes come before the connection ends.
    MemorySource source(videoMessage(0xFFFFFF, 1000, static_cast<size_t>(chunkSize)));
    quillix::test::resetLargestAllocation();
    RtmpPacket* message = nullptr;
    ChunkReader::Result result = ChunkReader::Result::Incomplete;
    while (result == ChunkReader::Result::Incomplete) result = reader.readChunk(source, message);
    EXPECT_EQ(result, ChunkReader::Result::Broken);
    EXPECT_LE(quillix::test::largestAllocation(), 2 * BodyGrowthStep);
  }
}

TEST(ChunkReader, TheLongestMessageArrivesWholeInOneChunk) {
  ChunkReader reader;
  ASSERT_TRUE(reader.setChunkSize(0xFFFFFF));
  MemorySource source(videoMessage(0xFFFFFF, 0xFFFFFF, 0xFFFFFF));
  RtmpPacket* message = nullptr;
  ASSERT_EQ(reader.readChunk(source, message), ChunkReader::Result::Complete);
  ASSERT_NE(message, nullptr);
  ASSERT_EQ(message->bodySize, 0xFFFFFFu);
  ASSERT_EQ(message->payload().size(), 0xFFFFFFu);
  EXPECT_EQ(message->payload()[0xFFFFFE], static_cast<uint8_t>(0xFFFFFE % 251));
  EXPECT_EQ(message->streamId, 1u);
}

}  // namespace
}  // namespace quillix::rtmp
