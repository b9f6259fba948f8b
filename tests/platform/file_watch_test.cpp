/*
 * Checks that a FileWatch on one file ends a wait promptly for each change to that file and not
 * for other files in its folder. It also checks that the watch stops watching when its folder is
 * missing or goes away.
 */
#include "platform/sys/file_watch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <fstream>
#include <string>
#include <thread>

#include "tests/support/files.h"

namespace quillix::sys {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Append mode creates the file when it is missing, so appending "" makes an empty file.
void append(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::app) << text; }

// A change made on another thread a little after the wait began.
bool changeEndsWait(FileWatch& watch, const std::function<void()>& change, int timeoutMs) {
  // The 50 ms sleep lets waitForChange begin before the change. Joining before the return keeps
  // the captured references alive while the thread uses them.
  std::thread changer([&] {
    std::this_thread::sleep_for(50ms);
    change();
  });
  const bool changed = watch.waitForChange(timeoutMs);
  changer.join();
  return changed;
}

TEST(FileWatch, EveryChangeOfTheFileEndsTheWaitAtOnceAndOthersOfItsFolderDoNot) {
  test::TempFolder folder;
  const fs::path file = folder.path() / "keys.log";
  const fs::path other = folder.path() / "other.log";
  struct Case {
    const char* what;
    std::function<void()> change;
    bool ends;
  };
  // The cases run in order on one watch: the rename needs other.log from the case before it, and
  // the removal needs the file the rename left.
  const Case cases[] = {
      {"made", [&] { append(file, ""); }, true},
      {"written", [&] { append(file, "line\n"); }, true},
      {"emptied", [&] { fs::resize_file(file, 0); }, true},
      {"another file written", [&] { append(other, "line\n"); }, false},
      {"replaced by a rename", [&] { fs::rename(other, file); }, true},
      {"nothing", [] {}, false},
      {"removed", [&] { fs::remove(file); }, true},
  };
  FileWatch watch(file.string());
  ASSERT_TRUE(watch.watching());
  for (const Case& c : cases) {
    const auto began = std::chrono::steady_clock::now();
    // A change must end a wait within 5000 ms and is then held to one second; a non-change must
    // let a 400 ms wait time out.
    EXPECT_EQ(changeEndsWait(watch, c.change, c.ends ? 5000 : 400), c.ends) << c.what;
    if (c.ends) {
      EXPECT_LT(std::chrono::steady_clock::now() - began, 1s) << c.what;
    }
    // A change may come as several events: the next case starts from a quiet watch.
    while (watch.waitForChange(50)) {
    }
  }
}

TEST(FileWatch, AFolderThatIsNotThereOrGoesAwayIsNotWatched) {
  test::TempFolder folder;
  EXPECT_FALSE(FileWatch((folder.path() / "missing/keys.log").string()).watching());

  fs::create_directory(folder.path() / "gone");
  FileWatch watch((folder.path() / "gone/keys.log").string());
  ASSERT_TRUE(watch.watching());
  EXPECT_TRUE(changeEndsWait(watch, [&] { fs::remove(folder.path() / "gone"); }, 5000));
  // Removing the folder can bring several events, so waits go on until the watch stops watching or
  // 200 ms pass quietly.
  while (watch.watching() && watch.waitForChange(200)) {
  }
  EXPECT_FALSE(watch.watching());
}

}  // namespace
}  // namespace quillix::sys
