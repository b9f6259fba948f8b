// The single-instance lock is one per user: a file in the user's runtime folder held with flock.
// Each test runs its programs in a network namespace of its own, whose runtime folders keep them
// apart from copies running elsewhere on the machine (or in another test).
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <set>
#include <string>

#include "tests/peers/child_process.h"
#include "tests/peers/private_network.h"
#include "tests/support/files.h"

namespace quillix {
namespace {

using namespace std::chrono_literals;
using testing::HasSubstr;

const std::string Probe = std::string(QUILLIX_BIN_DIR) + "/engine_startup_probe";

class SingleInstanceTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(network_.ready()); }

  // Starts `argv` with its stderr joined to its stdout, where the test reads both.
  std::unique_ptr<peers::ChildProcess> start(std::vector<std::string> argv) {
    argv.insert(argv.begin(), {"sh", "-c", R"(exec "$0" "$@" 2>&1)"});
    return std::make_unique<peers::ChildProcess>(peers::ChildProcess::Options{argv, {}, program_.path(), true});
  }
  std::unique_ptr<peers::ChildProcess> start() { return start(network_.inside({Probe})); }

  // A second start says so on stderr and ends at once with status 0, showing nothing.
  static void expectRefused(peers::ChildProcess& second) {
    EXPECT_EQ(second.waitExit(10s), 0);
    EXPECT_THAT(second.readRest(1s), testing::StartsWith("Quillix Dodar is already running for this user ("));
  }

  peers::PrivateNetwork network_;
  test::TempFolder program_;
};

// The names of the files in the runtime folder.
std::set<std::string> filesIn(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.insert(entry.path().filename());
  return names;
}

// A second start removes nothing of the first's; the first removes its lock file and socket when
// it quits.
TEST_F(SingleInstanceTest, ASecondStartSaysSoAndEndsAtOnceWithStatusZeroWhileTheFirstRuns) {
  const auto first = start();
  ASSERT_EQ(first->readLine(10s), "running");
  const std::set<std::string> firstFiles = {"QUILLIX_DODAR_MUTEX_V2_0_2755", "quillix-dodar-show.sock"};
  EXPECT_EQ(filesIn(network_.runtimeFolder()), firstFiles);
  expectRefused(*start());
  EXPECT_EQ(filesIn(network_.runtimeFolder()), firstFiles);
  first->closeStdin();
  EXPECT_EQ(first->waitExit(10s), 0);
  EXPECT_EQ(filesIn(network_.runtimeFolder()), std::set<std::string>());

  const auto third = start();  // the lock went with the first instance
  EXPECT_EQ(third->readLine(10s), "running");
}

// The window of the running copy may be minimised or hidden behind others: each second start asks
// that copy to show it.
TEST_F(SingleInstanceTest, ASecondStartAsksTheRunningCopyToShowItself) {
  const auto first = start();
  ASSERT_EQ(first->readLine(10s), "running");
  for (int again = 0; again < 2; ++again) {
    expectRefused(*start());
    EXPECT_EQ(first->readLine(10s), "asked to show") << again;
  }
}

TEST_F(SingleInstanceTest, StartUpCreatesTheMissingVideoFolder) {
  const auto first = start();
  ASSERT_EQ(first->readLine(10s), "running");
  EXPECT_TRUE(std::filesystem::is_directory(program_ / "video"));
}

TEST_F(SingleInstanceTest, ALockLeftByAKilledProcessNeverBlocks) {
  const auto first = start();
  ASSERT_EQ(first->readLine(10s), "running");
  ::kill(first->pid(), SIGKILL);  // as a crash would end it: no exit entry runs
  EXPECT_EQ(first->waitExit(10s), 128 + SIGKILL);
  EXPECT_EQ(start()->readLine(10s), "running");
}

TEST_F(SingleInstanceTest, AnotherUsersRunningCopyNeverStopsAStart) {
  if (!peers::runningAsRoot()) GTEST_SKIP() << "starting a program as another user needs root";
  const auto nobodys = start(network_.insideAsNobody({Probe}));
  ASSERT_EQ(nobodys->readLine(10s), "running");
  const auto roots = start();
  EXPECT_EQ(roots->readLine(10s), "running");
  expectRefused(*start(network_.insideAsNobody({Probe})));
  EXPECT_EQ(nobodys->readLine(10s), "asked to show");
  expectRefused(*start());
  EXPECT_EQ(roots->readLine(10s), "asked to show");
  EXPECT_EQ(nobodys->readLine(1s), std::nullopt) << "a start asks only its own user's copy";
}

// A folder the test plants where another user's lock would lie, removed at the end.
struct PlantedFolder {
  explicit PlantedFolder(std::string where) : path(std::move(where)) {}
  ~PlantedFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  std::string path;
};

// Without XDG_RUNTIME_DIR (su, cron, ssh without a session manager) the lock lies in the user's
// own cache folder. The /tmp/quillix-dodar-UID that earlier versions fell back to, made first by
// another user who holds a lock file in it, decides nothing: the first copy takes the lock and a
// second one is refused.
TEST_F(SingleInstanceTest, AFolderPlantedInTmpByAnotherUserNeitherStopsNorUnlocksAStart) {
  if (!peers::runningAsRoot()) GTEST_SKIP() << "starting a program as other users needs root";
  const uid_t uid = 60000 + getpid() % 5000;
  const PlantedFolder planted("/tmp/quillix-dodar-" + std::to_string(uid));
  ASSERT_EQ(mkdir(planted.path.c_str(), 0777), 0) << planted.path;
  ASSERT_EQ(chmod(planted.path.c_str(), 0777), 0);
  ASSERT_EQ(chown(planted.path.c_str(), 65534, 65534), 0);
  // A lock file anyone may open: only the folder's owner tells that it is not the user's own.
  const auto holder =
      start(network_.insideAsNobody({"sh", "-c", R"(umask 0; exec flock "$0" sh -c 'echo held; exec cat')",
                                     planted.path + "/QUILLIX_DODAR_MUTEX_V2_0_2755"}));
  ASSERT_EQ(holder->readLine(10s), "held");

  const test::TempFolder home;
  ASSERT_EQ(chown(home.path().c_str(), uid, uid), 0);
  const auto victim = [&] {
    return start(network_.inside({"env", "-u", "XDG_RUNTIME_DIR", "-u", "XDG_CACHE_HOME",
                                  "HOME=" + home.path().string(), "setpriv", "--reuid=" + std::to_string(uid),
                                  "--regid=" + std::to_string(uid), "--clear-groups", "--", Probe}));
  };
  const auto first = victim();
  EXPECT_EQ(first->readLine(10s), "running");
  expectRefused(*victim());
  EXPECT_TRUE(std::filesystem::exists(home / ".cache/quillix-dodar/run/QUILLIX_DODAR_MUTEX_V2_0_2755"));
}

}  // namespace
}  // namespace quillix
