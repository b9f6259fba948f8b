#include "platform/sys/files.h"

#include <gtest/gtest.h>

#include "tests/support/files.h"

namespace quillix::sys {
namespace {

using test::readFile;
using test::TempFolder;
using test::writeFile;

TEST(MoveFileNoReplace, MovesOnlyOntoAFreeName) {
  TempFolder folder;
  writeFile(folder / "a", "first");
  writeFile(folder / "b", "second");
  EXPECT_FALSE(moveFileNoReplace(folder / "a", folder / "b"));
  EXPECT_EQ(readFile(folder / "a"), "first");
  EXPECT_EQ(readFile(folder / "b"), "second");

  EXPECT_TRUE(moveFileNoReplace(folder / "a", folder / "c"));
  EXPECT_FALSE(fileExists(folder / "a"));
  EXPECT_EQ(readFile(folder / "c"), "first");

  EXPECT_FALSE(moveFileNoReplace(folder / "missing", folder / "d"));
  EXPECT_FALSE(fileExists(folder / "d"));
}

// /dev/shm is a memory file system on Linux; the build tree normally is not, so this move has to
// copy. Where both share a file system the move is a rename, which the test accepts as well.
TEST(MoveFileNoReplace, MovesAcrossFileSystems) {
  TempFolder local;
  const std::string shmTarget = "/dev/shm/quillix-files-test-" + std::to_string(getpid());
  deleteFile(shmTarget);
  const std::string source = std::string(QUILLIX_BIN_DIR) + "/files-test-source-" + std::to_string(getpid());
  writeFile(source, std::string(200000, 'x'));
  ASSERT_TRUE(moveFileNoReplace(source, shmTarget));
  EXPECT_FALSE(fileExists(source));
  EXPECT_EQ(fileSize(shmTarget), 200000u);

  writeFile(source, "keep me");
  EXPECT_FALSE(moveFileNoReplace(source, shmTarget));
  EXPECT_EQ(readFile(source), "keep me");
  EXPECT_EQ(fileSize(shmTarget), 200000u);
  deleteFile(source);
  deleteFile(shmTarget);
}

TEST(DeleteFile, MissingFileIsNoError) {
  TempFolder folder;
  writeFile(folder / "a", "x");
  EXPECT_TRUE(deleteFile(folder / "a"));
  EXPECT_FALSE(fileExists(folder / "a"));
  EXPECT_TRUE(deleteFile(folder / "a"));
}

TEST(FileSize, OnlyForRegularFiles) {
  TempFolder folder;
  writeFile(folder / "nine", "123456789");
  EXPECT_EQ(fileSize(folder / "nine"), 9u);
  EXPECT_FALSE(fileSize(folder / "missing").has_value());
  EXPECT_FALSE(fileSize(folder.path().string()).has_value());
}

TEST(CopyFile, ReplacesTheTarget) {
  TempFolder folder;
  writeFile(folder / "a", "new");
  writeFile(folder / "b", "old and longer");
  EXPECT_TRUE(copyFile(folder / "a", folder / "b"));
  EXPECT_EQ(readFile(folder / "b"), "new");
  EXPECT_EQ(readFile(folder / "a"), "new");
  EXPECT_FALSE(copyFile(folder / "missing", folder / "c"));
}

}  // namespace
}  // namespace quillix::sys
