// The single-instance lock is one per machine, or rather per network namespace: each test runs its
// programs in a namespace of its own, so that a copy running elsewhere on the machine (or another
// test) never holds its lock.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "tests/peers/child_process.h"
#include "tests/peers/private_network.h"
#include "tests/support/files.h"

namespace quillix {
namespace {

using namespace std::chrono_literals;

const std::string Probe = std::string(QUILLIX_BIN_DIR) + "/engine_startup_probe";

class SingleInstanceTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(network_.ready()); }

  std::unique_ptr<peers::ChildProcess> start(std::vector<std::string> argv) {
    return std::make_unique<peers::ChildProcess>(peers::ChildProcess::Options{argv, {}, program_.path(), true});
  }
  std::unique_ptr<peers::ChildProcess> start() { return start(network_.inside({Probe})); }

  // A second start ends at once with status 0 and shows nothing.
  static void expectRefused(peers::ChildProcess& second) {
    EXPECT_EQ(second.waitExit(10s), 0);
    EXPECT_EQ(second.readRest(1s), "");
  }

  peers::PrivateNetwork network_;
  test::TempFolder program_;
};

TEST_F(SingleInstanceTest, ASecondStartEndsAtOnceWithStatusZeroWhileTheFirstRuns) {
  const auto first = start();
  ASSERT_EQ(first->readLine(10s), "running");
  expectRefused(*start());
  first->closeStdin();
  EXPECT_EQ(first->waitExit(10s), 0);

  const auto third = start();  // the lock went with the first instance
  EXPECT_EQ(third->readLine(10s), "running");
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

TEST_F(SingleInstanceTest, AnotherUsersStartFindsTheLockTakenToo) {
  if (!peers::runningAsRoot()) GTEST_SKIP() << "starting a program as another user needs root";
  const auto first = start(network_.insideAsNobody({Probe}));
  ASSERT_EQ(first->readLine(10s), "running");
  expectRefused(*start());  // as root, as under sudo
  first->closeStdin();
  EXPECT_EQ(first->waitExit(10s), 0);

  const auto asRoot = start();
  ASSERT_EQ(asRoot->readLine(10s), "running");
  expectRefused(*start(network_.insideAsNobody({Probe})));
}

}  // namespace
}  // namespace quillix
