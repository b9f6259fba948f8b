// The private runtime folder that holds the single-instance lock and the browser companion's
// socket: $XDG_RUNTIME_DIR only when it is really the user's own, else a fallback folder under the
// same conditions, else nothing, so that no other user can plant where either lies.
#include "platform/sys/runtime_folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "companion/local_socket.h"
#include "tests/support/files.h"

namespace quillix {
namespace {

namespace fs = std::filesystem;

mode_t modeOf(const std::string& path) {
  struct stat info {};
  return lstat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

void makeFolder(const std::string& path, mode_t mode) {
  ASSERT_EQ(mkdir(path.c_str(), mode), 0) << path;
  ASSERT_EQ(chmod(path.c_str(), mode), 0) << path;
}

enum class Chosen { Variable, Fallback, None };

struct FolderCase {
  const char* name;
  std::optional<mode_t> variableMode;  // the folder the variable names, made with this mode
  const char* variable;                // the variable's value, "@" for that folder, null for unset
  std::optional<mode_t> fallbackMode;  // the fallback folder as found, absent when missing
  Chosen chosen;
};

const FolderCase Cases[] = {
    {"own private variable folder", 0700, "@", std::nullopt, Chosen::Variable},
    {"unset variable", std::nullopt, nullptr, std::nullopt, Chosen::Fallback},
    {"variable folder others may write to", 0777, "@", std::nullopt, Chosen::Fallback},
    {"variable folder the group may write to", 0770, "@", std::nullopt, Chosen::Fallback},
    {"relative variable", std::nullopt, "run/user", std::nullopt, Chosen::Fallback},
    {"variable naming no folder", std::nullopt, "/nonexistent/run", std::nullopt, Chosen::Fallback},
    {"fallback already private", std::nullopt, nullptr, 0700, Chosen::Fallback},
    {"fallback others may write to", std::nullopt, nullptr, 0777, Chosen::None},
    {"variable and fallback both open", 0777, "@", 0777, Chosen::None},
};

TEST(PrivateRuntimeFolder, TakesOnlyAFolderOfTheUsersOwn) {
  for (const FolderCase& c : Cases) {
    SCOPED_TRACE(c.name);
    const test::TempFolder base;
    const std::string variableFolder = base / "xdg", fallback = base / "quillix-dodar-uid";
    if (c.variableMode) makeFolder(variableFolder, *c.variableMode);
    if (c.fallbackMode) makeFolder(fallback, *c.fallbackMode);
    const std::string variable = c.variable == nullptr            ? ""
                                 : std::string(c.variable) == "@" ? variableFolder
                                                                  : c.variable;
    const std::string chosen = sys::privateRuntimeFolder(c.variable == nullptr ? nullptr : variable.c_str(), fallback);
    const std::string expected = c.chosen == Chosen::Variable   ? variableFolder
                                 : c.chosen == Chosen::Fallback ? fallback
                                                                : std::string();
    EXPECT_EQ(chosen, expected);
    if (c.chosen == Chosen::Fallback) {
      EXPECT_EQ(modeOf(fallback), 0700u);
    }
  }
}

TEST(PrivateRuntimeFolder, RefusesLinksAndAFallbackThatCannotBeMade) {
  const test::TempFolder base;
  const std::string target = base / "target", link = base / "link";
  makeFolder(target, 0700);
  fs::create_directory_symlink(target, link);
  EXPECT_EQ(sys::privateRuntimeFolder(link.c_str(), base / "fallback"), base / "fallback");
  EXPECT_EQ(sys::privateRuntimeFolder(nullptr, link), "");
  EXPECT_EQ(sys::privateRuntimeFolder(nullptr, base / "missing/fallback"), "");
}

// A folder planted by another user with a safe mode is still not this user's.
TEST(PrivateRuntimeFolder, RefusesAFolderOfAnotherUser) {
  if (geteuid() != 0) GTEST_SKIP() << "giving a folder to another user needs root";
  const test::TempFolder base;
  const std::string planted = base / "planted";
  makeFolder(planted, 0700);
  ASSERT_EQ(chown(planted.c_str(), 65534, 65534), 0);
  EXPECT_EQ(sys::privateRuntimeFolder(planted.c_str(), base / "fallback"), base / "fallback");
  EXPECT_EQ(sys::privateRuntimeFolder(nullptr, planted), "");
}

// The program's listener and the browser host find the socket by the same rule as the lock: a
// runtime variable that is not private gives way to the fallback folder for both.
TEST(PrivateRuntimeFolder, PlacesTheBrowserSocketByTheSameRule) {
  const test::TempFolder runtime;
  ASSERT_EQ(chmod(runtime.path().c_str(), 0700), 0);
  ASSERT_EQ(setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1), 0);
  EXPECT_EQ(companion::browserSocketPath(), runtime / "quillix-dodar-browser.sock");
  ASSERT_EQ(chmod(runtime.path().c_str(), 0777), 0);
  const std::string fallback = "/tmp/quillix-dodar-" + std::to_string(geteuid());
  EXPECT_EQ(sys::privateRuntimeFolder(), fallback);
  EXPECT_EQ(companion::browserSocketPath(), fallback + "/quillix-dodar-browser.sock");
  ASSERT_EQ(unsetenv("XDG_RUNTIME_DIR"), 0);
  EXPECT_EQ(companion::browserSocketPath(), fallback + "/quillix-dodar-browser.sock");
}

}  // namespace
}  // namespace quillix
