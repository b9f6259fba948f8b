// `quillix-cli run` ended by SIGKILL or SIGTERM in the middle of its jobs and started again in the
// same folder: every kind of job comes back and ends as it should have, against nginx and its
// RTMP module in a network namespace of the test's own.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/byte_ranges.h"
#include "store/job_store.h"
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
constexpr int HttpPort = 28431;  // where the RTMP fixture's client and the forged requests went
constexpr int RtmpPort = 28435;

const char* signalName(int signal) { return signal == SIGKILL ? "SIGKILL" : "SIGTERM"; }

// The option that keeps every file to a single transfer.
const std::vector<std::string> OneTransfer = {"--connections", "1"};

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// One line of nginx's access log: "GET /path HTTP/1.1|Range|If-Range|status|body bytes sent", with
// "-" for a header the request did not carry.
struct Answer {
  std::string range;
  std::string ifRange;
  int status = 0;
  uint64_t sent = 0;

  bool ranged() const { return range != "-"; }
  // The bytes [first, end) its Range asked for, of a file of `total` bytes.
  ByteRanges::Interval asked(uint64_t total) const {
    unsigned long long first = 0;
    unsigned long long last = 0;
    if (std::sscanf(range.c_str(), "bytes=%llu-%llu", &first, &last) == 2) return {first, last + 1};
    return {first, total};
  }
};

Answer answerOf(const std::string& line) {
  std::vector<std::string> fields;
  std::istringstream in(line);
  for (std::string field; std::getline(in, field, '|');) fields.push_back(field);
  if (fields.size() != 5) return {};
  return {fields[1], fields[2], std::atoi(fields[3].c_str()), std::strtoull(fields[4].c_str(), nullptr, 10)};
}

// The whole parts of [0, total) the holes leave.
std::vector<ByteRanges::Interval> wholeParts(const ByteRanges& whole, uint64_t total) {
  std::vector<ByteRanges::Interval> parts;
  uint64_t from = 0;
  for (const auto& [first, end] : whole.holes(total)) {
    if (first > from) parts.emplace_back(from, first);
    from = end;
  }
  if (from < total) parts.emplace_back(from, total);
  return parts;
}

// One run of the program, its standard output and error read line by line.
class ProgramRun {
 public:
  ProgramRun(const peers::PrivateNetwork& space, const std::string& folder, const std::vector<std::string>& args) {
    std::vector<std::string> command = {"sh", "-c", "exec \"$0\" \"$@\" 2>&1", Cli, "run"};
    command.insert(command.end(), args.begin(), args.end());
    process_ = std::make_unique<peers::ChildProcess>(peers::ChildProcess::Options{space.inside(command), {}, folder});
  }

  // Reads until a line matches `pattern` (its first group in `group`); false at the end or after
  // `timeout`.
  bool waitFor(const std::string& pattern, std::chrono::milliseconds timeout, std::string* group = nullptr) {
    const std::regex wanted(pattern);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      const std::optional<std::string> line = process_->readLine(left);
      if (!line) return false;
      transcript_ += *line + "\n";
      std::smatch found;
      if (std::regex_search(*line, found, wanted)) {
        if (group != nullptr) *group = found[1].str();
        return true;
      }
    }
  }

  // Reads until a number the pattern captures reaches `least`.
  bool waitForAtLeast(const std::string& pattern, int64_t least, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::string number;
    while (waitFor(pattern,
                   std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()),
                   &number)) {
      if (std::stoll(number) >= least) return true;
    }
    return false;
  }

  void end(int signal) {
    kill(programPid(process_->pid()), signal);
    transcript_ += process_->readRest(10s);
    process_->waitExit(10s);
  }

  const std::string& transcript() const { return transcript_; }

 private:
  std::unique_ptr<peers::ChildProcess> process_;
  std::string transcript_;
};

std::string captureOfRequests(const std::string& file, const std::vector<std::string>& paths,
                              const std::string& cookie = {}) {
  return writeCapture(file, "127.0.0.1:28431", paths, cookie);
}

// The container's duration in seconds as ffprobe reads it; 0 when it cannot.
double durationOf(const std::string& path) {
  return std::atof(ffprobeOutput({"-show_entries", "format=duration", "-of", "csv=p=0"}, path).c_str());
}

bool runQuietly(const std::vector<std::string>& argv) {
  peers::ChildProcess process({argv, {}, "", false});
  return process.waitExit(120s) == 0;
}

