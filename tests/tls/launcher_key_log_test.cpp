// The launcher's switches for the TLS key log, run as a user would run them, in a home and a
// runtime folder of the test's own.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "tests/peers/child_process.h"
#include "tests/support/files.h"

namespace quillix {
namespace {

using namespace std::chrono_literals;

class LauncherKeyLog : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(chmod(runtime_.path().c_str(), 0700), 0); }

  // Runs the launcher with `arguments`; its standard output and exit status.
  std::pair<std::string, std::optional<int>> launch(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), QUILLIX_LAUNCHER);
    peers::ChildProcess launcher(
        {arguments,
         {{"HOME", home_.path().string()}, {"XDG_RUNTIME_DIR", runtime_.path().string()}, {"XDG_CONFIG_HOME", ""}},
         "",
         false});
    std::string output = launcher.readRest(10s);
    return {output, launcher.waitExit(10s)};
  }

  std::string keyLog() const { return runtime_ / "quillix-dodar-tls-keys.log"; }
  std::string entry() const { return home_ / ".config/environment.d/60-quillix-dodar-tls-keys.conf"; }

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
  EXPECT_FALSE(std::filesystem::exists(keyLog()));
  EXPECT_FALSE(std::filesystem::exists(entry()));
  EXPECT_EQ(launch({"--tls-keys", "maybe"}).second, 2);
}

TEST_F(LauncherKeyLog, WithTlsKeysStartsOneProgramWithTheVariable) {
  const auto [output, status] = launch({"--with-tls-keys", "sh", "-c", "echo \"$SSLKEYLOGFILE\""});
  EXPECT_EQ(status, 0);
  EXPECT_EQ(output, keyLog() + "\n");
  EXPECT_TRUE(std::filesystem::exists(keyLog()));
  EXPECT_FALSE(std::filesystem::exists(entry())) << "the session is left as it was";
  EXPECT_EQ(launch({"--with-tls-keys"}).second, 2);
}

}  // namespace
}  // namespace quillix
