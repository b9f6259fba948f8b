// Giving up the capture capabilities must leave a process started as root able to do everything
// else (write where only root may, start programs), and the programs it starts must not get the
// capture capabilities back. Runs in a child process so that the test program keeps its own.
#include "platform/sys/capabilities.h"

#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/files.h"

namespace quillix::sys {
namespace {

constexpr uint64_t bit(int capability) { return uint64_t{1} << capability; }
constexpr uint64_t CaptureBits = bit(CAP_NET_RAW) | bit(CAP_NET_ADMIN);

// A capability set ("CapEff", "CapPrm", ...) from a /proc/PID/status text.
uint64_t capabilitySet(const std::string& status, const std::string& name) {
  const size_t at = status.find(name + ":\t");
  return at == std::string::npos ? 0 : std::strtoull(status.c_str() + at + name.size() + 2, nullptr, 16);
}

std::string ownStatus() { return test::readFile("/proc/self/status"); }

// The status text of a program started by this process.
std::string childStatus() {
  std::string text;
  if (FILE* child = popen("cat /proc/self/status", "r")) {
    char buffer[4096];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, child)) > 0;) text.append(buffer, n);
    pclose(child);
  }
  return text;
}

enum Outcome { Kept = 0, Refused, StillHeld, LostOthers, CannotWrite, ChildRegains, ChildLostOthers };

Outcome dropAndCheck(const std::string& lockedFolder) {
  if (dropCaptureCapabilities()) return Refused;
  const std::string status = ownStatus();
  for (const char* set : {"CapEff", "CapPrm", "CapInh", "CapAmb", "CapBnd"}) {
    if ((capabilitySet(status, set) & CaptureBits) != 0) return StillHeld;
  }
  if ((capabilitySet(status, "CapEff") & bit(CAP_DAC_OVERRIDE)) == 0) return LostOthers;
  if (!(std::ofstream(lockedFolder + "/written") << "x")) return CannotWrite;
  const std::string child = childStatus();
  if ((capabilitySet(child, "CapEff") & CaptureBits) != 0) return ChildRegains;
  if ((capabilitySet(child, "CapEff") & bit(CAP_DAC_OVERRIDE)) == 0) return ChildLostOthers;
  return Kept;
}

TEST(CaptureCapabilities, RootGivesUpOnlyTheCaptureCapabilitiesForItselfAndItsChildren) {
  if (geteuid() != 0) GTEST_SKIP() << "only a process started as root holds every capability";
  ASSERT_NE(capabilitySet(ownStatus(), "CapEff") & CaptureBits, 0u);
  const test::TempFolder folder;
  std::filesystem::permissions(folder.path(), std::filesystem::perms::none);
  ASSERT_EQ(chown(folder.path().c_str(), 65534, 65534), 0);

  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) _exit(dropAndCheck(folder.path().string()));
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), Kept) << "see Outcome for the step that failed";
}

}  // namespace
}  // namespace quillix::sys
