#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/engine/stream_support.h"
#include "tests/peers/child_process.h"
#include "tests/peers/http_peers.h"
#include "tests/peers/several_origins.h"
#include "tests/support/files.h"
#include "tests/tools/cli_fetch.h"

namespace quillix {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// What `quillix-cli ARGS` prints on stdout and stderr together, and its exit status.
test::CliRun runCli(const std::string& folder, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"sh", "-c", "exec \"$0\" \"$@\" 2>&1",
                                   std::string(QUILLIX_BIN_DIR) + "/quillix-cli"};
  argv.insert(argv.end(), args.begin(), args.end());
  peers::ChildProcess cli({argv, {}, folder, false});
  const std::string output = cli.readRest(60s);
  return {cli.waitExit(60s), output};
}

// The connections established to the loopback port `port` at this moment, as the kernel lists
// them: the server's end of each.
size_t connectionsTo(int port) {
  char wanted[8];
  std::snprintf(wanted, sizeof wanted, ":%04X", port);
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);  // the column names
  size_t count = 0;
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state;
    fields >> slot >> local >> remote >> state;
    count += local.ends_with(wanted) && state == "01";
  }
  return count;
}

// The most connections to a loopback port seen at once while it watches, every 5 ms.
class ConnectionWatch {
 public:
  explicit ConnectionWatch(int port)
      : watcher_([this, port](std::stop_token stop) {
          while (!stop.stop_requested()) {
            most_ = std::max(most_.load(), connectionsTo(port));
            std::this_thread::sleep_for(5ms);
          }
        }) {}

  size_t most() {
    watcher_.request_stop();
    watcher_.join();
    return most_;
  }

 private:
  std::atomic<size_t> most_{0};
  std::jthread watcher_;
};

