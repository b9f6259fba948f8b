#include "platform/sys/processes.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/sys/program_launch.h"
#include "platform/sys/threads.h"
#include "tests/support/files.h"

namespace quillix::sys {
namespace {

// Shared state a worker keeps using while the process ends: its destructor must not run.
struct SharedState {
  ~SharedState() { std::fputs(" destroyed", stderr); }
  volatile int uses = 0;
};

TEST(EndProcess, FlushesOutputAndEndsWithoutDestroyingWhatWorkersStillUse) {
  EXPECT_EXIT(
      {
        static SharedState state;
        static char buffer[256];
        std::setvbuf(stderr, buffer, _IOFBF, sizeof buffer);  // held back until flushed
        std::atexit([] { std::fputs(" exit handler", stderr); });
        startDetachedThread(
            [](int) {
              for (;;) state.uses = state.uses + 1;
              return 0;
            },
            0);
        std::fputs("flushed", stderr);
        endProcess(3);
      },
      testing::ExitedWithCode(3), "^flushed$");
}

using test::readFile;
using test::TempFolder;
using test::writeFile;
using ::testing::ElementsAreArray;

struct SplitCase {
  std::string line;
  std::vector<std::string> argv;
};

TEST(SplitCommandLine, FollowsTheWindowsArgumentRules) {
  const std::vector<SplitCase> cases = {
      {"codec.dll", {"codec.dll"}},
      {"codec.dll  -i \"a b.flv\" -y  \"out put.wmv\"", {"codec.dll", "-i", "a b.flv", "-y", "out put.wmv"}},
      {"\"my prog\" x", {"my prog", "x"}},
      {"pro\"g x\"y z", {"prog xy", "z"}},
      {"p C:\\dir\\file", {"p", "C:\\dir\\file"}},
      {"p a\\\\\"b c\"", {"p", "a\\b c"}},
      {"p a\\\"b", {"p", "a\"b"}},
      {"p a\\\\\\\"b", {"p", "a\\\"b"}},
      {"p \"a\"\"b\"", {"p", "a\"b"}},
      {"p \"\"", {"p", ""}},
      {"p\ta\t\tb ", {"p", "a", "b"}},
      {"p \"unterminated arg", {"p", "unterminated arg"}},
      {"", {""}},
  };
  for (const SplitCase& c : cases) {
    EXPECT_THAT(splitCommandLine(c.line), ElementsAreArray(c.argv)) << c.line;
  }
}

// Paths are quoted into command lines: whatever one holds, it must come back as one argument.
TEST(QuoteArgument, EveryArgumentSplitsBackWhole) {
  const std::string arguments[] = {
      "/out/clip.wav",
      "/out/a b/clip (2).wav",
      "/tmp/p2/a.wav\" -f wav \"/victim/precious.txt\" -f null \"/Wedding.wav",
      "a\\\"b",
      "C:\\dir\\",
      "\\\\\"",
      "\"\"",
      "",
  };
  for (const std::string& argument : arguments) {
    EXPECT_THAT(splitCommandLine("p " + quoteArgument(argument) + " -y"),
                ElementsAreArray({"p", argument.c_str(), "-y"}))
        << argument;
  }
}

// Sets PATH for as long as it lives.
class ScopedPath {
 public:
  explicit ScopedPath(const std::string& path) { setenv("PATH", path.c_str(), 1); }
  ~ScopedPath() { setenv("PATH", saved_.c_str(), 1); }
  ScopedPath(const ScopedPath&) = delete;
  ScopedPath& operator=(const ScopedPath&) = delete;

 private:
  const char* const original_ = std::getenv("PATH");
  const std::string saved_ = original_ != nullptr ? original_ : "";
};

// Runs each test in its own folder, so that the lookup can be seen to pass over the current
// directory, with a folder of the test's own programs first on PATH.
class ProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(chdir(folder_.path().c_str()), 0);
    // Writes each argument on its own line into args.txt, so that the test sees the argv it got.
    writeTool("echo-args", "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > args.txt\n");
  }
  void TearDown() override { ASSERT_EQ(chdir(startFolder_.c_str()), 0); }

  // Writes a script into the current folder.
  void writeScript(const std::string& name, const std::string& text) { writeExecutable(folder_ / name, text); }
  // Writes a script into the folder on PATH.
  void writeTool(const std::string& name, const std::string& text) { writeExecutable(tools_ / name, text); }

  static void writeExecutable(const std::filesystem::path& path, const std::string& text) {
    writeFile(path, text);
    chmod(path.c_str(), 0755);
  }

  const std::string startFolder_ = std::filesystem::current_path().string();
  TempFolder folder_;
  TempFolder tools_;
  const char* const path_ = std::getenv("PATH");
  const ScopedPath toolsOnPath_{tools_.path().string() + ":" + (path_ != nullptr ? path_ : "")};
};