// A stream of `segments` one-second pieces as a video-on-demand playlist.
void makeStream(const std::string& folder, int segments) {
  fs::create_directories(folder);
  ASSERT_TRUE(runQuietly({"ffmpeg",
                          "-nostdin",
                          "-loglevel",
                          "error",
                          "-y",
                          "-f",
                          "lavfi",
                          "-i",
                          "testsrc2=size=320x180:rate=25",
                          "-t",
                          std::to_string(segments),
                          "-c:v",
                          "libx264",
                          "-preset",
                          "ultrafast",
                          "-g",
                          "25",
                          "-keyint_min",
                          "25",
                          "-sc_threshold",
                          "0",
                          "-b:v",
                          "400k",
                          "-f",
                          "hls",
                          "-hls_time",
                          "1",
                          "-hls_playlist_type",
                          "vod",
                          folder + "/index.m3u8"}));
}

// The pieces of a video-on-demand stream played as a live one: a window of the three newest
// pieces that moves on by one every second, as a live server's playlist does.
class LivePlaylist {
 public:
  explicit LivePlaylist(const std::string& folder) {
    std::vector<std::string> pieces;
    for (const std::string& line : linesOf(readFile(folder + "/index.m3u8"))) {
      if (!line.empty() && line[0] != '#') pieces.push_back(line);
    }
    writer_ = std::jthread([folder, pieces](std::stop_token stop) {
      for (size_t newest = 2; !stop.stop_requested(); newest = std::min(newest + 1, pieces.size() - 1)) {
        std::string text =
            "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:1\n#EXT-X-MEDIA-SEQUENCE:" + std::to_string(newest - 2) +
            "\n";
        for (size_t i = newest - 2; i <= newest; ++i) text += "#EXTINF:1.000000,\n" + pieces[i] + "\n";
        writeFile(folder + "/live.m3u8.next", text);
        fs::rename(folder + "/live.m3u8.next", folder + "/live.m3u8");
        std::this_thread::sleep_for(1s);
      }
    });
  }

 private:
  std::jthread writer_;
};

// One row of the table: the sites, a program folder, the options of both runs and the access log.
class KeptJobs : public ::testing::Test {
 protected:
  void startSites(int bytesPerSecond, const std::string& serverLines = {}) {
    ASSERT_TRUE(space_.ready() && space_.loopbackUp());
    fs::create_directories(sites_.path() / "www/media");
    fs::create_directories(sites_.path() / "rtmp");
    nginx_ = std::make_unique<peers::NamespaceNginx>(
        space_, peers::NamespaceNginx::Sites{HttpPort, sites_ / "www", RtmpPort, sites_ / "rtmp", bytesPerSecond,
                                             sites_ / "access.log", serverLines});
    ASSERT_TRUE(nginx_->running());
  }

  // A whole file comes at 1 MiB/s and each answer to a range at 128 KiB/s, but the one from the
  // first byte at once: a download in ranges over several connections is still under way seconds
  // after it started, with its first range long whole, and a file started over from zero takes
  // seconds, not minutes.
  void startSitesWithSlowRanges() {
    startSites(1 << 20,
               "    if ($http_range) { set $limit_rate 128k; }\n"
               "    if ($http_range ~ ^bytes=0-) { set $limit_rate 0; }\n");
  }

  std::string media(const std::string& name) const { return sites_ / ("www/media/" + name); }

  // A fresh program folder with its output folder, for one signal's pass through the row.
  void freshProgram() {
    program_ = std::make_unique<TempFolder>();
    output_ = *program_ / "out";
    fs::create_directories(output_);
  }

  std::unique_ptr<ProgramRun> start(const std::vector<std::string>& args) {
    return std::make_unique<ProgramRun>(space_, program_->path().string(), args);
  }

  std::vector<std::string> keepDownloads(const std::string& capture) const {
    return {"--no-conversion", "--folder", output_, "--read", capture};
  }

  std::vector<std::string> accessLog() const { return linesOf(readFile(sites_ / "access.log")); }

  // The answers logged from line `first` on.
  std::vector<Answer> answersFrom(size_t first) const {
    const std::vector<std::string> log = accessLog();
    std::vector<Answer> answers;
    for (size_t i = first; i < log.size(); ++i) answers.push_back(answerOf(log[i]));
    return answers;
  }

  // The ranges of the download the store names whole, for the next start; nothing when its row
  // names none.
  std::optional<ByteRanges> storedWholeRanges() const {
    const std::unique_ptr<store::JobStore> kept = store::JobStore::open(video("jobs.db")).store;
    if (!kept) return std::nullopt;
    const std::vector<store::StoredJob> rows = kept->jobs();
    if (rows.size() != 1 || !rows[0].wholeRanges) return std::nullopt;
    return ByteRanges::parse(*rows[0].wholeRanges, FileSize);
  }

