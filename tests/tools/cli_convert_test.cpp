// quillix-cli convert run as a user runs it, from its own working folder, with the real helpers.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <string>

#include "tests/peers/http_peers.h"
#include "tests/support/files.h"
#include "tests/support/gzip.h"
#include "tests/support/media.h"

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
CliRun cli(const TempFolder& folder, const std::string& arguments) {
  const std::string command =
      "cd '" + folder.path().string() + "' && '" + QUILLIX_BIN_DIR + "/quillix-cli' " + arguments + " 2>&1";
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
  EXPECT_THAT(run.output,
              EndsWith("state ConvertQueued\nstate Converting\nstate DecodingFlv\nstate Converting\nstate Done\n"));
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
        "convert clip.mp4 --format 1 --bogus", "convert video/song.mp3 --format 8",
        "convert clip.mp4 --format 1 --name 'a\" -i \"b'"}) {
    const CliRun run = cli(folder, arguments);
    EXPECT_EQ(run.status, 2) << arguments << ": " << run.output;
    EXPECT_THAT(run.output, HasSubstr("quillix-cli: ")) << arguments;
  }
  EXPECT_EQ(readFile(folder / "video/song.mp3"), "y");
}

// The slot's download name may hold a download of an earlier run: the copy goes beside it.
TEST(CliConvert, KeepsAnEarlierRunsDownload) {
  TempFolder folder;
  fs::create_directory(folder / "video");
  writeFile(folder / "video/QX0.mp4", "x");
  const CliRun run = cli(folder, "convert video/QX0.mp4 --format 1");
  EXPECT_EQ(run.status, 0) << run.output;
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
  EXPECT_THAT(deleted.output, EndsWith("state ConvertQueued\nstate Converting\nstate Done\n"));
  EXPECT_EQ(quillix::test::probe(folder / "out/first.mp4").videoStreams, 1);
  EXPECT_FALSE(fs::exists(folder / "out/QX0.flv"));

  const CliRun kept = cli(folder, "fetch " + nginx.url("/clip.flv") + " --format 22 --folder out --keep-flv");
  EXPECT_EQ(kept.status, 0) << kept.output;
  EXPECT_EQ(readFile(folder / "out/QX0.flv"), readFile(mediaFile(Media::H263Flv)));
}

}  // namespace