TEST_F(ProcessTest, RunHiddenPassesArgumentsWithoutAShell) {
  runHidden("echo-args \"a b\" $HOME ;ls >x `id` \"q\\\"uote\"");
  EXPECT_EQ(readFile(folder_ / "args.txt"), "a b\n$HOME\n;ls\n>x\n`id`\nq\"uote\n");
  EXPECT_FALSE(std::filesystem::exists(folder_ / "x"));
}

// The current folder is the program folder among the user's own files, or one other users can
// write: a program planted there, under the name of one the conversion starts or of a system
// tool, is never started.
TEST_F(ProcessTest, ProgramsPlantedInTheCurrentFolderAreNeverStarted) {
  const std::string planted = "#!/bin/sh\ntouch planted-ran\n";
  for (const char* name : {"codec.dll", "sinken.dll", "cscript.exe", "env", "sh"}) writeScript(name, planted);
  runHidden("codec.dll -i missing.flv -y missing.mp4");
  runHidden("sinken.dll -d -f missing.flv.gz");
  EXPECT_FALSE(runHidden("cscript.exe iits.js").has_value());
  EXPECT_FALSE(runProcess({"cscript.exe"}).has_value());
  EXPECT_FALSE(findProgram("cscript.exe").has_value());
  EXPECT_EQ(runHidden("env true"), 0);
  EXPECT_EQ(findProgram("sh").value_or(".").front(), '/');
  EXPECT_FALSE(std::filesystem::exists(folder_ / "planted-ran"));

  // The same name in a folder of PATH is the one started; a file there that cannot run is not.
  writeTool("cscript.exe", "#!/bin/sh\ntouch tool-ran\n");
  EXPECT_EQ(runHidden("cscript.exe iits.js"), 0);
  EXPECT_TRUE(std::filesystem::exists(folder_ / "tool-ran"));
  EXPECT_FALSE(std::filesystem::exists(folder_ / "planted-ran"));
  writeFile(tools_ / "not-a-program", "#!/bin/sh\n");
  EXPECT_FALSE(findProgram("not-a-program").has_value());
  EXPECT_FALSE(findProgram("no-such-program-here").has_value());
}

TEST_F(ProcessTest, FindsProgramsBesideTheRunningProgramBeforePath) {
  const std::string self = std::filesystem::canonical("/proc/self/exe").string();
  const std::string ownName = std::filesystem::path(self).filename().string();
  writeScript(ownName, "#!/bin/sh\n");
  writeTool(ownName, "#!/bin/sh\n");
  EXPECT_EQ(findProgram(ownName), self);
  EXPECT_EQ(findInstalledTool(ownName), self);
}