  // The number of logged requests once nginx has logged the ones a killed program left: it logs a
  // request when it notices the connection has gone, which a slowed answer notices late.
  size_t settledLogSize() const {
    size_t size = accessLog().size();
    for (;;) {
      std::this_thread::sleep_for(1500ms);
      const size_t now = accessLog().size();
      if (now == size) return size;
      size = now;
    }
  }

  std::string video(const std::string& name) const { return *program_ / ("video/" + name); }

  static constexpr int64_t FileSize = 6 << 20;

  // In a fresh program folder, downloads media/big.mp4 with `options` until 40 % has come and ends
  // the program by `signal`; `args` are the options of the run, for the next one.
  void cutAtFortyPercent(int signal, std::vector<std::string>& args, const std::vector<std::string>& options = {}) {
    freshProgram();
    args = options;
    const std::vector<std::string> keep = keepDownloads(captureOfRequests(*program_ / "req.pcap", {"/media/big.mp4"}));
    args.insert(args.end(), keep.begin(), keep.end());
    auto first = start(args);
    ASSERT_TRUE(first->waitForAtLeast(R"(^job 0 progress (\d+) kb)", FileSize * 4 / 10 / 1024, 60s))
        << first->transcript();
    first->end(signal);
  }

  peers::PrivateNetwork space_;
  TempFolder sites_;
  std::unique_ptr<peers::NamespaceNginx> nginx_;
  std::unique_ptr<TempFolder> program_;
  std::string output_;
};

// The download in one transfer was cut at 40 %: the next start asks for the rest with a range
// (nginx logs it, answered 206 with just the rest), the file ends up byte-identical, and the same
// request read again is not offered a second time.
TEST_F(KeptJobs, AFileInOneTransferCutAtFortyPercentGoesOnByRange) {
  startSites(1 << 20);
  const std::string source = writeFile(media("big.mp4"), randomBytes(FileSize, 1));
  for (const int signal : {SIGKILL, SIGTERM}) {
    SCOPED_TRACE(signalName(signal));
    std::vector<std::string> args;
    ASSERT_NO_FATAL_FAILURE(cutAtFortyPercent(signal, args, OneTransfer));
    const int64_t kept = static_cast<int64_t>(fs::file_size(video("QX0.mp4")));
    const std::string written = readFile(video("QX0.mp4"));
    EXPECT_GT(kept, 0);
    EXPECT_LT(kept, FileSize);
    EXPECT_EQ(written, source.substr(0, written.size()));
    if (signal == SIGTERM) {
      EXPECT_GE(kept, FileSize * 4 / 10) << "a quit writes out what was downloaded";
    }

    auto second = start(args);
    ASSERT_TRUE(second->waitFor("^job 0 state Done", 60s)) << second->transcript();
    EXPECT_EQ(readFile(output_ + "/QX0.mp4"), source);
    EXPECT_EQ(second->transcript().find("job 1"), std::string::npos) << second->transcript();
    // nginx logs the quotes of the ETag that If-Range names as \x22.
    const std::string ranged = "GET /media/big.mp4 HTTP/1.1|bytes=" + std::to_string(kept) + "-|\\x22";
    const std::vector<std::string> log = accessLog();
    EXPECT_TRUE(std::any_of(log.begin(), log.end(), [&](const std::string& line) {
      return line.starts_with(ranged) && line.ends_with("|206|" + std::to_string(FileSize - kept));
    })) << readFile(sites_ / "access.log");
    second->end(SIGTERM);
  }
}

