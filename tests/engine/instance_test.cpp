#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "tests/peers/child_process.h"
#include "tests/support/files.h"

namespace quillix {
namespace {

using namespace std::chrono_literals;

class SingleInstanceTest : public ::testing::Test {
 protected:
  std::unique_ptr<peers::ChildProcess> start() {
    return std::make_unique<peers::ChildProcess>(
        peers::ChildProcess::Options{{std::string(QUILLIX_BIN_DIR) + "/engine_startup_probe"},
                                     {{"XDG_RUNTIME_DIR", runtime_.path()}},
                                     program_.path(),
                                     true});
  }

  test::TempFolder runtime_;
  test::TempFolder program_;
};

TEST_F(SingleInstanceTest, ASecondStartEndsAtOnceWithStatusZeroWhileTheFirstRuns) {
  const auto first = start();
  ASSERT_EQ(first->readLine(10s), "running");
  const auto second = start();
  EXPECT_EQ(second->waitExit(10s), 0);
  EXPECT_EQ(second->readRest(1s), "");  // it showed nothing
  first->closeStdin();
  EXPECT_EQ(first->waitExit(10s), 0);

  const auto third = start();  // the lock went with the first instance
  EXPECT_EQ(third->readLine(10s), "running");
}

}  // namespace
}  // namespace quillix
