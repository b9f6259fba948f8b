// The launcher's switches for the TLS key log, run as a user would run them, in a home and a
// runtime folder of the test's own. The key log goes only where the programs follow and empty it:
// a private XDG_RUNTIME_DIR. Where a second user is needed to try the attack, the test runs the
// attacker as "nobody", which only root can do.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/peers/child_process.h"
#include "tests/support/files.h"

namespace quillix {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::HasSubstr;

constexpr const char* KeyLogName = "quillix-dodar-tls-keys.log";
constexpr const char* Advice =
    "log in to a desktop session, or set XDG_RUNTIME_DIR to a folder of your own with mode 0700";

// What a program prints on stdout and stderr together, and its exit status.
struct Ran {
  std::string output;
  std::optional<int> status;
};

Ran run(const std::vector<std::string>& argv, const std::vector<std::pair<std::string, std::string>>& environment) {
  peers::ChildProcess child({argv, environment, "/", false});
  std::string output = child.readRest(10s);
  return {output, child.waitExit(10s)};
}

// Runs the launcher with `arguments` for a user whose home is `home`, with XDG_RUNTIME_DIR naming
// `runtimeFolder`, or unset when there is none, as over ssh or su.
Ran launch(std::vector<std::string> arguments, const std::string& home,
           const std::optional<std::string>& runtimeFolder) {
  arguments.insert(arguments.begin(), {"sh", "-c", R"(exec "$0" "$@" 2>&1)", QUILLIX_LAUNCHER});
  if (runtimeFolder) arguments.insert(arguments.begin(), "XDG_RUNTIME_DIR=" + *runtimeFolder);
  arguments.insert(arguments.begin(), {"env", "-u", "XDG_RUNTIME_DIR"});
  return run(arguments, {{"HOME", home}, {"XDG_CONFIG_HOME", ""}, {"XDG_CACHE_HOME", ""}});
}

// What `script` prints when another user, "nobody", runs it with `arguments` as $0, $1 and on.
std::string asAnotherUser(const std::string& script, std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(),
                   {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--", "sh", "-c", script});
  return run(arguments, {}).output;
}

// Whether `path` is there and belongs to the user who runs the test.
bool isOwnFile(const std::string& path) {
  struct stat status {};
  return lstat(path.c_str(), &status) == 0 && status.st_uid == geteuid();
}

std::string entryOf(const std::string& home) { return home + "/.config/environment.d/60-quillix-dodar-tls-keys.conf"; }

// Where an earlier launcher put the key log without XDG_RUNTIME_DIR: on disk, in the cache folder.
std::string oldKeyLogOf(const std::string& home) { return home + "/.cache/quillix-dodar/run/" + KeyLogName; }

class LauncherKeyLog : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(chmod(runtime_.path().c_str(), 0700), 0); }

  std::pair<std::string, std::optional<int>> launch(const std::vector<std::string>& arguments) {
    const Ran ran = quillix::launch(arguments, home_.path(), runtime_.path());
    return {ran.output, ran.status};
  }

  std::string keyLog() const { return runtime_ / KeyLogName; }
  std::string entry() const { return entryOf(home_.path()); }

  test::TempFolder home_;
  test::TempFolder runtime_;
};