// nginx's access log lines, each "request|Range|If-Range|status|body bytes sent".
std::vector<std::string> logLines(const std::string& log) {
  std::vector<std::string> lines;
  std::istringstream in(test::readFile(log));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class FetchCommandTest : public ::testing::Test {
 protected:
  test::CliRun fetch(const std::vector<std::string>& args) { return test::runFetch(program_.path(), args); }

  test::TempFolder served_;
  test::TempFolder program_;
};

TEST_F(FetchCommandTest, DownloadsAnHttpUrlThroughOfferDispatcherAndDownloadThread) {
  const std::string bytes = test::writeFile(served_ / "clip.mp4", test::randomBytes(1'500'000, 1));
  peers::NginxServer nginx(served_.path());
  ASSERT_TRUE(nginx.running());
  const std::string output = program_ / "out";
  std::filesystem::create_directories(output);
  const test::CliRun run =
      fetch({nginx.url("/clip.mp4"), "--name", "My clip", "--format", "8", "--folder", output, "--no-conversion"});
  EXPECT_EQ(run.status, 0);
  const std::string expectedStart = "job 0: " + nginx.url("/clip.mp4") +
                                    "\n  name: My clip\n  download: " + program_.withSlash() +
                                    "video/QX0.mp4\nstate Queued\nstate Downloading\n";
  EXPECT_TRUE(run.output.starts_with(expectedStart)) << run.output;
  EXPECT_TRUE(run.output.ends_with(
      "progress 1464 kb, total 1500000 bytes, retry 0/20\nstate ConvertQueued\nstate Converting\nstate Done\n"))
      << run.output;
  EXPECT_EQ(test::readFile(output + "/QX0.mp4"), bytes);
}

TEST_F(FetchCommandTest, AJobThatCannotWriteItsFileEndsFailed) {
  peers::NginxServer nginx(served_.path());
  std::filesystem::create_directories(program_ / "video/QX0.flv");  // a folder where the file belongs
  const test::CliRun run = fetch({nginx.url("/x.flv")});
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(run.output.ends_with("state HttpFailed\n")) << run.output;
  EXPECT_NE(run.output.find("name: 0.0_video_0\n"), std::string::npos) << run.output;
}

TEST_F(FetchCommandTest, UsageAndUrlErrorsEndWithStatusTwo) {
  const std::vector<std::vector<std::string>> mistakes = {
      {},
      {"rtmp://127.0.0.1/app"},
      {"ftp://127.0.0.1/x.flv"},
      {"https:/127.0.0.1/x.flv"},
      {"http:///x.flv"},
      {"http://127.0.0.1/a b.flv"},
      {"http://127.0.0.1/x.flv", "--format", "26"},
      {"http://127.0.0.1/x.flv", "--format", "two"},
      {"http://127.0.0.1/x.flv", "--folder", "5"},
      {"http://127.0.0.1/x.flv", "--name"},
      {"http://127.0.0.1/x.flv", "http://127.0.0.1/y.flv"},
      {"http://127.0.0.1/x.flv", "--speed", "9"},
  };
  test::expectUsageErrors(program_.path(), mistakes);
}

TEST_F(FetchCommandTest, ConnectionsOutsideOneToSixteenAreAUsageError) {
  for (const std::vector<std::string>& value : std::vector<std::vector<std::string>>{{"0"}, {"17"}, {"x"}, {}}) {
    std::vector<std::string> args = {"fetch", "http://127.0.0.1/x.mp4", "--connections"};
    args.insert(args.end(), value.begin(), value.end());
    const test::CliRun run = runCli(program_.path(), args);
    EXPECT_EQ(run.status, 2) << (value.empty() ? "no value" : value[0]);
    EXPECT_EQ(run.output, "quillix-cli: --connections takes a number from 1 to 16\n");
  }
  EXPECT_FALSE(fs::exists(program_ / "video"));
}

TEST_F(FetchCommandTest, SubtitlesOtherThanNoneAllOrLanguagesAreAUsageError) {
  const std::vector<std::vector<std::string>> values = {
      {""},      {"en,,fr"}, {"en, fr"}, {"none,en"}, {"all,fr"},
      {"en_GB"}, {"fr;de"},  {"-en"},    {"NONE"},    {"subtitles-in-english"},
      {},
  };
  for (const std::string command : {"fetch", "run"}) {
    for (const std::vector<std::string>& value : values) {
      std::vector<std::string> args = {command, "--subtitles"};
      if (command == "fetch") args.insert(args.begin() + 1, "http://127.0.0.1/x.m3u8");
      args.insert(args.end(), value.begin(), value.end());
      const test::CliRun run = runCli(program_.path(), args);
      EXPECT_EQ(run.status, 2) << command << " " << (value.empty() ? "no value" : value[0]);
      EXPECT_EQ(run.output, "quillix-cli: --subtitles takes none, all or languages such as en,fr\n") << command;
    }
  }
  EXPECT_FALSE(fs::exists(program_ / "video"));
}

// The choice a fetched stream's job keeps, as the job's lines print it: the one given, else the
// language of the locale, found as the C library finds it.
TEST_F(FetchCommandTest, AJobKeepsTheSubtitlesGivenElseThoseOfTheLocalesLanguage) {
  test::writeFile(served_ / "none.m3u8", "not a playlist\n");
  peers::NginxServer nginx(served_.path());
  ASSERT_TRUE(nginx.running());
  using Environment = std::vector<std::pair<std::string, std::string>>;
  const Environment english = {{"LC_ALL", ""}, {"LC_MESSAGES", ""}, {"LANG", "en_US.UTF-8"}};
  const struct {
    std::vector<std::string> options;
    Environment environment;
    const char* kept;
  } cases[] = {
      {{"--subtitles", "fr,DE"}, english, "fr,de"},
      {{"--subtitles", "all"}, english, "all"},
      {{"--subtitles", "none"}, english, "none"},
      {{}, english, "en"},
      {{}, {{"LC_ALL", "de_AT.UTF-8"}, {"LC_MESSAGES", "fr_FR"}, {"LANG", "en_US"}}, "de"},
      {{}, {{"LC_ALL", ""}, {"LC_MESSAGES", "pt_BR.UTF-8"}, {"LANG", "en_US"}}, "pt"},
      {{}, {{"LC_ALL", "C.UTF-8"}, {"LANG", "en_US"}}, "none"},
      {{}, {{"LC_ALL", ""}, {"LC_MESSAGES", ""}, {"LANG", "POSIX"}}, "none"},
  };
  for (const auto& c : cases) {
    const std::string shown = c.kept;
    SCOPED_TRACE(shown);
    const test::TempFolder program;
    std::vector<std::string> args = {nginx.url("/none.m3u8")};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const test::CliRun run = test::runFetch(program.path(), args, c.environment);
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_NE(run.output.find("/video/QX0.parts\n  subtitles: " + shown + "\nstate Queued\n"), std::string::npos)
        << run.output;
  }
  // A file brings none: nothing is said of them.
  test::writeFile(served_ / "clip.mp4", "clip");
  const test::CliRun file = fetch({nginx.url("/clip.mp4"), "--subtitles", "fr", "--no-conversion"});
  EXPECT_EQ(file.status, 0) << file.output;
  EXPECT_EQ(file.output.find("subtitles"), std::string::npos) << file.output;
}

// A file of 6 MiB from a server that takes ranges and sends each answer at 2 MiB/s: one
// connection gives one request for the whole file; four give several ranges over several
// connections, never more than four at once; the file is the same. nginx lets the first second's
// worth of an answer through at once, so a range may end within milliseconds: that ranges came over
// several connections is read from nginx's log, not from the kernel's table of the moment.
TEST_F(FetchCommandTest, ConnectionsBoundTheRangesOfOneFile) {
  fs::create_directories(served_.path() / "slow");
  const std::string bytes = test::writeFile(served_ / "slow/big.mp4", test::randomBytes(6 << 20, 4));
  const test::TempFolder logs;
  const std::string log = logs / "access.log";
  const std::string parallelLog = logs / "parallel.log";
  peers::NginxServer nginx(served_.path(), "    access_log " + log + " " + peers::RangeLogFormat +
                                               ";\n    access_log " + parallelLog + " " + peers::ParallelLogFormat +
                                               ";\n    location /slow/ { limit_rate 2m; }\n");
  ASSERT_TRUE(nginx.running());
  const std::string url = nginx.url("/slow/big.mp4");
  // Each run in a program folder of its own, its file moved to the folder's "out".
  const auto fetchWith = [&](const std::string& connections) {
    const test::TempFolder program;
    fs::create_directories(program / "out");
    const test::CliRun run = test::runFetch(
        program.path(), {url, "--connections", connections, "--folder", program / "out", "--no-conversion"});
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_TRUE(test::readFile(program / "out/QX0.mp4") == bytes) << connections << " connections";
  };

  fetchWith("1");
  EXPECT_EQ(logLines(log), std::vector<std::string>{"GET /slow/big.mp4 HTTP/1.1|-|-|200|6291456"});

  ConnectionWatch watch(nginx.port());
  fetchWith("4");
  const size_t most = watch.most();
  std::vector<std::string> lines = logLines(log);
  lines.erase(lines.begin());
  const auto ranges = std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
    return line.starts_with("GET /slow/big.mp4 HTTP/1.1|bytes=") && line.find("|206|") != std::string::npos;
  });
  EXPECT_GE(ranges, 4) << test::readFile(log);
  std::set<std::string> rangeConnections;
  for (const std::string& line : logLines(parallelLog)) {
    std::vector<std::string> fields;
    std::istringstream parts(line);
    for (std::string field; std::getline(parts, field, '|');) fields.push_back(field);
    if (fields.size() == 8 && fields[3] == "206") rangeConnections.insert(fields[5]);
  }
  EXPECT_GE(rangeConnections.size(), 2U) << test::readFile(parallelLog);
  EXPECT_LE(most, 4U);
}

