// The private runtime folder that holds the single-instance lock and the browser companion's
// socket: $XDG_RUNTIME_DIR only when it is really the user's own, else a folder in the user's own
// cache folder under the same conditions, else nothing, so that no other user can plant where
// either lies.
#include "platform/sys/runtime_folder.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "companion/local_socket.h"
#include "tests/support/files.h"

namespace quillix {
namespace {

namespace fs = std::filesystem;

// The owner id given to folders that must belong to another user; only root may chown to it.
constexpr uid_t Nobody = 65534;

// `lstat` reports a link's own bits, not its target's. The mask keeps the setuid, setgid and
// sticky bits too. A missing path gives 0, which never equals 0700.
mode_t modeOf(const std::string& path) {
  struct stat info {};
  return lstat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

// The `chmod` is needed because the umask can strip bits from `mkdir`'s mode: 0777 under umask 022
// becomes 0755. An ASSERT here returns only from this helper, so the case goes on after a failure.
void makeFolder(const std::string& path, mode_t mode) {
  ASSERT_EQ(mkdir(path.c_str(), mode), 0) << path;
  ASSERT_EQ(chmod(path.c_str(), mode), 0) << path;
}

void giveToNobody(const std::string& path) { ASSERT_EQ(chown(path.c_str(), Nobody, Nobody), 0) << path; }

// The target itself is private, so only the link makes the case differ from a plain private
// folder.
void linkToPrivateFolder(const std::string& link) {
  makeFolder(link + "-target", 0700);
  fs::create_directory_symlink(link + "-target", link);
}

// Where one case lays its folders out: the folder the variable may name, the cache folder, and
// the two levels the fallback makes in it.
struct Layout {
  // `program` is cache + "/quillix-dodar" and `run` is its "run" folder, as set up by the test
  // below.
  std::string variable, cache, program, run;
};

enum class Chosen { Variable, Fallback, None };

struct FolderCase {
  const char* name;
  const char* variable;  // the variable's value, "@" for layout.variable, null for unset
  // Builds the case's folders before the call; nothing exists under the temporary base otherwise.
  std::function<void(const Layout&)> plant;
  Chosen chosen;
  // Cases that chown to another user are skipped unless the effective uid is 0.
  bool needsRoot = false;
};

// `Variable` expects layout.variable, `Fallback` expects layout.run, and `None` expects "". An
// unfit variable folder falls back to the cache, while an unfit cache or level below it gives
// nothing.
const FolderCase Cases[] = {
    {"own private variable folder", "@", [](const Layout& l) { makeFolder(l.variable, 0700); }, Chosen::Variable},
    {"unset variable, nothing made yet", nullptr, [](const Layout&) {}, Chosen::Fallback},
    {"variable folder others may write to", "@", [](const Layout& l) { makeFolder(l.variable, 0777); },
     Chosen::Fallback},
    {"variable folder the group may write to", "@", [](const Layout& l) { makeFolder(l.variable, 0770); },
     Chosen::Fallback},
    {"variable a link to a private folder", "@", [](const Layout& l) { linkToPrivateFolder(l.variable); },
     Chosen::Fallback},
    {"variable folder of another user", "@",
     [](const Layout& l) {
       makeFolder(l.variable, 0700);
       giveToNobody(l.variable);
     },
     Chosen::Fallback, true},
    {"relative variable", "run/user", [](const Layout&) {}, Chosen::Fallback},
    {"variable naming no folder", "/nonexistent/run", [](const Layout&) {}, Chosen::Fallback},
    {"fallback already private", nullptr,
     [](const Layout& l) {
       makeFolder(l.cache, 0700);
       makeFolder(l.program, 0700);
       makeFolder(l.run, 0700);
     },
     Chosen::Fallback},
    {"cache folder a link the user made", nullptr, [](const Layout& l) { linkToPrivateFolder(l.cache); },
     Chosen::Fallback},
    {"cache folder the group may write to", nullptr, [](const Layout& l) { makeFolder(l.cache, 0770); }, Chosen::None},
    {"cache folder of another user", nullptr,
     [](const Layout& l) {
       makeFolder(l.cache, 0700);
       giveToNobody(l.cache);
     },
     Chosen::None, true},
    {"program level made first by another user", nullptr,
     [](const Layout& l) {
       makeFolder(l.cache, 0700);
       // A 0755 program level that another user owns leaves no usable fallback, even though others
       // cannot write to it.
       makeFolder(l.program, 0755);
       giveToNobody(l.program);
     },
     Chosen::None, true},
    {"program level others may write to", nullptr,
     [](const Layout& l) {
       makeFolder(l.cache, 0700);
       makeFolder(l.program, 0777);
     },
     Chosen::None},
    {"run level a link", nullptr,
     [](const Layout& l) {
       makeFolder(l.cache, 0700);
       makeFolder(l.program, 0700);
       linkToPrivateFolder(l.run);
     },
     Chosen::None},
    {"run level the group may write to", nullptr,
     [](const Layout& l) {
       makeFolder(l.cache, 0700);
       makeFolder(l.program, 0700);
       makeFolder(l.run, 0770);
     },
     Chosen::None},
    {"variable and fallback both open", "@",
     [](const Layout& l) {
       // When both candidates are world-writable, neither is taken.
       makeFolder(l.variable, 0777);
       makeFolder(l.cache, 0777);
     },
     Chosen::None},
};

TEST(PrivateRuntimeFolder, TakesOnlyAFolderOfTheUsersOwn) {
  for (const FolderCase& c : Cases) {
    SCOPED_TRACE(c.name);
    // Skipped cases pass silently rather than being reported as skipped.
    if (c.needsRoot && geteuid() != 0) continue;  // giving a folder to another user needs root
    const test::TempFolder base;
    const std::string cache = base / "cache";
    const Layout layout{base / "xdg", cache, cache + "/quillix-dodar", cache + "/quillix-dodar/run"};
    c.plant(layout);
    // nullptr stands for unset and is passed on as a null pointer, which is not the same as "".
    // "@" names the layout's variable folder, and any other value is used literally.
    const std::string variable = c.variable == nullptr            ? ""
                                 : std::string(c.variable) == "@" ? layout.variable
                                                                  : c.variable;
    const std::string chosen = sys::privateRuntimeFolder(c.variable == nullptr ? nullptr : variable.c_str(), cache);
    const std::string expected = c.chosen == Chosen::Variable   ? layout.variable
                                 : c.chosen == Chosen::Fallback ? layout.run
                                                                : std::string();
    EXPECT_EQ(chosen, expected);
    // The fallback must leave both levels at 0700, whether it made them or found them.
    if (c.chosen == Chosen::Fallback) {
      for (const std::string& level : {layout.program, layout.run}) EXPECT_EQ(modeOf(level), 0700u) << level;
    }
  }
}

// A missing cache folder is made, with mode 0700. Its missing parent is not made, so the call
// returns "" and creates nothing. An empty cache path also gives "".
TEST(PrivateRuntimeFolder, MakesOnlyTheCacheFolderItselfWhenMissing) {
  const test::TempFolder base;
  EXPECT_EQ(sys::privateRuntimeFolder(nullptr, base / "cache"), base / "cache/quillix-dodar/run");
  EXPECT_EQ(modeOf(base / "cache"), 0700u);
  EXPECT_EQ(sys::privateRuntimeFolder(nullptr, base / "missing/cache"), "");
  EXPECT_FALSE(fs::exists(base / "missing"));
  EXPECT_EQ(sys::privateRuntimeFolder(nullptr, ""), "");
}

// Restores the environment variables a test changes.
class SavedEnvironment {
 public:
  // Records each value, or that the variable is absent, so the destructor can tell "unset" apart
  // from "empty".
  explicit SavedEnvironment(std::initializer_list<const char*> names) {
    for (const char* name : names) {
      const char* value = std::getenv(name);
      saved_.emplace_back(name, value == nullptr ? std::nullopt : std::optional<std::string>(value));
    }
  }
  // Puts back every recorded value, and unsets those that were absent at construction.
  ~SavedEnvironment() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        setenv(name.c_str(), value->c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
  }

  // nullptr unsets the variable, so cases can test an absent variable as well as an empty one.
  static void set(const char* name, const char* value) {
    if (value == nullptr) {
      unsetenv(name);
    } else {
      setenv(name, value, 1);
    }
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST(UserCacheFolder, FollowsTheCacheVariableThenTheHomeFolder) {
  const SavedEnvironment saved({"XDG_CACHE_HOME", "HOME"});
  // This is the account database's home; the cache falls back to it when HOME is unset or
  // relative.
  const std::string userDatabaseHome = getpwuid(geteuid())->pw_dir;
  struct Case {
    const char* cacheVariable;
    const char* home;
    std::string expected;
  };
  // A relative or empty XDG_CACHE_HOME is ignored, and HOME + "/.cache" is used instead.
  const Case cases[] = {
      {"/data/cache", "/home/u", "/data/cache"},
      {"relative/cache", "/home/u", "/home/u/.cache"},
      {"", "/home/u", "/home/u/.cache"},
      {nullptr, "/home/u", "/home/u/.cache"},
      {nullptr, nullptr, userDatabaseHome + "/.cache"},
      {nullptr, "home/u", userDatabaseHome + "/.cache"},
  };
  for (const Case& c : cases) {
    SavedEnvironment::set("XDG_CACHE_HOME", c.cacheVariable);
    SavedEnvironment::set("HOME", c.home);
    EXPECT_EQ(sys::userCacheFolder(), c.expected)
        << (c.cacheVariable ? c.cacheVariable : "(unset)") << " " << (c.home ? c.home : "(unset)");
  }
}

// The program's listener and the browser host find the socket by the same rule as the lock: a
// runtime variable that is not private gives way to the cache folder for both.
TEST(PrivateRuntimeFolder, PlacesTheBrowserSocketByTheSameRule) {
  const SavedEnvironment saved({"XDG_RUNTIME_DIR", "XDG_CACHE_HOME"});
  const test::TempFolder runtime, cache;
  // The runtime folder is made private first, so the socket goes into it.
  ASSERT_EQ(chmod(runtime.path().c_str(), 0700), 0);
  ASSERT_EQ(setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1), 0);
  ASSERT_EQ(setenv("XDG_CACHE_HOME", cache.path().c_str(), 1), 0);
  EXPECT_EQ(companion::browserSocketPath(), runtime / "quillix-dodar-browser.sock");
  // Opening the folder to everyone moves both the lock folder and the socket to the cache
  // fallback.
  ASSERT_EQ(chmod(runtime.path().c_str(), 0777), 0);
  const std::string fallback = cache / "quillix-dodar/run";
  EXPECT_EQ(sys::privateRuntimeFolder(), fallback);
  EXPECT_EQ(companion::browserSocketPath(), fallback + "/quillix-dodar-browser.sock");
  // An unset runtime variable leads to the same fallback.
  ASSERT_EQ(unsetenv("XDG_RUNTIME_DIR"), 0);
  EXPECT_EQ(companion::browserSocketPath(), fallback + "/quillix-dodar-browser.sock");
}

// A deep cache folder still holds the lock, but a socket path that does not fit a socket's
// address turns the companion off instead of failing to bind or connect.
TEST(PrivateRuntimeFolder, ASocketPathTooLongForAnAddressTurnsOnlyTheCompanionOff) {
  const SavedEnvironment saved({"XDG_RUNTIME_DIR", "XDG_CACHE_HOME"});
  ASSERT_EQ(unsetenv("XDG_RUNTIME_DIR"), 0);
  const test::TempFolder base;
  // The number of bytes the socket path adds after the cache folder.
  const size_t belowCache = std::string("/quillix-dodar/run/quillix-dodar-browser.sock").size();
  // The longest path that leaves room for the ".PID" the socket is bound under before its rename.
  const size_t longestSocketPath = sizeof(sockaddr_un::sun_path) - 1 - 8;
  for (const size_t socketPathBytes : {longestSocketPath, longestSocketPath + 1}) {
    SCOPED_TRACE(socketPathBytes);
    // The cache name is sized so that base + "/" + name + belowCache is exactly socketPathBytes
    // long.
    const size_t nameBytes = socketPathBytes - belowCache - base.path().string().size() - 1;
    // The name is filled with the length's last digit, '9' then '0', so the two passes use
    // different folders.
    const std::string cache = base / std::string(nameBytes, std::to_string(socketPathBytes).back());
    ASSERT_EQ(setenv("XDG_CACHE_HOME", cache.c_str(), 1), 0);
    // The runtime folder is still chosen at both lengths; only the socket depends on the limit.
    EXPECT_EQ(sys::privateRuntimeFolder(), cache + "/quillix-dodar/run");
    const std::string socketPath = companion::browserSocketPath();
    if (socketPathBytes == longestSocketPath) {
      ASSERT_EQ(socketPath.size(), socketPathBytes);
      // At the limit, binding must still succeed even with the ".PID" suffix.
      const int listener = companion::listenOnPrivateSocket(socketPath);
      EXPECT_GE(listener, 0);
      close(listener);
    } else {
      // One byte over the limit gives an empty socket path, which turns the companion off.
      EXPECT_EQ(socketPath, "");
    }
  }
}

}  // namespace
}  // namespace quillix