// A download in ranges cut in the middle: the bytes its row names whole are the file's own, and
// the next start asks only for the holes between them, each byte once and each range with the
// If-Range of the first answer, and ends with the exact file. After SIGTERM the quit has written
// out every byte that came, so the row names at least the 40 % shown.
TEST_F(KeptJobs, AFileInRangesCutMidwayAsksOnlyForItsHoles) {
  startSitesWithSlowRanges();
  const std::string source = writeFile(media("big.mp4"), randomBytes(FileSize, 7));
  for (const int signal : {SIGKILL, SIGTERM}) {
    SCOPED_TRACE(signalName(signal));
    const size_t before = settledLogSize();
    std::vector<std::string> args;
    ASSERT_NO_FATAL_FAILURE(cutAtFortyPercent(signal, args));
    const size_t cut = settledLogSize();
    const std::vector<Answer> first = answersFrom(before);
    const auto ranged = std::count_if(first.begin(), first.end(), [](const Answer& a) { return a.ranged(); });
    EXPECT_GE(ranged, 2) << readFile(sites_ / "access.log");
    EXPECT_EQ(first.size() - static_cast<size_t>(ranged), 1U) << "the first answer only showed that ranges are taken";
    // The ranges nginx sent whole before the cut: their bytes are never asked for again.
    std::vector<ByteRanges::Interval> sentWhole;
    std::string validator;
    for (const Answer& answer : first) {
      const ByteRanges::Interval span = answer.asked(FileSize);
      const uint64_t from = span.first, end = span.second;
      if (answer.ranged() && answer.status == 206 && answer.sent == end - from) sentWhole.emplace_back(from, end);
      if (answer.ranged()) validator = answer.ifRange;
    }
    EXPECT_FALSE(sentWhole.empty()) << readFile(sites_ / "access.log");
    // nginx logs the quotes of the ETag that If-Range names as \x22.
    EXPECT_TRUE(validator.starts_with("\\x22")) << validator;

    const std::optional<ByteRanges> whole = storedWholeRanges();
    ASSERT_TRUE(whole);
    EXPECT_GT(whole->wholeBytes(), 0U);
    EXPECT_LT(whole->wholeBytes(), static_cast<uint64_t>(FileSize));
    if (signal == SIGTERM) {
      EXPECT_GE(whole->wholeBytes(), static_cast<uint64_t>(FileSize * 4 / 10)) << "a quit writes out what came";
    }
    const std::string kept = readFile(video("QX0.mp4"));
    ASSERT_EQ(kept.size(), static_cast<size_t>(FileSize));
    for (const auto& [from, end] : wholeParts(*whole, FileSize)) {
      EXPECT_EQ(kept.compare(from, end - from, source, from, end - from), 0) << from << "-" << end;
    }

    auto second = start(args);
    ASSERT_TRUE(second->waitFor("^job 0 state Done", 60s)) << second->transcript();
    EXPECT_EQ(readFile(output_ + "/QX0.mp4"), source);
    EXPECT_EQ(second->transcript().find("job 1"), std::string::npos) << second->transcript();
    const std::vector<ByteRanges::Interval> holes = whole->holes(FileSize);
    uint64_t asked = 0;
    for (const Answer& answer : answersFrom(cut)) {
      SCOPED_TRACE(answer.range);
      ASSERT_TRUE(answer.ranged()) << "a file with whole ranges never starts from zero";
      EXPECT_EQ(answer.ifRange, validator);
      EXPECT_EQ(answer.status, 206);
      const ByteRanges::Interval span = answer.asked(FileSize);
      const uint64_t from = span.first, end = span.second;
      EXPECT_TRUE(std::any_of(holes.begin(), holes.end(),
                              [&](const auto& hole) { return hole.first <= from && end <= hole.second; }))
          << "asked outside the holes " << whole->text();
      EXPECT_TRUE(std::none_of(sentWhole.begin(), sentWhole.end(), [&](const auto& sent) {
        return from < sent.second && sent.first < end;
      })) << "asked again for a range sent whole before the cut";
      asked += end - from;
    }
    EXPECT_EQ(asked, FileSize - whole->wholeBytes()) << "every missing byte asked for once";
    second->end(SIGTERM);
  }
}

