// Runs the real sinken.dll on files made here with zlib.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/sys/processes.h"
#include "tests/support/files.h"
#include "tests/support/gzip.h"

namespace {

using quillix::test::gzipped;
using quillix::test::randomBytes;
using quillix::test::readFile;
using quillix::test::TempFolder;
using quillix::test::writeFile;

// The decoder runs as its own process from the build folder, so the tests see only its exit status
// and the files it leaves behind.
const std::string Decoder = std::string(QUILLIX_BIN_DIR) + "/sinken.dll";

// Puts the decoder path before the given arguments and returns what runProcess reports; tests
// compare it with 0, so a run that yields no status at all also counts as a failure.
std::optional<int> decode(const std::vector<std::string>& arguments) {
  std::vector<std::string> argv = {Decoder};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return quillix::sys::runProcess(argv);
}

// Counts every entry, so a temporary file left behind or a second output raises the number the
// tests expect.
size_t filesIn(const TempFolder& folder) {
  return static_cast<size_t>(std::distance(std::filesystem::directory_iterator(folder.path()), {}));
}

TEST(Sinken, ReplacesTheCompressedFileByItsContent) {
  TempFolder folder;
  // Random bytes followed by a long run of one letter give data that is both hard and easy to
  // compress.
  const std::string content = randomBytes(300000, 7) + std::string(200000, 'a');
  writeFile(folder / "QX3.flv.gz", gzipped(content));
  EXPECT_EQ(decode({"-d", "-f", folder / "QX3.flv.gz"}), 0);
  EXPECT_EQ(readFile(folder / "QX3.flv"), content);
  EXPECT_FALSE(std::filesystem::exists(folder / "QX3.flv.gz"));
  EXPECT_EQ(filesIn(folder), 1u);
}

TEST(Sinken, OverwritesAnExistingOutputAndTakesCombinedFlags) {
  TempFolder folder;
  writeFile(folder / "a.gz", gzipped("fresh"));
  writeFile(folder / "a", "stale content that is longer");
  // Grouped flags must work, and the output must be replaced: the old content is longer than
  // "fresh", so any leftover bytes would show.
  EXPECT_EQ(decode({"-df", folder / "a.gz"}), 0);
  EXPECT_EQ(readFile(folder / "a"), "fresh");
}

TEST(Sinken, JoinsMembersAndIgnoresTrailingBytes) {
  TempFolder folder;
  // Three members, the middle one empty, then five zero bytes: the contents are joined and the
  // trailing zeros don't cause a failure.
  writeFile(folder / "a.gz", gzipped("one,") + gzipped("") + gzipped("two") + std::string(5, '\0'));
  EXPECT_EQ(decode({"-d", "-f", folder / "a.gz"}), 0);
  EXPECT_EQ(readFile(folder / "a"), "one,two");
}

TEST(Sinken, CorruptInputLeavesBothFilesAsTheyWere) {
  const std::string good = gzipped(randomBytes(100000, 7));
  std::string badChecksum = good;
  // A gzip file ends with the CRC-32 and then the size, four bytes each, so size - 6 falls inside
  // the CRC.
  badChecksum[badChecksum.size() - 6] ^= 0x55;
  std::string badData = good;
  badData[good.size() / 2] ^= 0x55;
  const std::vector<std::string> corrupt = {
      "",
      "not gzip at all",
      good.substr(0, 2),
      good.substr(0, good.size() / 2),
      good.substr(0, good.size() - 1),
      badChecksum,
      badData,
  };
  for (const std::string& compressed : corrupt) {
    TempFolder folder;
    writeFile(folder / "a.gz", compressed);
    writeFile(folder / "a", "previous");
    EXPECT_NE(decode({"-d", "-f", folder / "a.gz"}), 0) << compressed.size();
    EXPECT_EQ(readFile(folder / "a.gz"), compressed);
    EXPECT_EQ(readFile(folder / "a"), "previous");
    // Two entries means no temporary or partial output was left beside the untouched files.
    EXPECT_EQ(filesIn(folder), 2u);
  }
}

TEST(Sinken, RefusesWhatItCannotDo) {
  TempFolder folder;
  writeFile(folder / "a.flv", gzipped("x"));
  writeFile(folder / "b.gz", gzipped("x"));
  // The refusals, in order: a name without .gz, no -d, an unknown flag, a missing input and no
  // file at all.
  EXPECT_NE(decode({"-d", "-f", folder / "a.flv"}), 0);
  EXPECT_NE(decode({"-f", folder / "b.gz"}), 0);
  EXPECT_NE(decode({"-d", "-x", folder / "b.gz"}), 0);
  EXPECT_NE(decode({"-d", folder / "missing.gz"}), 0);
  EXPECT_NE(decode({"-d"}), 0);
  EXPECT_EQ(filesIn(folder), 2u);
}

}  // namespace