// Files and streams come over https alike, from a server whose certificate an authority of the
// test signed, trusted as every download of the program trusts one: through CURL_CA_BUNDLE.
TEST_F(FetchCommandTest, HttpsFilesAndStreamsComeFromAServerTheProgramTrusts) {
  const test::StreamFixtures& fixtures = test::StreamFixtures::get();
  const std::string clip = test::writeFile(fs::path(fixtures.root()) / "https-clip.mp4", test::randomBytes(300'000, 2));
  const peers::SeveralOrigins site(fixtures.root());
  ASSERT_TRUE(site.running());
  const std::vector<std::pair<std::string, std::string>> trusting = {{"CURL_CA_BUNDLE", site.authority()}};
  const std::string out = program_ / "out";
  fs::create_directories(out);

  test::CliRun run = test::runFetch(
      program_.path(), {site.url(peers::Origin::A, "/https-clip.mp4"), "--folder", out, "--no-conversion"}, trusting);
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(test::readFile(out + "/QX0.mp4"), clip);

  const std::string streamOut = program_ / "stream";
  fs::create_directories(streamOut);
  run = test::runFetch(program_.path(),
                       {site.url(peers::Origin::A, "/hls-fmp4/index.m3u8"), "--folder", streamOut, "--no-conversion"},
                       trusting);
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(test::countPackets(streamOut + "/QX0.mp4"), test::countPackets(fixtures / "source.mp4"));
}

TEST_F(FetchCommandTest, AnHttpsServerOfAnAuthorityNobodyTrustsGetsNoByteWritten) {
  test::writeFile(served_ / "clip.mp4", test::randomBytes(300'000, 3));
  const peers::SeveralOrigins site(served_.path());
  ASSERT_TRUE(site.running());
  peers::ChildProcess cli({{std::string(QUILLIX_BIN_DIR) + "/quillix-cli", "fetch",
                            site.url(peers::Origin::A, "/clip.mp4"), "--no-conversion"},
                           {},
                           program_.path(),
                           false});
  std::string output;
  while (const std::optional<std::string> line = cli.readLine(std::chrono::seconds(30))) {
    output += *line + "\n";
    if (line->find("retry 1/20") != std::string::npos) break;
  }
  EXPECT_NE(output.find("progress 0 kb, total 0 bytes, retry 1/20\n"), std::string::npos) << output;
  EXPECT_EQ(fs::file_size(program_ / "video/QX0.mp4"), 0u);
  EXPECT_TRUE(site.received().empty()) << "no request may pass an untrusted handshake";
}

}  // namespace
}  // namespace quillix