// The choices of the run that was killed come back with its job, although the next run is started
// without any: a download kept without conversion is not converted, and a download is kept in the
// folder chosen for it (here after its conversion failed, the file being random bytes).
TEST_F(KeptJobs, AJobKilledMidDownloadKeepsItsChoices) {
  startSitesWithSlowRanges();
  const std::string source = writeFile(media("big.mp4"), randomBytes(FileSize, 4));
  const struct {
    const char* choice;
    std::vector<std::string> options;
    const char* end;
  } cases[] = {
      {"no conversion, into another folder", {"--no-conversion", "--folder", "OUT"}, "Done"},
      {"another folder and format", {"--format", "3", "--folder", "OUT"}, "ConversionFailed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.choice);
    freshProgram();
    const std::string capture = captureOfRequests(*program_ / "req.pcap", {"/media/big.mp4"});
    std::vector<std::string> args;
    for (const std::string& option : c.options) args.push_back(option == "OUT" ? output_ : option);
    args.insert(args.end(), {"--read", capture});
    auto first = start(args);
    ASSERT_TRUE(first->waitForAtLeast(R"(^job 0 progress (\d+) kb)", FileSize * 4 / 10 / 1024, 60s))
        << first->transcript();
    first->end(SIGKILL);

    auto second = start({"--read", capture});
    ASSERT_TRUE(second->waitFor(std::string("^job 0 state ") + c.end, 120s)) << second->transcript();
    EXPECT_EQ(readFile(output_ + "/QX0.mp4"), source) << second->transcript();
    std::vector<std::string> outputs;
    for (const auto& entry : fs::directory_iterator(output_)) outputs.push_back(entry.path().filename());
    EXPECT_EQ(outputs, std::vector<std::string>{"QX0.mp4"}) << "nothing converted is left";
    second->end(SIGTERM);
  }
}

// The file changed on the server meanwhile, cut in one transfer or in ranges: the ranges naming
// the old version are answered with the whole new file, never with a part of it, and the download
// starts again from zero in one transfer and ends with the new file.
TEST_F(KeptJobs, AFileChangedOnTheServerStartsAgainFromZero) {
  startSitesWithSlowRanges();
  const struct {
    const char* way;
    std::vector<std::string> options;
  } ways[] = {{"in one transfer", OneTransfer}, {"in ranges", {}}};
  for (const auto& way : ways) {
    for (const int signal : {SIGKILL, SIGTERM}) {
      SCOPED_TRACE(std::string(way.way) + ", " + signalName(signal));
      writeFile(media("big.mp4"), randomBytes(FileSize, 2));
      std::vector<std::string> args;
      ASSERT_NO_FATAL_FAILURE(cutAtFortyPercent(signal, args, way.options));
      const std::string changed = writeFile(media("big.mp4"), randomBytes(FileSize - 4096, 3));
      const size_t cut = settledLogSize();

      auto second = start(args);
      ASSERT_TRUE(second->waitFor("^job 0 state Done", 60s)) << second->transcript();
      EXPECT_EQ(readFile(output_ + "/QX0.mp4"), changed);
      const std::vector<Answer> answers = answersFrom(cut);
      const auto ranged = std::count_if(answers.begin(), answers.end(), [](const Answer& a) { return a.ranged(); });
      EXPECT_GE(ranged, 1) << readFile(sites_ / "access.log");
      EXPECT_TRUE(std::none_of(answers.begin(), answers.end(), [](const Answer& a) { return a.status == 206; }))
          << readFile(sites_ / "access.log");
      ASSERT_EQ(answers.size() - static_cast<size_t>(ranged), 1U) << readFile(sites_ / "access.log");
      const Answer& fromZero =
          *std::find_if(answers.begin(), answers.end(), [](const Answer& a) { return !a.ranged(); });
      EXPECT_EQ(fromZero.status, 200);
      EXPECT_EQ(fromZero.sent, changed.size());
      second->end(SIGTERM);
    }
  }
}

size_t countFilesEndingIn(const std::string& folder, const std::string& suffix) {
  std::error_code error;
  size_t count = 0;
  for (const auto& entry : fs::directory_iterator(folder, error)) count += entry.path().string().ends_with(suffix);
  return count;
}

// A stream cut after 12 of its 30 pieces fetches only the pieces it did not have.
TEST_F(KeptJobs, AStreamKeepsItsFinishedPieces) {
  startSites(25 << 10);
  makeStream(media("s"), 30);
  for (const int signal : {SIGKILL, SIGTERM}) {
    SCOPED_TRACE(signalName(signal));
    freshProgram();
    const std::vector<std::string> args =
        keepDownloads(captureOfRequests(*program_ / "req.pcap", {"/media/s/index.m3u8"}));
    auto first = start(args);
    ASSERT_TRUE(first->waitForAtLeast(R"(^job 0 progress \d+ kb, parts (\d+)/30)", 12, 90s)) << first->transcript();
    first->end(signal);
    const size_t finished = countFilesEndingIn(video("QX0.parts"), ".seg");
    EXPECT_GE(finished, 12U);
    EXPECT_LT(finished, 30U);
    const size_t logged = settledLogSize();

    auto second = start(args);
    ASSERT_TRUE(second->waitFor("^job 0 state Done", 120s)) << second->transcript();
    const std::vector<std::string> log = accessLog();
    const size_t pieceRequests = static_cast<size_t>(
        std::count_if(log.begin() + static_cast<std::ptrdiff_t>(logged), log.end(), [](const std::string& line) {
          return line.starts_with("GET /media/s/index") && line.find(".ts ") != std::string::npos;
        }));
    EXPECT_EQ(pieceRequests, 30 - finished) << readFile(sites_ / "access.log");
    EXPECT_NEAR(durationOf(output_ + "/QX0.ts"), 30, 1.5);
    EXPECT_FALSE(fs::exists(video("QX0.parts")));
    second->end(SIGTERM);
  }
}

// A live recording cut off is converted at the next start with what was recorded; it is not
// recorded again, and no pieces folder stays beside the recorded file.
TEST_F(KeptJobs, ALiveRecordingIsConvertedWithWhatWasRecorded) {
  startSites(100 << 10);
  makeStream(media("live"), 30);
  for (const int signal : {SIGKILL, SIGTERM}) {
    SCOPED_TRACE(signalName(signal));
    const LivePlaylist live(media("live"));
    freshProgram();
    const std::vector<std::string> args =
        keepDownloads(captureOfRequests(*program_ / "req.pcap", {"/media/live/live.m3u8"}));
    auto first = start(args);
    ASSERT_TRUE(first->waitFor("^job 0 state StreamRecording", 60s)) << first->transcript();
    ASSERT_TRUE(first->waitForAtLeast(R"(^job 0 progress \d+ kb, parts (\d+)/)", 6, 90s)) << first->transcript();
    first->end(signal);
    if (signal == SIGTERM) {
      EXPECT_FALSE(fs::exists(video("QX0.parts")));
    }
    const auto recorded = fs::file_size(video("QX0.ts"));
    EXPECT_GT(recorded, 0U);
    const size_t logged = settledLogSize();

    auto second = start(args);
    ASSERT_TRUE(second->waitFor("^job 0 state Done", 60s)) << second->transcript();
    const double seconds = durationOf(output_ + "/QX0.ts");
    EXPECT_GT(seconds, 3);
    EXPECT_LT(seconds, 29);
    EXPECT_EQ(accessLog().size(), logged) << "nothing is fetched again";
    EXPECT_FALSE(fs::exists(video("QX0.parts")));
    second->end(SIGTERM);
  }
}

// RTMP cannot resume: the download starts again and the file is whole. nginx's RTMP module sends
// a recorded file as fast as it can, so the namespace's loopback is slowed to 1 Mbit/s.
TEST_F(KeptJobs, AnRtmpDownloadStartsAgainWhole) {
  startSites(0);
  ASSERT_TRUE(runQuietly(space_.inside({"ip", "link", "set", "lo", "mtu", "1500"})));
  ASSERT_TRUE(runQuietly(space_.inside(
      {"tc", "qdisc", "add", "dev", "lo", "root", "tbf", "rate", "1mbit", "burst", "16kb", "latency", "400ms"})));
  ASSERT_TRUE(peers::makeFlvClip(sites_ / "rtmp/clip.flv", peers::FlvClip::H263Mp3, 12));
  for (const int signal : {SIGKILL, SIGTERM}) {
    SCOPED_TRACE(signalName(signal));
    freshProgram();
    const std::vector<std::string> args = keepDownloads(Fixtures + "rtmp-ffmpeg.pcap");
    auto first = start(args);
    ASSERT_TRUE(first->waitForAtLeast(R"(^job 0 progress (\d+) kb)", 150, 60s)) << first->transcript();
    first->end(signal);
    EXPECT_LT(fs::file_size(video("QX0.flv")), fs::file_size(sites_ / "rtmp/clip.flv"));

    auto second = start(args);
    ASSERT_TRUE(second->waitFor("^job 0 state RtmpRestart", 10s)) << second->transcript();
    ASSERT_TRUE(second->waitFor("^job 0 state Done", 90s)) << second->transcript();
    EXPECT_NEAR(durationOf(output_ + "/QX0.flv"), 12, 1);
    second->end(SIGTERM);
  }
}

// A conversion cut off starts again from the kept download and writes the whole output under a
// free name. The output it was writing is left as it is (the row that names it is only as
// trustworthy as the store), and the person is told once that it may be incomplete.
TEST_F(KeptJobs, AConversionStartsAgainWhole) {
  startSites(0);
  ASSERT_TRUE(peers::makeFlvClip(media("long.flv"), peers::FlvClip::H264Aac, 90));
  for (const int signal : {SIGKILL, SIGTERM}) {
    SCOPED_TRACE(signalName(signal));
    freshProgram();
    const std::vector<std::string> args = {
        "--format", "1", "--folder", output_, "--read", captureOfRequests(*program_ / "req.pcap", {"/media/long.flv"})};
    auto first = start(args);
    ASSERT_TRUE(first->waitFor("^job 0 state Converting", 60s)) << first->transcript();
    // The state is shown before the encoder's output is created: the cut comes once it is there.
    std::vector<std::string> cut;
    for (int tries = 0; cut.empty() && tries < 1500; ++tries) {
      std::this_thread::sleep_for(20ms);
      std::error_code error;
      for (const auto& entry : fs::directory_iterator(output_, error)) cut.push_back(entry.path().string());
    }
    first->end(signal);
    ASSERT_EQ(cut.size(), 1U) << ::testing::PrintToString(cut) << first->transcript();

    auto second = start(args);
    std::string output;
    ASSERT_TRUE(second->waitFor("^job 0 output (.*)$", 180s, &output)) << second->transcript();
    EXPECT_NEAR(durationOf(output), 90, 2);
    EXPECT_NE(output, cut[0]);
    EXPECT_TRUE(fs::exists(cut[0]));
    size_t files = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(output_)) ++files;
    EXPECT_EQ(files, 2U);
    const std::string told = cut[0] + ", was left in place and may be incomplete";
    const size_t at = second->transcript().find(told);
    EXPECT_NE(at, std::string::npos) << second->transcript();
    EXPECT_EQ(second->transcript().find(told, at + 1), std::string::npos) << second->transcript();
    second->end(SIGTERM);
  }
}

