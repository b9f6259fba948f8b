/*
 * Tests the iTunes import helpers: the generated script against a fixture file, the twelve-digit
 * local time stamp, and how a download's path is renamed for import with a given stamp.
 */
#include "engine/itunes_import.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "tests/support/files.h"

namespace quillix {
namespace {

TEST(ItunesScript, MatchesTheExpectedFileByteForByte) {
  const std::string expected =
      test::readFile(std::string(QUILLIX_SOURCE_DIR) + "/tests/engine/fixtures/iits_expected.js");
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(itunesScript("/home/ann/Videos/odd\\name\\clip121226130501.mp4"), expected);
}

TEST(ItunesTimeStamp, IsTwelveDigitsOfLocalTime) {
  // TZ is forced to UTC so the digits do not depend on the machine; 0 shows the order: day, month,
  // two-digit year, hour, minute, second.
  setenv("TZ", "UTC", 1);
  tzset();
  EXPECT_EQ(itunesTimeStamp(1797080701), "121226130501");
  EXPECT_EQ(itunesTimeStamp(0), "010170000000");
}

struct ImportPathCase {
  std::string path;
  std::string expected;
};

// Only the file name is lowercased. Where each .mp4 stood the stamp goes, with only the last
// keeping its extension. Odd.mov just gains .mp4, and the .MP3 path is returned unchanged.
TEST(ItunesImportPath, LowerCasesTheNameAndStampsMp4Files) {
  const std::vector<ImportPathCase> cases = {
      {"/home/Ann/Videos/My Clip.mp4", "/home/Ann/Videos/my clipSTAMP.mp4"},
      {"/home/Ann/Videos/Show.MP4.Part.Mp4", "/home/Ann/Videos/showSTAMP.partSTAMP.mp4"},
      {"/home/Ann/Videos/Odd.mov", "/home/Ann/Videos/odd.mov.mp4"},
      {"/home/Ann/Music/Song.MP3", "/home/Ann/Music/Song.MP3"},
      {"Bare.mp4", "bareSTAMP.mp4"},
  };
  for (const ImportPathCase& c : cases) EXPECT_EQ(itunesImportPath(c.path, "STAMP"), c.expected) << c.path;
}

}  // namespace
}  // namespace quillix