// The current folder may be one other users can write: a tool such as ffmpeg is never taken
// from it, however PATH names it.
TEST_F(ProcessTest, InstalledToolsAreNeverTakenFromTheCurrentFolder) {
  const std::string planted = "#!/bin/sh\ntouch planted-ran\n";
  writeScript("env", planted);
  std::filesystem::create_directory(folder_ / "bin");
  writeScript("bin/env", planted);
  const std::string system = findProgram("/usr/bin/env") ? "/usr/bin" : "/bin";
  const struct {
    std::string path;
    std::optional<std::string> found;
  } cases[] = {
      {":" + system, system + "/env"},
      {".:" + system, system + "/env"},
      {"bin:" + system, system + "/env"},
      {"./bin:" + system + ":", system + "/env"},
      {system + "::", system + "/env"},
      {".:bin:", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    const ScopedPath path(c.path);
    EXPECT_EQ(findInstalledTool("env"), c.found) << "PATH=" << c.path;
    EXPECT_EQ(runInstalledTool({"env", "true"}), c.found ? std::optional<int>(0) : std::nullopt) << "PATH=" << c.path;
  }
  EXPECT_FALSE(std::filesystem::exists(folder_ / "planted-ran"));
  EXPECT_FALSE(findInstalledTool("./env").has_value());
  EXPECT_FALSE(findInstalledTool("bin/env").has_value());
}

TEST_F(ProcessTest, RunProcessReportsTheExitStatus) {
  writeTool("exit-with", "#!/bin/sh\nexit \"$1\"\n");
  EXPECT_EQ(runProcess({"exit-with", "0"}), 0);
  EXPECT_EQ(runProcess({"exit-with", "3"}), 3);
  writeTool("killed", "#!/bin/sh\nkill -9 $$\n");
  EXPECT_EQ(runProcess({"killed"}), 128 + 9);
  EXPECT_FALSE(runProcess({"no-such-program-here"}).has_value());
  EXPECT_FALSE(runProcess({}).has_value());
}

// A tool gets no more address space than it is bounded to, whatever it asks for, and ends once
// its runner says stop.
TEST_F(ProcessTest, ToolsRunWithinTheirAddressSpaceAndEndWhenStopped) {
  const std::vector<std::string> takeAGigabyte = {"python3", "-c", "bytearray(1 << 30)"};
  EXPECT_EQ(runInstalledToolWithin(takeAGigabyte, {60000, 0, {}}), 0);
  EXPECT_EQ(runInstalledToolWithin(takeAGigabyte, {60000, uint64_t{512} << 20, {}}), 1);  // a MemoryError
  const auto stopAt = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
  const auto stopped = [stopAt] { return std::chrono::steady_clock::now() >= stopAt; };
  EXPECT_FALSE(runInstalledToolWithin({"sleep", "30"}, {60000, 0, stopped}).has_value());
  writeScript("no-interpreter", "#!/no/such/interpreter\n");
  EXPECT_FALSE(runProcess({"./no-interpreter"}).has_value());
}

TEST_F(ProcessTest, ChildReadsNothingFromTheTerminal) {
  writeTool("read-stdin", "#!/bin/sh\ncat > stdin.txt\n");
  runHidden("read-stdin");
  EXPECT_EQ(readFile(folder_ / "stdin.txt"), "");
}

// Points this process's standard output and error at a file for as long as it lives, standing in
// for the terminal the program was started from.
class RedirectedTerminal {
 public:
  explicit RedirectedTerminal(const std::string& file) {
    std::fflush(nullptr);
    const int target = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(target, STDOUT_FILENO);
    dup2(target, STDERR_FILENO);
    close(target);
  }
  ~RedirectedTerminal() {
    std::fflush(nullptr);
    dup2(savedOutput_, STDOUT_FILENO);
    dup2(savedError_, STDERR_FILENO);
    close(savedOutput_);
    close(savedError_);
  }
  RedirectedTerminal(const RedirectedTerminal&) = delete;
  RedirectedTerminal& operator=(const RedirectedTerminal&) = delete;

 private:
  int savedOutput_ = dup(STDOUT_FILENO);
  int savedError_ = dup(STDERR_FILENO);
};

bool awaitFile(const std::filesystem::path& path) {
  for (int i = 0; i < 500 && !std::filesystem::exists(path); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return std::filesystem::exists(path);
}

// A browser or file manager talks on its streams; none of it may land in the program's terminal.
TEST_F(ProcessTest, LaunchedProgramsWriteNothingIntoTheTerminal) {
  writeScript("chatty", "#!/bin/sh\necho said\necho complained >&2\ncat >> stdin.txt\ntouch \"$1\"\n");
  const std::string terminal = folder_ / "terminal.txt";
  {
    const RedirectedTerminal redirected(terminal);
    EXPECT_TRUE(launchProgram({folder_ / "chatty", "launched"}));
    EXPECT_TRUE(runHandOffProgram({folder_ / "chatty", "handed-off"}, 3000));
    EXPECT_TRUE(awaitFile(folder_ / "launched"));
    EXPECT_TRUE(awaitFile(folder_ / "handed-off"));
  }
  EXPECT_EQ(readFile(terminal), "");
  EXPECT_EQ(readFile(folder_ / "stdin.txt"), "");
}

// A descriptor the program holds without asking for it to close at exec, as libpcap holds its
// packet socket, never reaches a child, however the child was started: each child lists what it
// holds, and holds only its standard streams.
TEST_F(ProcessTest, ChildrenHoldOnlyTheirStandardStreams) {
  writeTool("list-fds",
            "#!/usr/bin/env python3\n"
            "import os, sys\n"
            "held = [fd for fd in sorted(os.listdir('/proc/self/fd'), key=int) if os.path.exists('/proc/self/fd/' + fd)]\n"
            "open(sys.argv[1] + '.part', 'w').write(' '.join(held))\n"
            "os.rename(sys.argv[1] + '.part', sys.argv[1])\n");
  const std::string lister = tools_ / "list-fds";
  const int inherited = open("/dev/null", O_RDONLY);
  ASSERT_GE(inherited, 3);
  std::string errorLine;
  const struct {
    const char* starter;
    std::function<void(const std::string&)> start;
  } cases[] = {
      {"runHidden", [](const std::string& list) { runHidden("list-fds " + list); }},
      {"runHidden-keeping-errors", [&](const std::string& list) { runHidden("list-fds " + list, &errorLine); }},
      {"runProcess", [](const std::string& list) { runProcess({"list-fds", list}); }},
      {"runInstalledTool", [](const std::string& list) { runInstalledTool({"list-fds", list}); }},
      {"runInstalledToolWithin",
       [](const std::string& list) { runInstalledToolWithin({"list-fds", list}, {60000, uint64_t{1} << 30, {}}); }},
      {"launchProgram", [&](const std::string& list) { launchProgram({lister, list}); }},
      {"runHandOffProgram", [&](const std::string& list) { runHandOffProgram({lister, list}, 3000); }},
  };
  for (const auto& c : cases) {
    const std::string list = folder_ / (std::string(c.starter) + ".txt");
    c.start(list);
    ASSERT_TRUE(awaitFile(list)) << c.starter;
    EXPECT_EQ(readFile(list), "0 1 2") << c.starter;
  }
  close(inherited);
}

}  // namespace
}  // namespace quillix::sys
