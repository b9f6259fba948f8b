// A program started with file capabilities runs in secure-execution mode and must not let its
// caller pick code for Qt, themes, fontconfig or the input method through the environment; the
// same program without raised rights keeps the caller's environment whole. Needs root to give a
// copy of the probe file capabilities and start it as another user.
#include "platform/sys/secure_environment.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/sys/processes.h"
#include "tests/peers/child_process.h"
#include "tests/support/files.h"

namespace quillix::sys {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Variables the programs rely on or that carry no code; they stay.
const std::vector<std::string> KeptVariables = {"DISPLAY", "QT_QPA_PLATFORM", "HOME", "XDG_RUNTIME_DIR"};

// What the probe at `program` prints when started as "nobody" with every variable set to "x".
std::string environmentSeenBy(const std::string& program) {
  std::vector<std::string> argv = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--", "env"};
  std::vector<std::string> names = KeptVariables;
  for (std::string_view name : codeLoadingVariables()) names.emplace_back(name);
  for (const std::string& name : names) argv.push_back(name + "=x");
  argv.push_back(program);
  argv.insert(argv.end(), names.begin(), names.end());
  peers::ChildProcess probe({argv, {}, {}, false});
  std::string seen = probe.readRest(10s);
  EXPECT_EQ(probe.waitExit(5s), 0);
  return seen;
}

std::string expectedLines(bool raised) {
  std::string lines = "raised=" + std::string(raised ? "1" : "0") + "\n";
  for (const std::string& name : KeptVariables) lines += name + "=x\n";
  if (!raised) {
    for (std::string_view name : codeLoadingVariables()) lines += std::string(name) + "=x\n";
  }
  return lines;
}

TEST(SecureEnvironment, FileCapabilitiesClearEveryCodeLoadingVariableAndNothingElse) {
  if (geteuid() != 0) GTEST_SKIP() << "giving a program file capabilities needs root";
  const test::TempFolder folder;
  fs::permissions(folder.path(), fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
  const std::string plain = folder / "plain";
  const std::string raised = folder / "raised";
  fs::copy_file(std::string(QUILLIX_BIN_DIR) + "/secure_environment_probe", plain);
  fs::copy_file(plain, raised);
  ASSERT_EQ(runProcess({"setcap", "cap_net_raw=ep", raised}), 0);

  EXPECT_EQ(environmentSeenBy(plain), expectedLines(false));
  EXPECT_EQ(environmentSeenBy(raised), expectedLines(true));
}

}  // namespace
}  // namespace quillix::sys