TEST_F(LauncherKeyLog, OnWritesTheSessionEntryAndAPrivateFileAndOffRemovesBoth) {
  EXPECT_EQ(launch({"--tls-keys", "on"}).second, 0);
  struct stat status {};
  ASSERT_EQ(stat(keyLog().c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600u);
  EXPECT_NE(test::readFile(entry()).find("\nSSLKEYLOGFILE=" + keyLog() + "\n"), std::string::npos);

  EXPECT_EQ(launch({"--tls-keys", "off"}).second, 0);
  EXPECT_FALSE(fs::exists(keyLog()));
  EXPECT_FALSE(fs::exists(entry()));
  EXPECT_EQ(launch({"--tls-keys", "maybe"}).second, 2);
}

TEST_F(LauncherKeyLog, WithTlsKeysStartsOneProgramWithTheVariable) {
  const auto [output, status] = launch({"--with-tls-keys", "sh", "-c", "echo \"$SSLKEYLOGFILE\""});
  EXPECT_EQ(status, 0);
  EXPECT_EQ(output, keyLog() + "\n");
  EXPECT_TRUE(fs::exists(keyLog()));
  EXPECT_FALSE(fs::exists(entry())) << "the session is left as it was";
  EXPECT_EQ(launch({"--with-tls-keys"}).second, 2);
}

// How a case leaves the folder XDG_RUNTIME_DIR names.
enum class Folder { Unset, OpenToAll, LinkToPrivate, GroupWritable, Private, PrivateInMemory };

struct FolderCase {
  const char* name;
  Folder folder;
  const char* refusal;  // what the launcher says is wrong with the folder; null when it takes it
};

const FolderCase FolderCases[] = {
    {"no XDG_RUNTIME_DIR, as over ssh or su", Folder::Unset, "and XDG_RUNTIME_DIR is not set;"},
    {"the user's own folder with mode 0777", Folder::OpenToAll, "is a folder that its group or others may write to;"},
    {"a link to a private folder", Folder::LinkToPrivate, "is a link;"},
    {"the user's own folder with mode 0770", Folder::GroupWritable,
     "is a folder that its group or others may write to;"},
    {"the user's own folder with mode 0700", Folder::Private, nullptr},
    {"the user's own folder with mode 0700 in memory", Folder::PrivateInMemory, nullptr},
};

// Lays out the case's folder at `path`; the value XDG_RUNTIME_DIR takes.
std::optional<std::string> makeRuntimeFolder(Folder folder, const std::string& path) {
  const auto make = [](const std::string& where, mode_t mode) {
    fs::create_directory(where);
    chmod(where.c_str(), mode);
  };
  switch (folder) {
    case Folder::Unset:
      return std::nullopt;
    case Folder::OpenToAll:
      make(path, 0777);
      break;
    case Folder::LinkToPrivate:
      make(path + "-target", 0700);
      fs::create_directory_symlink(path + "-target", path);
      break;
    case Folder::GroupWritable:
      make(path, 0770);
      break;
    case Folder::Private:
    case Folder::PrivateInMemory:
      make(path, 0700);
      break;
  }
  return path;
}

// What the launcher must say about where the file lies, by the file system's own name for it.
std::string expectedMedium(const std::string& folder) {
  const Ran type = run({"stat", "--file-system", "--format=%T", folder}, {});
  return type.output == "tmpfs\n" ? "it lies in memory" : "it lies on disk";
}

// The attack as tried: another user plants a key log of their own where the launcher would make it
// (which only a folder others may write to lets them do), the user turns the key log on and starts
// a program that writes a secret to it, and the other user reads what they can of it. The launcher
// refuses every folder the programs would not follow, and the secret never reaches the other user
// nor the disk of the cache folder.
TEST(LauncherKeyLogFolder, TakesOnlyAPrivateRuntimeFolderAndNoOtherUserReadsTheSecrets) {
  const bool root = geteuid() == 0;
  for (const FolderCase& c : FolderCases) {
    SCOPED_TRACE(c.name);
    const test::TempFolder home;
    const test::TempFolder base(c.folder == Folder::PrivateInMemory ? fs::path("/dev/shm") : fs::temp_directory_path());
    // Others may pass through to the runtime folder, as through /run/user.
    ASSERT_EQ(chmod(base.path().c_str(), 0755), 0);
    const std::string folder = base / "run";
    const std::optional<std::string> variable = makeRuntimeFolder(c.folder, folder);
    const std::string keyLog = folder + "/" + KeyLogName;
    if (root) asAnotherUser(R"(umask 0; : > "$0")", {keyLog});

    const Ran on = launch({"--tls-keys", "on"}, home.path(), variable);
    const Ran with =
        launch({"--with-tls-keys", "sh", "-c", R"(echo "CLIENT_RANDOM secret" >> "$SSLKEYLOGFILE" && echo ran)"},
               home.path(), variable);
    if (c.refusal != nullptr) {
      EXPECT_EQ(on.status, 1);
      EXPECT_THAT(on.output, HasSubstr(c.refusal));
      EXPECT_THAT(on.output, HasSubstr(Advice));
      EXPECT_EQ(with.status, 1);
      EXPECT_EQ(with.output, on.output) << "the program must not start";
      EXPECT_FALSE(isOwnFile(keyLog));
      EXPECT_FALSE(fs::exists(entryOf(home.path())));
    } else {
      EXPECT_EQ(on.status, 0) << on.output;
      EXPECT_THAT(on.output, HasSubstr("(only you can read it; " + expectedMedium(folder)));
      EXPECT_EQ(with.status, 0);
      EXPECT_EQ(with.output, "ran\n");
      EXPECT_EQ(test::readFile(keyLog), "CLIENT_RANDOM secret\n");
      struct stat status {};
      ASSERT_EQ(lstat(keyLog.c_str(), &status), 0);
      EXPECT_EQ(status.st_mode & 07777, 0600u);
      EXPECT_EQ(status.st_uid, geteuid());
      EXPECT_THAT(test::readFile(entryOf(home.path())), HasSubstr("\nSSLKEYLOGFILE=" + keyLog + "\n"));
    }
    EXPECT_FALSE(fs::exists(oldKeyLogOf(home.path()))) << "no key log on disk in the cache folder";
    if (root) {
      EXPECT_THAT(asAnotherUser(R"(chmod 0666 "$0" 2>/dev/null; cat "$0" 2>/dev/null)", {keyLog}),
                  testing::Not(HasSubstr("secret")))
          << "another user read the TLS secrets";
    }
  }
}

// Off removes the key log wherever a launcher put it: in a runtime folder it would now refuse, and
// on disk in the cache folder, where an earlier version put it without XDG_RUNTIME_DIR.
TEST_F(LauncherKeyLog, OffRemovesTheKeyLogWhereverALauncherPutIt) {
  ASSERT_EQ(chmod(runtime_.path().c_str(), 0777), 0);
  const std::string oldKeyLog = oldKeyLogOf(home_.path());
  fs::create_directories(fs::path(oldKeyLog).parent_path());
  fs::create_directories(fs::path(entry()).parent_path());
  for (const std::string& file : {oldKeyLog, keyLog(), entry()}) test::writeFile(file, "CLIENT_RANDOM secret\n");

  EXPECT_EQ(launch({"--tls-keys", "off"}).second, 0);
  for (const std::string& file : {oldKeyLog, keyLog(), entry()}) EXPECT_FALSE(fs::exists(file)) << file;
}

}  // namespace
}  // namespace quillix
