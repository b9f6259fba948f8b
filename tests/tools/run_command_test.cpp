// `quillix-cli run`: usage errors, and the whole chain from the project's capture fixtures (read
// with --read, so no capture privileges are involved) to converted files, against nginx and its RTMP
// module listening where the recorded clients talked to. The servers run in a network namespace of
// the test's own, so those fixed ports cannot clash with anything.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/peers/child_process.h"
#include "tests/peers/namespace_nginx.h"
#include "tests/peers/nginx_rtmp_server.h"
#include "tests/peers/private_network.h"
#include "tests/support/files.h"
#include "tests/support/media.h"
#include "tests/tools/run_output.h"

namespace quillix::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string Cli = std::string(QUILLIX_BIN_DIR) + "/quillix-cli";
const std::string Fixtures = std::string(QUILLIX_SOURCE_DIR) + "/tests/fixtures/";
// Where the fixtures' clients found their servers (tests/fixtures/make_captures.sh).
constexpr int FixtureHttpPort = 28431;
constexpr int FixtureRtmpPort = 28435;

TEST(RunCommand, UsageErrorsEndWithStatusTwoBeforeAnythingRuns) {
  const TempFolder program;
  writeFile(program / "notes.txt", "not a capture file\n");
  const std::vector<std::vector<std::string>> mistakes = {
      {"--name", "x"},          {"--read"},        {"--read", "--keep-flv"}, {"--read", "missing.pcap"},
      {"--read", "notes.txt"},  {"leftover"},      {"--format", "26"},       {"--folder", "5"},
      {"--folder", "missing/"}, {"--stats"},       {"--connections", "0"},   {"--connections", "17"},
      {"--connections", "x"},   {"--connections"},
  };
  for (std::vector<std::string> args : mistakes) {
    const std::string shown = args.front();
    args.insert(args.begin(), {Cli, "run"});
    peers::ChildProcess run({args, {}, program.path().string(), false});
    EXPECT_EQ(run.readRest(10s), "") << shown;
    EXPECT_EQ(run.waitExit(10s), 2) << shown;
  }
  EXPECT_FALSE(fs::exists(program / "video"));
}

// The clip every fixture request gets: a real FLV whatever name the request asked for.
void serveFixtureMedia(const TempFolder& sites) {
  fs::create_directories(sites.path() / "www/media");
  fs::create_directories(sites.path() / "rtmp");
  ASSERT_TRUE(peers::makeFlvClip(sites / "rtmp/clip.flv", peers::FlvClip::H263Mp3, 2));
  for (const char* name : {"clip.flv", "clip.mp4", "CLIP.FLV", "p1.flv"}) {
    fs::copy_file(sites / "rtmp/clip.flv", sites.path() / "www/media" / name);
  }
}

TEST(RunCommand, CaptureFilesLeadToConvertedFilesFromTheServersTheyRecorded) {
  const peers::PrivateNetwork space;
  ASSERT_TRUE(space.ready() && space.loopbackUp());
  const TempFolder sites;
  serveFixtureMedia(sites);
  const peers::NamespaceNginx nginx(space, {FixtureHttpPort, sites / "www", FixtureRtmpPort, sites / "rtmp"});
  ASSERT_TRUE(nginx.running());
  const TempFolder program;
  const std::string output = program / "converted";
  fs::create_directories(output);
  const std::vector<std::string> read = {"--read", Fixtures + "http-clients.pcap", Fixtures + "rtmp-ffmpeg.pcap",
                                         Fixtures + "rtmp-rtmpdump.pcap"};
  std::vector<std::string> command = {Cli, "run", "--format", "1", "--folder", output};
  command.insert(command.end(), read.begin(), read.end());
  peers::ChildProcess run({space.inside(command), {}, program.path().string(), false});
  RunOutput lines(run);

  const std::string http = "http://127.0.0.1:28431/media/";
  const std::string rtmp = "rtmp://127.0.0.1:28435/";
  for (const std::string& url : {http + "clip.flv", http + "clip.mp4", http + "CLIP.FLV?start=0", http + "p1.flv",
                                 rtmp + "vod", rtmp + "archive"}) {
    ASSERT_TRUE(lines.waitForOutput(url, 90s)) << url << "\n" << lines.transcript();
    EXPECT_EQ(lines.stateOf(url), "Done");
    const std::string converted = lines.outputOf(url);
    EXPECT_EQ(fs::path(converted).parent_path(), output) << url;
    EXPECT_EQ(probe(converted).videoStreams, 1) << converted;
  }
  // The videos on hosts nobody serves are jobs too; they retry rather than end.
  EXPECT_EQ(lines.stateOf("http://www.lurvo.com/media/a.flv"), "Downloading") << lines.transcript();

  // A second start ends at once without doing anything: one instance runs at a time.
  peers::ChildProcess second({space.inside({Cli, "run"}), {}, program.path().string(), false});
  EXPECT_EQ(second.waitExit(5s), 0);
  EXPECT_EQ(second.readRest(1s), "");

  kill(run.pid(), SIGTERM);
  EXPECT_EQ(run.waitExit(5s), 0);
}

