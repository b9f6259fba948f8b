/*
 * Checks the file helpers of platform/sys: the disk reserve arithmetic, moves that never replace a
 * file, the numbering of taken names, and deletes, sizes and copies, each in a fresh temporary
 * folder.
 */
#include "platform/sys/files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/sys/disk_reserve.h"
#include "tests/support/files.h"

namespace quillix::sys {
namespace {

using test::readFile;
using test::TempFolder;
using test::writeFile;

// A small disk keeps a share of itself free, a large one no more than the cap.
TEST(DiskReserveTest, KeepsTheSmallerOfTheCapAndTheShareOfTheDisk) {
  constexpr uint64_t MiB = uint64_t{1} << 20;
  constexpr uint64_t GiB = uint64_t{1} << 30;
  // Each case is a reserve, a disk size and the bytes expected to be kept. The product cases
  // expect a twentieth of the disk up to one GiB: 4 MiB keeps 209715 (4194304 / 20, rounded down)
  // and 10 GiB keeps 512 MiB. UINT64_MAX must still give the cap. {2 MiB, 100} keeps all of a 1
  // MiB disk but only 2 MiB of a 4 MiB one, and a cap of 0 keeps nothing.
  const std::tuple<DiskReserve, uint64_t, uint64_t> cases[] = {
      {ProductDiskReserve, 4 * MiB, 209'715},
      {ProductDiskReserve, 10 * GiB, 512 * MiB},
      {ProductDiskReserve, 20 * GiB, GiB},
      {ProductDiskReserve, 500 * GiB, GiB},
      {ProductDiskReserve, UINT64_MAX, GiB},
      {ProductDiskReserve, 0, 0},
      {DiskReserve{2 * MiB, 100}, 4 * MiB, 2 * MiB},
      {DiskReserve{2 * MiB, 100}, MiB, MiB},
      {DiskReserve{0, 100}, GiB, 0},
  };
  for (const auto& [reserve, disk, kept] : cases) {
    EXPECT_EQ(reservedBytes(reserve, disk), kept)
        << reserve.atMostBytes << " " << reserve.percentOfDisk << "% of " << disk;
  }
}

TEST(MoveFileNoReplace, MovesOnlyOntoAFreeName) {
  TempFolder folder;
  writeFile(folder / "a", "first");
  writeFile(folder / "b", "second");
  // A taken target refuses the move, and both contents stay as they were.
  EXPECT_FALSE(moveFileNoReplace(folder / "a", folder / "b"));
  EXPECT_EQ(readFile(folder / "a"), "first");
  EXPECT_EQ(readFile(folder / "b"), "second");

  EXPECT_TRUE(moveFileNoReplace(folder / "a", folder / "c"));
  EXPECT_FALSE(fileExists(folder / "a"));
  EXPECT_EQ(readFile(folder / "c"), "first");

  // A missing source fails without creating the target.
  EXPECT_FALSE(moveFileNoReplace(folder / "missing", folder / "d"));
  EXPECT_FALSE(fileExists(folder / "d"));
}

// /dev/shm is a memory file system on Linux; the build tree normally is not, so this move has to
// copy. Where both share a file system the move is a rename, which the test accepts as well.
TEST(MoveFileNoReplace, MovesAcrossFileSystems) {
  TempFolder local;
  // The process id keeps concurrent runs apart, and deleting first clears a file left by an
  // earlier run with the same id.
  const std::string shmTarget = "/dev/shm/quillix-files-test-" + std::to_string(getpid());
  deleteFile(shmTarget);
  const std::string source = std::string(QUILLIX_BIN_DIR) + "/files-test-source-" + std::to_string(getpid());
  writeFile(source, std::string(200000, 'x'));
  ASSERT_TRUE(moveFileNoReplace(source, shmTarget));
  EXPECT_FALSE(fileExists(source));
  EXPECT_EQ(fileSize(shmTarget), 200000u);

  writeFile(source, "keep me");
  // The target now exists, so the move is refused and the source keeps its new content.
  EXPECT_FALSE(moveFileNoReplace(source, shmTarget));
  EXPECT_EQ(readFile(source), "keep me");
  EXPECT_EQ(fileSize(shmTarget), 200000u);
  deleteFile(source);
  deleteFile(shmTarget);
}

TEST(NumberedName, GoesBeforeTheExtensionOfTheFileName) {
  // The number goes before the last dot of the file name only. A dot in a folder name
  // ("/a.b/clip") or a leading dot (".hidden") gives no extension, and a trailing dot keeps its
  // empty extension.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/v/QX3.flv", "/v/QX3 (2).flv"}, {"/out/My.Clip.mp4", "/out/My.Clip (2).mp4"},
      {"/v/QX12.", "/v/QX12 (2)."},     {"/a.b/clip", "/a.b/clip (2)"},
      {"/a/.hidden", "/a/.hidden (2)"}, {"name.wav", "name (2).wav"},
  };
  for (const auto& [path, numbered] : cases) EXPECT_EQ(numberedName(path, 2), numbered) << path;
  EXPECT_EQ(numberedName("/v/QX3.flv", 10), "/v/QX3 (10).flv");
}

TEST(CreateUnderFreeName, TakesTheFirstFreeNameAndLeavesTakenOnesAlone) {
  TempFolder folder;
  // A free name is taken as given, and the file is created there.
  EXPECT_EQ(createUnderFreeName(folder / "clip.mp4"), folder / "clip.mp4");
  writeFile(folder / "clip.mp4", "earlier");
  writeFile(folder / "clip (3).mp4", "earlier 3");
  EXPECT_EQ(createUnderFreeName(folder / "clip.mp4"), folder / "clip (2).mp4");
  // (2) was taken by the call before and (3) by the test, so the first free name is (4); it is
  // created empty, as the size check shows.
  EXPECT_EQ(createUnderFreeName(folder / "clip.mp4"), folder / "clip (4).mp4");
  EXPECT_EQ(readFile(folder / "clip.mp4"), "earlier");
  EXPECT_EQ(readFile(folder / "clip (3).mp4"), "earlier 3");
  EXPECT_EQ(fileSize(folder / "clip (4).mp4"), 0u);
  // A missing folder gives no name.
  EXPECT_FALSE(createUnderFreeName(folder / "missing/clip.mp4").has_value());
}

TEST(MoveToFreeName, NeverReplacesAFileAndNeverMovesAFileAwayFromItsOwnName) {
  TempFolder folder;
  writeFile(folder / "QX0.flv", "earlier run");
  writeFile(folder / "new", "this run");
  // The target name is taken, so the file lands under the first free numbered form.
  EXPECT_EQ(moveToFreeName(folder / "new", folder / "QX0.flv"), folder / "QX0 (2).flv");
  EXPECT_EQ(readFile(folder / "QX0.flv"), "earlier run");
  EXPECT_EQ(readFile(folder / "QX0 (2).flv"), "this run");
  // A download already under a numbered form of its name stays where it is.
  EXPECT_EQ(moveToFreeName(folder / "QX0 (2).flv", folder / "QX0.flv"), folder / "QX0 (2).flv");
  EXPECT_EQ(readFile(folder / "QX0 (2).flv"), "this run");
  // A missing source gives nothing and claims no numbered name.
  EXPECT_FALSE(moveToFreeName(folder / "missing", folder / "QX0.flv").has_value());
  EXPECT_FALSE(fileExists(folder / "QX0 (3).flv"));
}

TEST(DeleteFile, MissingFileIsNoError) {
  TempFolder folder;
  writeFile(folder / "a", "x");
  EXPECT_TRUE(deleteFile(folder / "a"));
  EXPECT_FALSE(fileExists(folder / "a"));
  // A second delete of a file that is no longer there still succeeds.
  EXPECT_TRUE(deleteFile(folder / "a"));
}

TEST(FileSize, OnlyForRegularFiles) {
  TempFolder folder;
  writeFile(folder / "nine", "123456789");
  EXPECT_EQ(fileSize(folder / "nine"), 9u);
  EXPECT_FALSE(fileSize(folder / "missing").has_value());
  // A folder is not a regular file, so it has no size.
  EXPECT_FALSE(fileSize(folder.path().string()).has_value());
}

TEST(CopyFile, ReplacesTheTarget) {
  TempFolder folder;
  writeFile(folder / "a", "new");
  writeFile(folder / "b", "old and longer");
  // The shorter source replaces the longer target whole, with no tail of the old text left.
  EXPECT_TRUE(copyFile(folder / "a", folder / "b"));
  EXPECT_EQ(readFile(folder / "b"), "new");
  EXPECT_EQ(readFile(folder / "a"), "new");
  EXPECT_FALSE(copyFile(folder / "missing", folder / "c"));
}

// A symbolic link is never followed: named itself it stays with what it leads to, and inside a
// folder that goes it goes alone.
TEST(DeleteFolderTree, NeverFollowsASymbolicLink) {
  const TempFolder folder;
  std::filesystem::create_directories(folder / "victim");
  writeFile(folder / "victim/keep", "kept");
  std::filesystem::create_directory_symlink(folder / "victim", folder / "link");
  // Deleting the link keeps the link itself and therefore what it leads to.
  deleteFolderTree(folder / "link");
  EXPECT_TRUE(isSymbolicLink(folder / "link"));
  std::filesystem::create_directories(folder / "tree/sub");
  writeFile(folder / "tree/sub/piece", "piece");
  std::filesystem::create_directory_symlink(folder / "victim", folder / "tree/sub/link");
  // The tree goes, inner link included, while victim/keep, which that link leads to, stays.
  deleteFolderTree(folder / "tree");
  EXPECT_FALSE(std::filesystem::exists(folder / "tree"));
  // Given a regular file, the delete leaves its content untouched.
  deleteFolderTree(folder / "victim/keep");
  EXPECT_EQ(readFile(folder / "victim/keep"), "kept");
  // A missing path must simply pass without failing the test.
  deleteFolderTree(folder / "missing");
}

}  // namespace
}  // namespace quillix::sys
