// The file of a download in ranges against real files: ranges written out of order give the exact
// file, the whole ranges never name a byte the file does not hold, a file with holes never passes
// for a finished one, the disk reserve stops a write-out, and a quit writes out what was gathered.
#include "engine/range_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/download_file.h"
#include "engine/file_write_out.h"
#include "platform/sys/disk_reserve.h"
#include "tests/support/files.h"
#include "tests/support/small_disk.h"

namespace quillix {
namespace {

std::span<const uint8_t> bytesOf(const std::string& source, uint64_t from, uint64_t count) {
  return {reinterpret_cast<const uint8_t*>(source.data()) + from, static_cast<size_t>(count)};
}

// Every byte the ranges name holds, in the file at `path`, the source's byte of that place.
void expectRangesHoldTheSource(const std::string& path, const ByteRanges& ranges, const std::string& source) {
  const std::string file = test::readFile(path);
  ASSERT_EQ(file.size(), source.size()) << "the file has its full length from the start";
  uint64_t at = 0;
  for (const auto& [first, end] : ranges.holes(source.size())) {
    ASSERT_EQ(file.compare(at, first - at, source, at, first - at), 0) << "bytes " << at << "-" << first - 1;
    at = end;
  }
  ASSERT_EQ(file.compare(at, std::string::npos, source, at), 0) << "bytes from " << at;
}

// The published text follows the file's ranges.
struct Published {
  std::optional<std::string> text;
  RangeFile::Publish publish() {
    return [this](std::string wholeRanges) { text = std::move(wholeRanges); };
  }
};

TEST(RangeFile, RangesWrittenOutOfOrderMakeTheExactFile) {
  const test::TempFolder folder;
  const std::string path = folder / "QX1.mp4";
  const std::string source = test::randomBytes(3 * 1024 * 1024 + 12345, 30);
  Published published;
  RangeFile file(published.publish());
  ASSERT_TRUE(file.create(path, source.size())) << file.failure();
  EXPECT_EQ(published.text, "") << "a download in ranges with none of them whole yet";

  // Ranges of uneven lengths, one of a single byte, taken in turns in pieces of uneven sizes.
  const std::vector<uint64_t> starts = {2600000, 0, 1500001, 700000, 1500000};
  const std::vector<uint64_t> ends = {source.size(), 700000, 2600000, 1500000, 1500001};
  std::vector<RangeFile::Writer> writers;
  for (const uint64_t start : starts) writers.push_back(file.writer(start));
  std::vector<uint64_t> taken = starts;
  for (int round = 0; taken != ends; ++round) {
    for (size_t i = 0; i < writers.size(); ++i) {
      const uint64_t count = std::min<uint64_t>(ends[i] - taken[i], 1000 + (round * 7919 + i * 104729) % 40000);
      ASSERT_TRUE(writers[i].write(bytesOf(source, taken[i], count)));
      taken[i] += count;
      EXPECT_EQ(writers[i].end(), taken[i]);
    }
    if (round % 10 == 0) {
      const ByteRanges ranges = file.ranges();
      expectRangesHoldTheSource(path, ranges, source);
      EXPECT_EQ(published.text, ranges.text());
      EXPECT_EQ(file.wholeBytes(), ranges.wholeBytes());
    }
  }
  EXPECT_FALSE(file.ranges().covers(source.size())) << "the last bytes of each range are still gathered";
  writers.clear();
  EXPECT_TRUE(file.ranges().covers(source.size())) << "a writer writes out what it gathered when it goes";
  ASSERT_TRUE(file.finish()) << file.failure();
  EXPECT_EQ(test::readFile(path), source);
  EXPECT_EQ(published.text, "0-" + std::to_string(source.size() - 1));
}

TEST(RangeFile, AFileWithHolesNeverPassesForFinishedAndAResumeFillsThem) {
  const test::TempFolder folder;
  const std::string path = folder / "QX2.mp4";
  const std::string source = test::randomBytes(8 * 1024 * 1024, 31);
  const uint64_t total = source.size();
  const uint64_t half = total / 2;
  {
    RangeFile file;
    ASSERT_TRUE(file.create(path, total));
    struct stat status {};
    ASSERT_EQ(stat(path.c_str(), &status), 0);
    EXPECT_EQ(static_cast<uint64_t>(status.st_size), total);
    EXPECT_LT(status.st_blocks * 512, 1024 * 1024) << "the holes take no room on the disk";
    RangeFile::Writer last = file.writer(half);
    EXPECT_FALSE(last.write(bytesOf(source, half, total - half + 1))) << "one byte beyond the length";
    ASSERT_TRUE(last.write(bytesOf(source, half, total - half)));
    ASSERT_TRUE(last.flush());
    EXPECT_FALSE(file.finish()) << "the first half is a hole";
    EXPECT_NE(file.failure().find("whole"), std::string::npos) << file.failure();
    EXPECT_EQ(file.ranges().text(), std::to_string(half) + "-" + std::to_string(total - 1));
  }
  const std::optional<ByteRanges> kept = ByteRanges::parse(std::to_string(half) + "-" + std::to_string(total - 1), total);
  ASSERT_TRUE(kept);
  for (const uint64_t otherTotal : {total - 1, total + 1}) {
    RangeFile file;
    EXPECT_FALSE(file.openToResume(path, otherTotal, *kept)) << "a file of another length starts over";
  }
  Published published;
  RangeFile file(published.publish());
  ASSERT_TRUE(file.openToResume(path, total, *kept)) << file.failure();
  EXPECT_EQ(published.text, kept->text());
  EXPECT_EQ(file.wholeBytes(), total - half);
  ASSERT_TRUE(file.writer(0).write(bytesOf(source, 0, half)));
  ASSERT_TRUE(file.finish()) << file.failure();
  EXPECT_EQ(test::readFile(path), source);
}

// A disk of 4 MiB that keeps 2 MiB free: a file of 1 MiB fits, one of 3 MiB does not, and its
// writing stops within one write-out of the reserve with its ranges naming only bytes written.
TEST(RangeFile, AWriteOutStopsAtTheDiskReserve) {
  test::SmallDisk disk("4m");
  if (!disk.mounted()) GTEST_SKIP() << "mounting a small file system needs root";
  constexpr uint64_t Reserve = 2 * 1024 * 1024;
  sys::setDiskReserve({Reserve, 100});
  {
    RangeFile fits;
    ASSERT_TRUE(fits.create(disk / "fits.mp4", 1024 * 1024));
    EXPECT_TRUE(fits.keepsDiskReserve());
  }
  const std::string source = test::randomBytes(3 * 1024 * 1024, 32);
  RangeFile file;
  ASSERT_TRUE(file.create(disk / "large.mp4", source.size()));
  EXPECT_FALSE(file.keepsDiskReserve());
  EXPECT_TRUE(file.reserveReached());
  RangeFile::Writer writer = file.writer(0);
  uint64_t offered = 0;
  while (offered < source.size() && writer.write(bytesOf(source, offered, 64 * 1024))) offered += 64 * 1024;
  EXPECT_LT(offered, source.size()) << "the writing stopped";
  EXPECT_TRUE(file.reserveReached());
  EXPECT_NE(file.failure().find("disk full"), std::string::npos) << file.failure();
  const ByteRanges ranges = file.ranges();
  EXPECT_GT(ranges.wholeBytes(), 0U);
  expectRangesHoldTheSource(disk / "large.mp4", ranges, source);
  const std::filesystem::space_info space = std::filesystem::space(disk / "");
  EXPECT_GE(space.free, Reserve);
  EXPECT_LT(space.free, Reserve + 256 * 1024) << "it stopped within one write-out of the reserve";
  sys::setDiskReserve(sys::ProductDiskReserve);
}

// What the writers of a download in ranges and a single transfer's file gathered reaches the files
// at a quit, and the ranges then name it.
TEST(RangeFile, AQuitWritesOutWhatWasGatheredAndMarksItsRanges) {
  const test::TempFolder folder;
  const std::string source = test::randomBytes(1024 * 1024, 33);
  Published published;
  RangeFile file(published.publish());
  ASSERT_TRUE(file.create(folder / "QX3.mp4", source.size()));
  RangeFile::Writer first = file.writer(0);
  RangeFile::Writer middle = file.writer(500000);
  ASSERT_TRUE(first.write(bytesOf(source, 0, 1000)));
  ASSERT_TRUE(middle.write(bytesOf(source, 500000, 2000)));
  DownloadFile single;
  ASSERT_TRUE(single.create(folder / "QX4.mp4"));
  ASSERT_TRUE(single.write(bytesOf(source, 0, 3000)));
  EXPECT_EQ(file.wholeBytes(), 0U);
  EXPECT_EQ(single.storedBytes(), 0);

  writeOutOpenFiles();
  const std::string written = "0-999,500000-501999";
  EXPECT_EQ(file.ranges().text(), written);
  EXPECT_EQ(published.text, written);
  expectRangesHoldTheSource(folder / "QX3.mp4", file.ranges(), source);
  EXPECT_EQ(single.storedBytes(), 3000);
  EXPECT_EQ(test::readFile(folder / "QX4.mp4"), source.substr(0, 3000));
}

}  // namespace
}  // namespace quillix
