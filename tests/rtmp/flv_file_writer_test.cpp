// The FLV file writer: the header written first gets its type flags once the file is finished.
#include "rtmp/flv_file_writer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rtmp/flv_tags.h"
#include "tests/support/files.h"

namespace quillix::rtmp {
namespace {

using Bytes = std::vector<uint8_t>;

std::string text(const Bytes& bytes) { return {bytes.begin(), bytes.end()}; }

// The header as written, 'F' 'L' 'V' 1 with no flags, and one audio tag of two bytes after it.
const Bytes Unflagged = {'F', 'L', 'V', 1, 0x00, 0, 0, 0, 9, 0, 0, 0, 0};
const Bytes AudioTag = {0x08, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0xAF, 0x01, 0, 0, 0, 0x0D};

TEST(FlvFileWriter, FinishingPutsTheTypeFlagsIntoTheHeaderWrittenFirst) {
  const test::TempFolder folder;
  const std::string path = folder / "clip.flv";
  FlvFileWriter file(path);
  ASSERT_TRUE(file.isOpen());
  ASSERT_TRUE(file.write(Unflagged));
  ASSERT_TRUE(file.write(AudioTag));
  EXPECT_EQ(file.written(), Unflagged.size() + AudioTag.size());
  EXPECT_TRUE(file.finish(FlvAudioPresent | FlvVideoPresent));
  Bytes expected = Unflagged;
  expected[4] = 0x05;
  expected.insert(expected.end(), AudioTag.begin(), AudioTag.end());
  EXPECT_EQ(test::readFile(path), text(expected));
  EXPECT_TRUE(file.finish(FlvAudioPresent));
  EXPECT_EQ(test::readFile(path), text(expected));
}

// A file that took no bytes stays empty rather than gaining a lone flags byte; one that was never
// created is finished without complaint.
TEST(FlvFileWriter, AFileWithoutBytesGetsNoFlags) {
  const test::TempFolder folder;
  FlvFileWriter empty(folder / "empty.flv");
  ASSERT_TRUE(empty.write({}));
  EXPECT_TRUE(empty.finish(FlvAudioPresent));
  EXPECT_EQ(test::readFile(folder / "empty.flv"), "");

  FlvFileWriter missing(folder / "gone/clip.flv");
  EXPECT_FALSE(missing.isOpen());
  EXPECT_TRUE(missing.finish(FlvAudioPresent));
}

}  // namespace
}  // namespace quillix::rtmp