// A job that failed stays failed at the next start, and nothing is fetched for it; the same
// request heard again is a new play of the video, offered anew as a job of its own.
TEST_F(KeptJobs, AFailedJobStaysFailed) {
  startSites(0);
  fs::create_directories(media("m"));
  const std::string master = "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=800000\nagain.m3u8\n";
  writeFile(media("m/index.m3u8"), master);
  writeFile(media("m/again.m3u8"), master);
  for (const int signal : {SIGKILL, SIGTERM}) {
    SCOPED_TRACE(signalName(signal));
    freshProgram();
    const std::vector<std::string> args =
        keepDownloads(captureOfRequests(*program_ / "req.pcap", {"/media/m/index.m3u8"}));
    const size_t before = settledLogSize();
    auto first = start(args);
    ASSERT_TRUE(first->waitFor("^job 0 state StreamFailed", 60s)) << first->transcript();
    first->end(signal);
    const size_t logged = settledLogSize();

    auto second = start(args);
    ASSERT_TRUE(second->waitFor("^job 0 state StreamFailed", 10s)) << second->transcript();
    ASSERT_TRUE(second->waitFor("^job 1 state StreamFailed", 60s)) << second->transcript();
    EXPECT_FALSE(second->waitFor("^job 0 state", 2s)) << second->transcript();
    EXPECT_EQ(settledLogSize() - logged, logged - before) << "only the new job fetched";
    second->end(SIGTERM);
  }
}

