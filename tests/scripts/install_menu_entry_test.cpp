// Runs scripts/install-menu-entry.sh for a user of its own (a temporary home) and reads back what
// a desktop menu would: the entry's command, working folder and icon, through the project's own
// desktop-entry reader.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/sys/desktop_entries.h"
#include "tests/peers/child_process.h"
#include "tests/support/files.h"

namespace quillix::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Installed {
  std::optional<int> status;
  std::string output;
};

Installed install(const TempFolder& home, const std::string& binFolder) {
  peers::ChildProcess script({{std::string(QUILLIX_SOURCE_DIR) + "/scripts/install-menu-entry.sh", binFolder},
                              {{"HOME", home.path().string()}, {"XDG_DATA_HOME", ""}, {"XDG_CONFIG_HOME", ""}},
                              {},
                              false});
  std::string output = script.readRest(30s);
  return {script.waitExit(30s), output};
}

TEST(InstallMenuEntry, StartsTheProgramFromItsFolderInTheUsersVideos) {
  const TempFolder home;
  fs::create_directories(home.path() / ".config");
  writeFile(home / ".config/user-dirs.dirs", "XDG_VIDEOS_DIR=\"$HOME/My Videos\"\n");
  // The checkout may lie below a folder whose name has a blank in it.
  fs::create_directories(home.path() / "source tree");
  fs::create_directory_symlink(QUILLIX_BIN_DIR, home.path() / "source tree" / "bin");
  const std::string bin = home / "source tree/bin";

  const Installed first = install(home, bin);
  const std::string folder = home / "My Videos/Quillix Dodar";
  ASSERT_EQ(first.status, 0);
  EXPECT_EQ(first.output, folder + "\n");
  EXPECT_TRUE(fs::is_directory(folder));

  const std::string entry = readFile(home / ".local/share/applications/quillix-dodar.desktop");
  const std::optional<std::string> exec = sys::desktopEntryValue(entry, "Exec");
  ASSERT_TRUE(exec.has_value()) << entry;
  EXPECT_EQ(sys::splitExecCommand(*exec), std::vector<std::string>{bin + "/quillix"});
  EXPECT_EQ(sys::desktopEntryValue(entry, "Path"), folder);
  EXPECT_EQ(sys::desktopEntryValue(entry, "Type"), "Application");
  EXPECT_EQ(sys::desktopEntryValue(entry, "Icon"), "quillix-dodar");
  for (const char* size : {"16x16", "32x32", "48x48", "64x64", "128x128", "256x256"}) {
    EXPECT_TRUE(fs::is_regular_file(home.path() / ".local/share/icons/hicolor" / size / "apps/quillix-dodar.png"))
        << size;
  }
  // Running it again, as every start of run.sh does, changes nothing.
  EXPECT_EQ(install(home, bin).output, first.output);
  EXPECT_EQ(readFile(home / ".local/share/applications/quillix-dodar.desktop"), entry);
}

TEST(InstallMenuEntry, WithoutARecordedVideosFolderUsesVideosInTheHome) {
  const TempFolder home;
  EXPECT_EQ(install(home, QUILLIX_BIN_DIR).output, home / "Videos/Quillix Dodar" + "\n");
}

}  // namespace
}  // namespace quillix::test
