// quillix-cli convert run as a user runs it, from its own working folder, with the real helpers.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include "tests/peers/http_peers.h"
#include "tests/support/files.h"
#include "tests/support/gzip.h"
#include "tests/support/media.h"
#include "tests/support/private_media.h"

namespace {

using quillix::test::gzipped;
using quillix::test::Media;
using quillix::test::mediaFile;
using quillix::test::readFile;
using quillix::test::TempFolder;
using quillix::test::writeFile;
using ::testing::EndsWith;
using ::testing::HasSubstr;

namespace fs = std::filesystem;

struct CliRun {
  int status;
  std::string output;
};

// Runs quillix-cli in `folder` (so that its video folder lies there) and collects its output.
CliRun cli(const TempFolder& folder, const std::string& arguments, const std::string& environment = "") {
  const std::string command = "cd '" + folder.path().string() + "' && " + environment + "'" + QUILLIX_BIN_DIR +
                              "/quillix-cli' " + arguments + " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  std::string output;
  std::array<char, 4096> buffer;
  for (size_t got; (got = fread(buffer.data(), 1, buffer.size(), pipe)) > 0;) output.append(buffer.data(), got);
  const int status = pclose(pipe);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

TEST(CliConvert, RunsAFileThroughTheConversionWorker) {
  TempFolder folder;
  fs::create_directory(folder / "out");
  const std::string compressed = gzipped(readFile(mediaFile(Media::H263Flv)));
  writeFile(folder / "clip.flv", compressed);
  const CliRun run = cli(folder, "convert clip.flv --format 22 --folder out");
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_THAT(run.output, HasSubstr("job 0: file://" + (folder / "clip.flv") + "\n"));
  EXPECT_THAT(run.output, EndsWith("state ConvertQueued\nstate Converting\nstate DecodingFlv\nstate Converting\nstate "
                                   "Done\noutput " +
                                   folder / "out/clip.mp4" + "\n"));
  EXPECT_EQ(quillix::test::probe(folder / "out/clip.mp4").videoStreams, 1);
  EXPECT_EQ(readFile(folder / "clip.flv"), compressed) << "the file itself is left alone";
  EXPECT_FALSE(fs::exists(folder / "out/QX0.flv")) << "a converted FLV is deleted by default";
}

TEST(CliConvert, TakesTheConversionOptions) {
  TempFolder folder;
  fs::create_directory(folder / "out");
  fs::copy_file(mediaFile(Media::H264Flv), folder / "clip.flv");
  const CliRun kept = cli(folder, "convert clip.flv --format 8 --folder out --name 'My Song' --keep-flv");
  EXPECT_EQ(kept.status, 0) << kept.output;
  EXPECT_EQ(quillix::test::probe(folder / "out/My Song.mp3").formatName, "mp3");
  EXPECT_EQ(readFile(folder / "out/QX0.flv"), readFile(mediaFile(Media::H264Flv)));

  fs::remove(folder / "out/QX0.flv");
  const CliRun moved = cli(folder, "convert clip.flv --format 25 --folder out --no-conversion");
  EXPECT_EQ(moved.status, 0) << moved.output;
  EXPECT_THAT(moved.output, EndsWith("state ConvertQueued\nstate Converting\nstate Done\n"));
  EXPECT_TRUE(fs::exists(folder / "out/QX0.flv"));
  EXPECT_FALSE(fs::exists(folder / "out/clip.ac3"));
}

TEST(CliConvert, RefusesBadUsage) {
  TempFolder folder;
  writeFile(folder / "clip.mp4", "x");
  fs::create_directory(folder / "video");
  writeFile(folder / "video/song.mp3", "y");
  for (const std::string arguments :
       {"convert", "convert clip.mp4", "convert missing.mp4 --format 1", "convert clip.mp4 --format 26",
        "convert clip.mp4 --format 1 --folder nowhere", "convert clip.mp4 other.mp4 --format 1",
        "convert clip.mp4 --format 1 --bogus", "convert video/song.mp3 --format 8"}) {
    const CliRun run = cli(folder, arguments);
    EXPECT_EQ(run.status, 2) << arguments << ": " << run.output;
    EXPECT_THAT(run.output, HasSubstr("quillix-cli: ")) << arguments;
  }
  EXPECT_EQ(readFile(folder / "video/song.mp3"), "y");
}

std::string shellQuoted(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

std::vector<std::string> filesBelow(const TempFolder& folder) {
  std::vector<std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder.path())) {
    if (entry.is_regular_file()) files.push_back(fs::relative(entry.path(), folder.path()).string());
  }
  std::sort(files.begin(), files.end());
  return files;
}

// Typed names of every kind: the converted file and the kept download land in the chosen folder,
// and the encoder, the real one, writes nothing but its own output.
TEST(CliConvert, TypedNamesStayOneFileInTheChosenFolder) {
  const std::string accented = "Caf\xc3\xa9 \xc3\xbc";
  const std::tuple<std::string, std::string> cases[] = {
      {"../../x", "x"},
      {"....escapeme", "escapeme"},
      {"/tmp/absolute", "tmpabsolute"},
      {"x.wav\" -t 1 -f wav \"injected", "x.wav -t 1 -f wav injected"},
      {"", "clip"},
      {"..", "clip"},
      {".", "clip"},
      {std::string(300, 'a'), std::string(200, 'a')},
      {accented, accented},
  };
  for (const auto& [typed, name] : cases) {
    SCOPED_TRACE(typed);
    TempFolder folder;
    fs::create_directory(folder / "out");
    fs::copy_file(mediaFile(Media::Mp4), folder / "clip.mp4");
    const CliRun run = cli(folder, "convert clip.mp4 --format 23 --folder out --name " + shellQuoted(typed));
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_THAT(filesBelow(folder), ::testing::UnorderedElementsAre("clip.mp4", "out/QX0.mp4", "out/" + name + ".wav"));
    EXPECT_NEAR(quillix::test::probe(folder / ("out/" + name + ".wav")).audioDuration, 1.0, 0.1);
    EXPECT_FALSE(fs::exists(folder.path().parent_path() / "x.wav"));
  }
}

// An encoder that fails, one that leaves an empty file and an output folder that does not exist:
// the job ends ConversionFailed with status 1, says why, and the download is kept.
TEST(CliConvert, FailedConversionsEndFailedWithStatusOne) {
  struct Case {
    const char* what;
    const char* encoder;  // a stand-in for ffmpeg, first on PATH; empty for the real one
    const char* folder;
    const char* keptAt;
    const char* reasonEnd;
  };
  const Case cases[] = {
      {"encoder error", "#!/bin/sh\necho broken >&2\necho 'Conversion failed!' >&2\nexit 1\n", "out", "out/QX0.mp4",
       "reason broken\n"},
      {"empty output", "#!/bin/sh\nfor last; do :; done\n: > \"$last\"\n", "out", "out/QX0.mp4",
       "reason the encoder wrote no output\n"},
      // "My Music", named but not made
      {"missing folder", "", "2", "video/QX0.mp4", "/home/Music/clip.wav: No such file or directory\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder folder;
    fs::create_directories(folder / "out");
    fs::create_directories(folder / "home/.config");
    writeFile(folder / "home/.config/user-dirs.dirs", "XDG_MUSIC_DIR=\"$HOME/Music\"\n");
    fs::copy_file(mediaFile(Media::Mp4), folder / "clip.mp4");
    fs::create_directories(folder / "tools");
    if (*c.encoder != '\0') {
      writeFile(folder / "tools/ffmpeg", c.encoder);
      fs::permissions(folder / "tools/ffmpeg", fs::perms::owner_all);
    }
    const std::string home = "HOME=" + shellQuoted(folder / "home") + " XDG_CONFIG_HOME= PATH=" +
                             shellQuoted(folder / "tools") + ":\"$PATH\" ";
    const CliRun run = cli(folder, "convert clip.mp4 --format 23 --folder " + std::string(c.folder), home);
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_THAT(run.output, EndsWith(std::string(c.reasonEnd) + "state ConversionFailed\n"));
    // The encoder's own messages on stderr may come between the two.
    EXPECT_LT(run.output.find("state Converting\n"), run.output.find("\nreason ")) << run.output;
    EXPECT_EQ(readFile(folder / c.keptAt), readFile(mediaFile(Media::Mp4)));
    EXPECT_FALSE(fs::exists(folder / "out/clip.wav"));
  }
}

// The slot's download name may hold a download of an earlier run: the copy goes beside it.
TEST(CliConvert, KeepsAnEarlierRunsDownload) {
  TempFolder folder;
  fs::create_directory(folder / "video");
  writeFile(folder / "video/QX0.mp4", "x");
  const CliRun run = cli(folder, "convert video/QX0.mp4 --format 1");
  EXPECT_EQ(run.status, 1) << "\"x\" is no video: " << run.output;
  EXPECT_THAT(run.output, HasSubstr("video/QX0 (2).mp4"));
  EXPECT_EQ(readFile(folder / "video/QX0.mp4"), "x");
}

// A download from a real web server goes on through the conversion to Done.
TEST(CliFetch, ConvertsTheDownload) {
  TempFolder served;
  TempFolder folder;
  fs::create_directory(folder / "out");
  fs::copy_file(mediaFile(Media::H263Flv), served / "clip.flv");
  quillix::peers::NginxServer nginx(served.path());
  ASSERT_TRUE(nginx.running());
  const CliRun deleted = cli(folder, "fetch " + nginx.url("/clip.flv") + " --format 22 --folder out --name first");
  EXPECT_EQ(deleted.status, 0) << deleted.output;
  EXPECT_THAT(deleted.output,
              EndsWith("state ConvertQueued\nstate Converting\nstate Done\noutput " + folder / "out/first.mp4" + "\n"));
  EXPECT_EQ(quillix::test::probe(folder / "out/first.mp4").videoStreams, 1);
  EXPECT_FALSE(fs::exists(folder / "out/QX0.flv"));

  const CliRun kept = cli(folder, "fetch " + nginx.url("/clip.flv") + " --format 22 --folder out --keep-flv");
  EXPECT_EQ(kept.status, 0) << kept.output;
  EXPECT_EQ(readFile(folder / "out/QX0.flv"), readFile(mediaFile(Media::H263Flv)));
}

// A download whose bytes are a playlist or a concat list, whatever its name: the conversion would
// read the files named inside (the person's own, here a private recording) into its output. The
// encoder refuses it, and the job ends ConversionFailed with the reason on stderr.
TEST(CliFetch, RefusesADownloadThatNamesOtherFiles) {
  struct Case {
    const char* served;
    const char* privateAt;  // where the private file lies, below the working folder
    bool concat;
  };
  const Case cases[] = {
      {"clip.flv", "home/private.mov", false},
      {"clip.ts", "home/private.mov", false},
      // A concat list may name files beside it only: an earlier download kept in the video folder.
      {"clip.flv", "video/private.mov", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.served) + (c.concat ? " concat" : " playlist"));
    TempFolder folder;
    TempFolder served;
    fs::create_directories(folder / "out");
    fs::create_directories(folder / "home");
    fs::create_directories(folder / "video");
    const std::string privatePath = folder / c.privateAt;
    const std::string secret = quillix::test::makePrivateMedia(quillix::test::PrivateMedia::PcmMov, privatePath);
    writeFile(served / c.served, c.concat ? quillix::test::concatListNaming("private.mov")
                                          : quillix::test::playlistNaming("file://" + privatePath));
    quillix::peers::NginxServer nginx(served.path());
    ASSERT_TRUE(nginx.running());
    const CliRun run = cli(folder, "fetch " + nginx.url(std::string("/") + c.served) + " --format 23 --folder out",
                           "HOME=" + shellQuoted(folder / "home") + " ");
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_THAT(run.output, HasSubstr("codec.dll: " + folder / "video/QX0."));
    EXPECT_THAT(run.output, HasSubstr(" is refused: it is not a video or sound file"));
    EXPECT_THAT(run.output, EndsWith("state ConversionFailed\n"));
    EXPECT_THAT(quillix::test::filesHoldingPieceOf(folder.path(), secret), ::testing::ElementsAre(privatePath));
    EXPECT_THAT(filesBelow(folder), ::testing::Not(::testing::Contains(::testing::EndsWith(".wav"))));
  }
}

}  // namespace