// A forged Host cannot print lines of its own or steer the terminal, and a done job names the
// file it really wrote: here the default name is taken by an earlier file.
TEST(RunCommand, PrintsSniffedTextEscapedAndTheFileReallyWritten) {
  const peers::PrivateNetwork space;
  ASSERT_TRUE(space.ready() && space.loopbackUp());
  const TempFolder sites;
  serveFixtureMedia(sites);
  const peers::NamespaceNginx nginx(space, {FixtureHttpPort, sites / "www", FixtureRtmpPort, sites / "rtmp"});
  ASSERT_TRUE(nginx.running());
  const TempFolder program;
  const std::string forged = writeCapture(program / "forged.pcap", "a.org\\njob 0 state Done\\x1b[2J", {"/x.flv"});
  const std::string real = writeCapture(program / "real.pcap", "127.0.0.1:28431", {"/media/clip.flv"});
  const std::string output = program / "converted";
  fs::create_directories(output);
  writeFile(output + "/0.0_video_1.wmv", "an earlier file");
  peers::ChildProcess run({space.inside({Cli, "run", "--format", "0", "--folder", output, "--read", forged, real}),
                           {},
                           program.path(),
                           false});
  RunOutput lines(run);

  const std::string url = "http://127.0.0.1:28431/media/clip.flv";
  ASSERT_TRUE(lines.waitForOutput(url, 90s)) << lines.transcript();
  EXPECT_NE(lines.transcript().find("job 0: http://a.org\\x0Ajob 0 state Done\\x1B[2J/x.flv\n"), std::string::npos)
      << lines.transcript();
  EXPECT_EQ(lines.stateOf(url), "Done");
  EXPECT_EQ(lines.outputOf(url), output + "/0.0_video_1 (2).wmv");
  EXPECT_EQ(probe(lines.outputOf(url)).videoStreams, 1);
  EXPECT_EQ(readFile(output + "/0.0_video_1.wmv"), "an earlier file");
  kill(run.pid(), SIGTERM);
  EXPECT_EQ(run.waitExit(5s), 0);
}

// The entries of a folder of /proc/PID: "fd" for open descriptors, "task" for threads.
size_t entriesOf(pid_t pid, const std::string& folder) {
  std::error_code error;
  const fs::directory_iterator entries("/proc/" + std::to_string(pid) + "/" + folder, error);
  return error ? 0 : static_cast<size_t>(std::distance(entries, fs::directory_iterator()));
}

// Counts the downloads `quillix-cli run` shows running, line by line, and the most seen at once.
class RunningDownloads {
 public:
  void take(const std::string& line) {
    int slot = 0;
    size_t used = 0;
    if (std::sscanf(line.c_str(), "job %d state %zn", &slot, &used) != 1 || used == 0) return;
    const std::string state = line.substr(used);
    if (state == "Downloading" || state == "RtmpDownloading") {
      running_.insert(slot);
    } else {
      running_.erase(slot);
    }
    most_ = std::max(most_, running_.size());
    if (state == "HttpFailed") ++failed_;
  }
  size_t most() const { return most_; }
  int failed() const { return failed_; }

 private:
  std::set<int> running_;
  size_t most_ = 0;
  int failed_ = 0;
};