// Two downloads asked for with the page's cookie carry it in the store while they run; once they
// ended no copy of it stays in any file of the store (as `strings` would find one): not while the
// program runs on, not after SIGTERM, which closes the store, and not after the next start.
TEST_F(KeptJobs, TheCookieOfEndedJobsLeavesNoCopyInTheStore) {
  startSites(200 << 10);
  writeFile(media("one.mp4"), randomBytes(300'000, 5));
  writeFile(media("two.mp4"), randomBytes(300'000, 6));
  freshProgram();
  const std::string cookie = "session=c00kie-of-the-page";
  const std::string store = video("jobs.db");
  auto run =
      start(keepDownloads(captureOfRequests(*program_ / "req.pcap", {"/media/one.mp4", "/media/two.mp4"}, cookie)));
  ASSERT_TRUE(run->waitFor("^job 0 state Downloading", 30s)) << run->transcript();
  EXPECT_NE(copiesInStoreFiles(store, cookie), "") << "a running job keeps the cookie it needs";
  for (int ended = 0; ended < 2; ++ended) ASSERT_TRUE(run->waitFor("^job [01] state Done", 60s)) << run->transcript();
  EXPECT_EQ(copiesInStoreFiles(store, cookie), "") << "after the jobs ended";
  run->end(SIGTERM);
  EXPECT_EQ(copiesInStoreFiles(store, cookie), "") << "after the quit";
  EXPECT_FALSE(fs::exists(store + "-wal"));
  EXPECT_FALSE(fs::exists(store + "-shm"));

  auto next = start(keepDownloads(captureOfRequests(*program_ / "none.pcap", {"/media/none.txt"})));
  EXPECT_FALSE(next->waitFor("^job ", 3s)) << next->transcript();
  EXPECT_EQ(copiesInStoreFiles(store, cookie), "") << "after the next start";
  next->end(SIGTERM);
}

// The attack as it was tried: rows written into the store of a cut download name files of a
// victim folder, which the next start deleted, overwrote with the server's body or moved. Each row
// is set aside with one message naming it, the victim's files keep every byte, nothing else comes
// back in the list, and the cut download goes on to its end.
TEST_F(KeptJobs, CraftedRowsAreSetAsideAndTheCutDownloadFinishes) {
  startSitesWithSlowRanges();
  const std::string source = writeFile(media("big.mp4"), randomBytes(FileSize, 5));
  std::vector<std::string> args;
  ASSERT_NO_FATAL_FAILURE(cutAtFortyPercent(SIGKILL, args));
  const TempFolder victimFolder;
  const std::string victim = victimFolder.withSlash();
  fs::create_directories(victim + "tree/sub");
  for (const char* file : {"keep.txt", ".bashrc", "id_rsa", "plain", "plain.gz", "tree/sub/file"}) {
    writeFile(victim + file, std::string("the victim's ") + file);
  }
  fs::create_directory_symlink(victim + "tree", video("QX6.parts"));
  writeFile(video("QX6.ts"), "recorded");
  {
    std::unique_ptr<store::JobStore> kept = store::JobStore::open(video("jobs.db")).store;
    ASSERT_TRUE(kept);
    const std::vector<store::StoredJob> rows = kept->jobs();
    ASSERT_EQ(rows.size(), 1U);
    const auto craft = [&](int slot, JobState state, const std::function<void(store::StoredJob&)>& change) {
      store::StoredJob row = rows[0];
      row.slot = slot;
      row.state = state;
      row.displayName = "crafted " + std::to_string(slot);
      change(row);
      ASSERT_TRUE(kept->save(row));
    };
    craft(1, JobState::Downloading, [&](store::StoredJob& row) { row.downloadPath = victim + ".bashrc"; });
    craft(2, JobState::StreamRecording, [&](store::StoredJob& row) {
      row.stream = StreamKind::Hls;
      row.downloadPath = victim + "tree";
      row.joinedTracks = {victim + "keep.txt"};
    });
    craft(3, JobState::ConvertQueued, [&](store::StoredJob& row) { row.downloadPath = victim + "id_rsa"; });
    craft(4, JobState::DecodingFlv, [&](store::StoredJob& row) { row.downloadPath = victim + "plain"; });
    craft(5, JobState::Converting, [&](store::StoredJob& row) { row.partialOutput = victim + "keep.txt"; });
    craft(6, JobState::StreamRecording, [&](store::StoredJob& row) {
      row.stream = StreamKind::Hls;
      row.downloadPath = video("QX6.parts");
      row.joinedTracks = {video("QX6.ts")};
    });
  }
  const std::map<std::string, std::string> before = folderChecksums(victim);

  auto second = start(args);
  ASSERT_TRUE(second->waitFor("^job 0 state Done", 60s)) << second->transcript();
  EXPECT_EQ(readFile(output_ + "/QX0.mp4"), source);
  second->end(SIGTERM);
  for (int slot = 1; slot <= 6; ++slot) {
    const std::string named =
        "slot " + std::to_string(slot) + " (\"crafted " + std::to_string(slot) + "\") was set aside";
    EXPECT_NE(second->transcript().find(named), std::string::npos) << named << "\n" << second->transcript();
  }
  EXPECT_EQ(second->transcript().find("job 1"), std::string::npos) << second->transcript();
  EXPECT_EQ(folderChecksums(victim), before);
  EXPECT_TRUE(fs::is_symlink(video("QX6.parts")));
  EXPECT_TRUE(store::JobStore::open(video("jobs.db")).store->jobs().empty());
}

// A damaged store is renamed aside, never deleted, the person is told, and the list starts empty.
// The downloads of the lost list that are still in the folder are named once, and kept.
TEST_F(KeptJobs, ACorruptStoreIsSetAsideWithAMessage) {
  startSites(0);
  freshProgram();
  fs::create_directories(*program_ / "video");
  const std::string garbage = writeFile(video("jobs.db"), randomBytes(20000, 4));
  writeFile(video("QX7.flv"), "half a download");
  const std::vector<std::string> args = keepDownloads(captureOfRequests(*program_ / "none.pcap", {"/media/none.txt"}));
  auto run = start(args);
  ASSERT_TRUE(run->waitFor("could not be used \\(it is damaged\\); it was renamed to", 20s)) << run->transcript();
  ASSERT_TRUE(run->waitFor("^QX7.flv$", 5s)) << run->transcript();
  EXPECT_FALSE(run->waitFor("^job ", 3s)) << run->transcript();
  run->end(SIGTERM);
  EXPECT_NE(run->transcript().find("belong to no download the program knows of"), std::string::npos);
  size_t aside = 0;
  for (const auto& entry : fs::directory_iterator(*program_ / "video")) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with("jobs.db.unreadable-") && !name.ends_with("-wal") && !name.ends_with("-shm")) {
      ++aside;
      EXPECT_EQ(readFile(entry.path().string()), garbage);
    }
  }
  EXPECT_EQ(aside, 1U);
  EXPECT_EQ(readFile(video("QX7.flv")), "half a download");

  auto again = start(args);
  EXPECT_FALSE(again->waitFor("QX7.flv|could not be used", 4s)) << again->transcript();
  again->end(SIGTERM);
}

}  // namespace
}  // namespace quillix::test
