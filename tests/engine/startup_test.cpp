/*
 * Tests of start-up clearing, browser and desktop-entry parsing, URL and help-page opening, and
 * folder computation. The parsing tests are tables of input and expected output for one function
 * each. DesktopEnvironmentTest points HOME, the XDG variables and PATH at a temporary folder, so
 * shell scripts written into its bin stand in for xdg-open and the browser, and it restores the
 * variables afterwards. Those scripts write their arguments to files that the tests poll for.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <tuple>

#include "capture/detection_table.h"
#include "engine/app_startup.h"
#include "engine/folders.h"
#include "engine/job_table.h"
#include "engine/open_url.h"
#include "engine/selection.h"
#include "platform/sys/desktop_entries.h"
#include "platform/sys/ui_hooks.h"
#include "platform/sys/xdg_dirs.h"
#include "tests/peers/child_process.h"
#include "tests/support/files.h"

namespace quillix {
namespace {

// Each table gets state that clearTables must undo: a job handed to Done in slot 1022, a committed
// detection, and a raised stop flag.
TEST(JobTableTest, ClearingAtStartUpFreesTheJobsAndTheDetectionsAndClearsTheStop) {
  JobTable[1022].handOver(JobState::Done);
  Detection& scratch = *scratchDetection();
  scratch.path = "/a.flv";
  // The commit is asserted so that the zero count afterwards shows the clearing, not a commit that
  // never happened.
  ASSERT_TRUE(commitDetection("http://x.org/a.flv"));
  StopFlag = true;
  clearTables();
  EXPECT_EQ(JobTable[1022].currentState(), JobState::Free);
  EXPECT_EQ(DetectionCount, 0);
  EXPECT_EQ(DetectionTable[0].offerPending.load(), 0);
  EXPECT_FALSE(StopFlag);
}

// A quoted "%1" wins over an earlier bare one: `b.exe %1 "%1"` is cut before the quoted one and
// keeps `b.exe %1 `. The desktop codes %u, %U, %f and %F cut too. A command without a placeholder,
// or an empty one, stays whole.
TEST(BrowserCommandTest, CutsBeforeTheQuotedPlaceholderThenTheBareOneElseKeepsAll) {
  const std::tuple<const char*, const char*> cases[] = {
      {R"("C:\Browser\b.exe" -nohome "%1" -x)", R"("C:\Browser\b.exe" -nohome )"},
      {R"(b.exe %1 "%1")", R"(b.exe %1 )"},
      {R"(b.exe -url %1 -x)", R"(b.exe -url )"},
      {"b.exe -new", "b.exe -new"},
      {"firefox-esr %u", "firefox-esr "},
      {"chromium --incognito %U", "chromium --incognito "},
      {"viewer %f", "viewer "},
      {"viewer %F", "viewer "},
      {R"(sh -c "x" "%u")", R"(sh -c "x" )"},
      {"", ""},
  };
  for (const auto& [command, cut] : cases) EXPECT_EQ(cutBrowserCommand(command), cut) << command;
}

TEST(DesktopEntryTest, ExecCommandsSplitByDesktopQuoting) {
  using Args = std::vector<std::string>;
  // Backslash escapes hold inside double quotes, %i is dropped and %c leaves nothing, "%%" gives
  // "%", and "" stays as an empty argument.
  const std::tuple<const char*, Args> cases[] = {
      {"firefox-esr ", Args{"firefox-esr"}},
      {R"("/opt/My Browser/b" --new-window )", Args{"/opt/My Browser/b", "--new-window"}},
      {R"(b "a \"quoted\" \\ word" x)", Args{"b", R"(a "quoted" \ word)", "x"}},
      {"b --icon %i --name=%c 100%% ", Args{"b", "--icon", "--name=", "100%"}},
      {"b \"\"", Args{"b", ""}},
  };
  for (const auto& [command, args] : cases) EXPECT_EQ(sys::splitExecCommand(command), args) << command;
}

// Only the Default Applications group counts, so the Added Associations line is passed over, and
// the first id of a semicolon list wins. Exec is read from [Desktop Entry], not from the action
// group before it.
TEST(DesktopEntryTest, DefaultApplicationAndExecFromTheirGroupsOnly) {
  const char* mimeapps =
      "[Added Associations]\ntext/html=other.desktop;\n[Default Applications]\nimage/png=eog.desktop\n"
      "text/html=web.desktop;backup.desktop;\n";
  EXPECT_EQ(sys::defaultDesktopId(mimeapps, "text/html"), "web.desktop");
  EXPECT_EQ(sys::defaultDesktopId(mimeapps, "text/plain"), std::nullopt);
  const char* entry = "[Desktop Action new]\nExec=web --new\n[Desktop Entry]\nName=Web\nExec=web %u\n";
  EXPECT_EQ(sys::desktopEntryValue(entry, "Exec"), "web %u");
}

TEST(UserDirectoriesTest, RecordedDirectoriesOnly) {
  // $HOME is expanded only as a whole name: "$HOMEWORK" gives an empty videos folder, as do keys
  // that are absent.
  const sys::UserDirectories dirs = sys::parseUserDirectories(
      "# written by the desktop\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_MUSIC_DIR=\"/data/music\"\n"
      "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\nXDG_VIDEOS_DIR=\"$HOMEWORK\"\n",
      "/home/u");
  EXPECT_EQ(dirs.desktop, "/home/u/Desktop");
  EXPECT_EQ(dirs.music, "/data/music");
  EXPECT_EQ(dirs.videos, "");
}

// Runs with a temporary home, configuration and PATH, restored afterwards.
class DesktopEnvironmentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A variable that was unset is saved as nullopt, so TearDown unsets it again rather than
    // leaving it set to an empty string.
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_DATA_DIRS", "XDG_CONFIG_DIRS", "PATH"}) {
      const char* value = getenv(name);
      saved_.emplace_back(name, value != nullptr ? std::optional<std::string>(value) : std::nullopt);
    }
    std::filesystem::create_directories(dir_ / "config");
    std::filesystem::create_directories(dir_ / "data/applications");
    std::filesystem::create_directories(dir_ / "bin");
    setenv("HOME", dir_.path().c_str(), 1);
    setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
    setenv("XDG_DATA_HOME", (dir_ / "data").c_str(), 1);
    // Both lists name a folder that is never created, so the machine's own directories stay out of
    // them.
    setenv("XDG_DATA_DIRS", (dir_ / "nothing").c_str(), 1);
    setenv("XDG_CONFIG_DIRS", (dir_ / "nothing").c_str(), 1);
    // The temporary bin comes first, so its scripts shadow programs of the same name in /usr/bin
    // and /bin.
    setenv("PATH", (dir_.withSlash() + "bin:/usr/bin:/bin").c_str(), 1);
  }
  void TearDown() override {
    for (const auto& [name, value] : saved_) {
      if (value) {
        setenv(name.c_str(), value->c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
  }

  void script(const std::string& name, const std::string& body) {
    const std::string path = dir_.withSlash() + "bin/" + name;
    test::writeFile(path, "#!/bin/sh\n" + body + "\n");
    chmod(path.c_str(), 0755);
  }

  // Waits for a file a started program writes.
  std::optional<std::string> awaitFile(const std::string& name) {
    // The poll runs up to 500 times, every 10 ms, about 5 s in all. A file counts only once it
    // ends with a newline, since a script may still be writing it, and nullopt means it never did.
    for (int i = 0; i < 500; ++i) {
      if (std::string text = test::readFile(dir_ / name); text.ends_with("\n")) return text;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return std::nullopt;
  }

  test::TempFolder dir_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(DesktopEnvironmentTest, TheUrlOpenerComesFirstThenTheDefaultBrowserCommand) {
  // The space and quotes check that the URL reaches each program as one unchanged argument.
  const std::string url = "http://example.invalid/a b?c=\"d\"";
  script("webbrowser", "for a in \"$@\"; do printf '[%s]' \"$a\"; done > " + (dir_ / "browser.out") + "; echo >> " +
                           dir_ / "browser.out");
  test::writeFile(dir_ / "config/mimeapps.list", "[Default Applications]\ntext/html=web.desktop\n");
  test::writeFile(dir_ / "data/applications/web.desktop",
                  "[Desktop Entry]\nType=Application\nExec=webbrowser --new-window \"%u\" --ignored\n");

  // When the opener succeeds, the default browser must never run.
  script("xdg-open", "echo \"$1\" > " + dir_ / "opener.out");
  EXPECT_TRUE(OpenUrlInBrowser(url));
  EXPECT_EQ(awaitFile("opener.out"), url + "\n");
  EXPECT_FALSE(std::filesystem::exists(dir_ / "browser.out"));

  // When the opener exits with 3, the web.desktop Exec line runs instead. Its "%u" becomes the URL
  // and "--ignored" after it is cut away, which gives "[--new-window][url]".
  script("xdg-open", "exit 3");
  EXPECT_TRUE(OpenUrlInBrowser(url));
  EXPECT_EQ(awaitFile("browser.out"), "[--new-window][" + url + "]\n");

  // With neither the opener nor a default application left, the call reports failure.
  std::filesystem::remove(dir_ / "config/mimeapps.list");
  EXPECT_FALSE(OpenUrlInBrowser(url));
}

TEST(FileUrlTest, KeepsPlainPathBytesAndPercentEncodesTheRest) {
  // The slash, letters and "~_." stay as they are. The space, the two UTF-8 bytes, "#", "%", "?",
  // "=", "&" and '"' are percent-encoded byte by byte.
  const std::tuple<const char*, const char*> cases[] = {
      {"/usr/lib/quillix-dodar/help/index.html", "file:///usr/lib/quillix-dodar/help/index.html"},
      {"/home/a b/Vid\xC3\xA9os/#1%~_.html", "file:///home/a%20b/Vid%C3%A9os/%231%25~_.html"},
      {"/x?y=1&z\"", "file:///x%3Fy%3D1%26z%22"},
  };
  for (const auto& [path, url] : cases) EXPECT_EQ(fileUrlFor(path), url) << path;
}

TEST_F(DesktopEnvironmentTest, AShippedPageNoProgramTookIsToldWithItsPath) {
  struct Case {
    const char* name;
    std::optional<std::string> opener;   // the body of xdg-open; none on PATH without one
    std::optional<std::string> browser;  // the body of the default text/html application
    bool told;
  };
  const std::string openerOut = dir_ / "opener.out";
  const Case cases[] = {
      {"the opener takes it", "echo \"$1\" > " + openerOut, std::nullopt, false},
      {"the opener fails", "exit 1", std::nullopt, true},
      {"no opener on PATH", std::nullopt, std::nullopt, true},
      {"the opener fails, the default browser too", "exit 3", "exit 1", true},
  };
  const std::string page = dir_ / "help pages/index.html";
  std::vector<std::string> messages;
  // The hook collects the messages instead of showing them; installHeadlessUiHooks puts the hooks
  // back after the loop.
  sys::uiHooks().showMessageBox = [&messages](const std::string& text) { messages.push_back(text); };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    messages.clear();
    // Each case starts with no opener and no mimeapps file, so one case's setup cannot reach the
    // next.
    std::filesystem::remove(dir_ / "bin/xdg-open");
    std::filesystem::remove(dir_ / "config/mimeapps.list");
    if (c.opener) script("xdg-open", *c.opener);
    if (c.browser) {
      script("webbrowser", *c.browser);
      test::writeFile(dir_ / "config/mimeapps.list", "[Default Applications]\ntext/html=web.desktop\n");
      test::writeFile(dir_ / "data/applications/web.desktop",
                      "[Desktop Entry]\nType=Application\nExec=webbrowser %u\n");
    }
    // The machine's own opener in /usr/bin stays out of reach.
    setenv("PATH", (dir_ / "bin").c_str(), 1);
    openShippedPage(page);
    // Each failure case, including the one where the browser fails after the opener, gives exactly
    // one message, and it carries the page's path.
    if (c.told) {
      EXPECT_EQ(messages, std::vector<std::string>{"No web browser opened the help page. Open it yourself:\n" + page});
    } else {
      EXPECT_TRUE(messages.empty());
      EXPECT_EQ(test::readFile(openerOut), fileUrlFor(page) + "\n");
    }
  }
  sys::installHeadlessUiHooks();
}

TEST_F(DesktopEnvironmentTest, FoldersComeFromTheCurrentDirectoryAndTheUserDirectories) {
  test::writeFile(dir_ / "config/user-dirs.dirs",
                  "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\nXDG_VIDEOS_DIR=\"/media/films/\"\n");
  const std::filesystem::path previous = std::filesystem::current_path();
  // computeFolders reads the current directory, so it is switched only around that call and
  // restored before anything else runs.
  std::filesystem::current_path(dir_.path());
  computeFolders();
  std::filesystem::current_path(previous);
  // The folders end with a slash: Desktop expands $HOME, "/media/films/" keeps its single slash,
  // and an unrecorded music folder is empty.
  EXPECT_EQ(ProgramFolder, dir_.withSlash());
  EXPECT_EQ(VideoFolder, dir_ / "video/");
  EXPECT_EQ(OutputFolder.get(), VideoFolder);
  EXPECT_EQ(DesktopFolder, dir_ / "Schreibtisch/");
  EXPECT_EQ(MusicFolder, "");
  EXPECT_EQ(MyVideoFolder, "/media/films/");
}

}  // namespace
}  // namespace quillix