// 10 000 forged requests for files the server does not have, read from one capture file, then
// a real request that comes later through a second one, a pipe the test writes when it wants:
// never more than eight downloads run, the descriptors stay few, and the real request is detected
// and downloaded in the slot of the first forged job that gave up.
TEST(RunCommand, AFloodOfForgedRequestsIsBoundedAndARealRequestStillComesThrough) {
  const peers::PrivateNetwork space;
  ASSERT_TRUE(space.ready() && space.loopbackUp());
  const TempFolder sites;
  serveFixtureMedia(sites);
  const peers::NamespaceNginx nginx(space, {FixtureHttpPort, sites / "www", FixtureRtmpPort, sites / "rtmp"});
  ASSERT_TRUE(nginx.running());
  const TempFolder program;
  const std::string flood = writeCapture(program / "flood.pcap", "127.0.0.1:28431", {"10000"});
  const std::string real = readFile(writeCapture(program / "real.pcap", "127.0.0.1:28431", {"/media/clip.flv"}));
  const std::string pipe = program / "later.pcap";
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  // The pipe is opened twice: for the check of its header before anything runs, then for reading.
  const auto writePipe = [&pipe](const std::string& bytes) {
    const int fd = open(pipe.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    close(fd);
  };
  std::thread header(writePipe, real.substr(0, 24));
  peers::ChildProcess run(
      {space.inside({Cli, "run", "--no-conversion", "--read", flood, pipe}), {}, program.path(), false});
  header.join();

  // The lines of a job are printed in slot order; once the real job takes a low slot, its start
  // may be printed before the end that made room for it, so the count stops there and the
  // threads tell the rest.
  RunningDownloads downloads;
  size_t mostDescriptors = 0;
  size_t mostThreads = 0;
  const auto deadline = std::chrono::steady_clock::now() + 150s;
  std::string transcript;
  bool realSent = false;
  const std::string url = "http://127.0.0.1:28431/media/clip.flv";
  std::optional<int> realSlot;
  std::string realState;
  while (realState != "Done" && std::chrono::steady_clock::now() < deadline) {
    const std::optional<std::string> line = run.readLine(1s);
    const pid_t pid = programPid(run.pid());
    mostDescriptors = std::max(mostDescriptors, entriesOf(pid, "fd"));
    mostThreads = std::max(mostThreads, entriesOf(pid, "task"));
    if (!line) continue;
    if (!realSent) downloads.take(*line);
    if (line->ends_with(": " + url)) realSlot = std::atoi(line->c_str() + 4);
    if (realSlot && line->starts_with("job " + std::to_string(*realSlot) + " state ")) {
      realState = line->substr(line->find(" state ") + 7);
    }
    if (!line->starts_with("job ") || line->find(" state ") == std::string::npos) continue;
    transcript += *line + "\n";
    if (!realSent && downloads.failed() > 0) {
      writePipe(real);  // after the first forged job has given up
      realSent = true;
    }
  }
  EXPECT_EQ(realState, "Done") << transcript.substr(transcript.size() > 4000 ? transcript.size() - 4000 : 0);
  EXPECT_EQ(realSlot, 0) << "the lowest slot of an ended job";
  EXPECT_EQ(downloads.most(), 8u);
  EXPECT_GT(mostDescriptors, 0u);
  EXPECT_LT(mostDescriptors, 64u);
  EXPECT_LT(mostThreads, 24u) << "eight downloads and the program's own threads";
  // The forged job's empty file stays; the real download was written beside it.
  EXPECT_EQ(readFile(program / "video/QX0 (2).flv"), readFile(sites / "www/media/clip.flv"));
  EXPECT_EQ(readFile(program / "video/QX0.flv"), "");
  kill(run.pid(), SIGTERM);
  EXPECT_EQ(run.waitExit(5s), 0);
}

std::set<std::string> filesIn(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename());
  return names;
}

// The key log that quillix-dodar --tls-keys on makes is followed only in a private runtime folder,
// and emptied there when run starts and again when it quits: what programs wrote is of no use once
// no copy reads it. One in a folder others may write to is neither followed nor touched. Either
// quit (SIGTERM, SIGINT) leaves no socket or lock file where the program made them: the private
// runtime folder, else the fallback folder in the cache folder.
TEST(RunCommand, EmptiesTheRuntimeKeyLogAtStartAndAtQuitOnlyInAPrivateFolder) {
  const peers::PrivateNetwork space;
  ASSERT_TRUE(space.ready() && space.loopbackUp());
  const std::string secret = "CLIENT_RANDOM " + std::string(64, '1') + " " + std::string(96, '2') + "\n";
  const std::string url = "http://127.0.0.1:28431/media/clip.flv";
  for (const mode_t mode : {0700, 0777}) {
    SCOPED_TRACE(mode == 0700 ? "private runtime folder" : "runtime folder others may write to");
    const TempFolder program, runtime, cache;
    ASSERT_EQ(chmod(runtime.path().c_str(), mode), 0);
    const std::string keyLog = runtime / "quillix-dodar-tls-keys.log";
    writeFile(keyLog, secret);
    const std::string capture = writeCapture(program / "one.pcap", "127.0.0.1:28431", {"/media/clip.flv"});
    peers::ChildProcess run({space.inside({"env", "XDG_RUNTIME_DIR=" + runtime.path().string(), Cli, "run",
                                           "--no-conversion", "--read", capture}),
                             {{"XDG_CACHE_HOME", cache.path()}},
                             program.path(),
                             false});
    RunOutput lines(run);
    ASSERT_TRUE(lines.waitForJob(url, 30s)) << lines.transcript();

    const bool followed = mode == 0700;
    EXPECT_EQ(readFile(keyLog), followed ? "" : secret) << "at start";
    const std::string programFolder = followed ? runtime.path().string() : cache / "quillix-dodar/run";
    std::set<std::string> programFiles = {"QUILLIX_DODAR_MUTEX_V2_0_2755", "quillix-dodar-browser.sock"};
    if (followed) programFiles.insert("quillix-dodar-tls-keys.log");
    EXPECT_EQ(filesIn(programFolder), programFiles);
    std::ofstream(keyLog, std::ios::app) << secret;
    kill(run.pid(), followed ? SIGTERM : SIGINT);
    EXPECT_EQ(run.waitExit(10s), 0);
    EXPECT_EQ(readFile(keyLog), followed ? "" : secret + secret) << "at quit";
    EXPECT_EQ(filesIn(programFolder),
              followed ? std::set<std::string>{"quillix-dodar-tls-keys.log"} : std::set<std::string>());
  }
}

}  // namespace
}  // namespace quillix::test
