// Why a job failed, for each kind of fault a person meets: the list's tip on the row and the line
// quillix-cli prints before the failed state, from the real download thread and conversion worker
// against real servers, a real full disk and the real encoder.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/unicode_text.h"
#include "engine/conversion_worker.h"
#include "engine/folders.h"
#include "engine/http_download_thread.h"
#include "engine/job_naming.h"
#include "engine/job_table.h"
#include "engine/output_formats.h"
#include "engine/rtmp_download_thread.h"
#include "engine/selection.h"
#include "engine/stream_download_thread.h"
#include "platform/sys/disk_reserve.h"
#include "platform/sys/time_service.h"
#include "tests/peers/http_peers.h"
#include "tests/peers/several_origins.h"
#include "tests/support/files.h"
#include "tests/support/small_disk.h"
#include "tools/quillix-cli/job_lines.h"
#include "ui/skin/cell_info.h"
#include "ui/windows/download_cells.h"

namespace quillix {
namespace {

namespace fs = std::filesystem;

// The one job-table slot that every case fills and reads; the parts folder name QX5 and
// quillix-cli's "job 5 " prefix follow from it.
constexpr int Slot = 5;
// Index into FormatTable whose command template and extension SetUp selects, so the conversion
// cases encode to MP4.
constexpr int Mp4Format = 22;

class FailureReasonTest : public ::testing::Test {
 protected:
  // Makes the program folder, with its video and out subfolders, the working folder. It then puts
  // a 3 MiB random clip and a one-segment VOD playlist in the served folder; the playlist's only
  // segment, s0.ts, has no file there.
  void SetUp() override {
    sys::setTimeSpeedUp(100);
    fs::create_directories(program_ / "video");
    fs::create_directories(program_ / "out");
    // Relative paths the engine builds now resolve inside the temporary program folder; TearDown
    // returns to startFolder_.
    ASSERT_EQ(chdir(program_.path().c_str()), 0);
    ProgramFolder = program_.withSlash();
    VideoFolder = ProgramFolder + "video/";
    OutputFolder = ProgramFolder + "out/";
    SelectedTemplate = std::string(FormatTable[Mp4Format].commandTemplate);
    SelectedExtension = std::string(FormatTable[Mp4Format].extension);
    test::writeFile(served_ / "clip.flv", test::randomBytes(3 * 1024 * 1024, 7));
    test::writeFile(served_ / "s.m3u8",
                    "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXT-X-PLAYLIST-TYPE:VOD\n#EXTINF:2,\ns0.ts\n#EXT-X-ENDLIST\n");
  }
  // Undoes the process-wide settings that SetUp and the disk-full check change, so later tests see
  // the normal time speed, disk reserve and working folder.
  void TearDown() override {
    sys::setTimeSpeedUp(1);
    sys::setDiskReserve(sys::ProductDiskReserve);
    ASSERT_EQ(chdir(startFolder_.c_str()), 0);
  }

  // Runs the download thread on `url`, written to `downloadPath`.
  static void download(const std::string& url, const std::string& downloadPath) {
    DownloadJob& job = JobTable[Slot];
    const size_t pathStart = url.find('/', url.find("//") + 2);
    job.host = url.substr(0, pathStart);
    job.path = url.substr(pathStart);
    job.downloadPath = downloadPath;
    // Clears the retry count and the connection flag, so each case starts like a fresh job even
    // though the slot is reused.
    job.retryCount = 0;
    job.poorConnection = 0;
    job.handOver(JobState::Downloading);
    // The thread is called directly, so the job's final state is set by the time it returns.
    HttpDownloadThread(Slot);
  }

  // Runs the RTMP download thread on `tcUrl` (host 127.0.0.1 at `port`), written to `downloadPath`.
  static void downloadRtmp(const std::string& tcUrl, int port, const std::string& downloadPath) {
    DownloadJob& job = JobTable[Slot];
    job.rtmpTcUrl = tcUrl;
    job.rtmpHost = "127.0.0.1";
    job.rtmpPort = port;
    job.rtmpApp = "app";
    job.rtmpPlayPath = "clip";
    job.downloadPath = downloadPath;
    RtmpDownloadThread(Slot);
    // Every case shares the slot, so the RTMP URL is cleared before an HTTP case reuses it.
    job.rtmpTcUrl.clear();
  }

  // Runs the stream download thread on the playlist at `url`, into a parts folder as an offer
  // claims it.
  static void downloadStream(const std::string& url) {
    DownloadJob& job = JobTable[Slot];
    const size_t pathStart = url.find('/', url.find("//") + 2);
    job.host = url.substr(0, pathStart);
    job.path = url.substr(pathStart);
    job.stream = StreamKind::Hls;
    // The stream's parts go to a folder named after the slot, claimed the same way an offer claims
    // one.
    job.downloadPath = claimPartsFolder(VideoFolder + "QX5.parts");
    job.handOver(JobState::StreamDownloading);
    StreamDownloadThread(Slot);
    // Puts the slot back to a plain download for the cases that follow.
    job.stream = StreamKind::None;
  }

  // Runs the conversion worker on a finished download holding `content`, into `outputFolder`.
  void convert(const std::string& content, const std::string& outputFolder) {
    DownloadJob& job = JobTable[Slot];
    job.sourceExt = "mp4";
    // The source sits where a download thread of this slot would have left it, and the worker
    // converts it with the template SetUp selected.
    job.downloadPath = VideoFolder + "QX5.mp4";
    job.outputPath = outputFolder + "clip.mp4";
    job.convertTemplate = SelectedTemplate.get();
    test::writeFile(job.downloadPath, content);
    job.handOver(JobState::ConvertQueued);
    ConversionWorker(Slot);
  }

  test::TempFolder program_;
  test::TempFolder served_;
  const std::string startFolder_ = fs::current_path();
};

// What the list's tip and quillix-cli show of the failed job in `Slot`.
struct ShownReason {
  std::string tip;
  std::string cliLines;
};

// Reads the failure as a user sees it: the tip of the row's cell in column 1, and what quillix-cli
// prints for the job's current state, captured from stdout.
ShownReason shownReason() {
  CellInfo info;
  info.item = Slot;
  info.subItem = 1;
  describeDownloadCell(JobTable[Slot], info);
  testing::internal::CaptureStdout();
  // The conversion's states reach quillix-cli as the worker reports them, the others as it polls.
  cli::JobLines(Slot, "job 5 ").update({JobTable[Slot].currentState()});
  return {info.tipText, testing::internal::GetCapturedStdout()};
}

// Each case provokes one fault, then checks four things: the stored reason, the tip's first line
// as the plain sentence, the rest of the tip as the exact reason, and quillix-cli's reason line.
TEST_F(FailureReasonTest, AFailedRowSaysWhyInAPlainSentenceThenTheDetailAndQuillixCliPrintsTheDetail) {
  test::SmallDisk disk("4m");
  // Answers 403 for /v.flv and /s0.ts and serves the playlist at /s.m3u8 normally. /v.m3u8 is not
  // configured, and the playlist case relies on that for its 404 sentence.
  peers::FaultHttpServer forbidding(R"({"/v.flv": {"file": ")" + (served_ / "clip.flv") +
                                    R"(", "responses": [{"status": 403}]}, "/s.m3u8": {"file": ")" +
                                    (served_ / "s.m3u8") +
                                    R"(", "responses": [{}]}, "/s0.ts": {"responses": [{"status": 403}]}})");
  // The TLS case expects origin A to fail the certificate check, as its reason shows.
  peers::SeveralOrigins untrusted(served_.path());
  ASSERT_TRUE(untrusted.running());
  // Serves the folder as it is: clip.flv and s.m3u8 exist but s0.ts does not, which gives the
  // missing-segment case its 404.
  peers::NginxServer nginx(served_.path());
  struct Case {
    const char* fault;
    std::function<void()> run;
    JobState state;
    std::string reason;  // the whole reason, or its start when it ends in "..."
    std::string sentence;  // the plain sentence the tip opens with, or its start likewise
  };
  // Cases run in order on the one slot, each overwriting the failed job the last left. The refused
  // cases connect to port 9 on the local host, where the expected reasons show no connection is
  // accepted.
  const std::vector<Case> cases = {
      {"403", [&] { download(forbidding.url("/v.flv"), VideoFolder + "QX5.flv"); }, JobState::HttpFailed,
       "the server answered 403 Forbidden", "The server refused the download (403 Forbidden)."},
      {"TLS failure",
       [&] { download(untrusted.url(peers::Origin::A, "/clip.flv"), VideoFolder + "QX5.flv"); },
       JobState::HttpFailed, "SSL certificate problem: ...", "The site's certificate is not trusted: ..."},
      {"refused", [&] { download("http://127.0.0.1:9/clip.flv", VideoFolder + "QX5.flv"); }, JobState::HttpFailed,
       "Failed to connect to 127.0.0.1 port 9 ...", "The server could not be reached."},
      {"RTMP refused", [&] { downloadRtmp("rtmp://127.0.0.1:9/app", 9, VideoFolder + "QX5.flv"); },
       JobState::RtmpFailed, "the RTMP server rtmp://127.0.0.1:9/app could not be reached or refused the stream",
       "The stream's server could not be reached or refused the stream."},
      {"RTMP missing folder", [&] { downloadRtmp("rtmp://127.0.0.1:9/app", 9, program_ / "gone/QX5.flv"); },
       JobState::RtmpFailed, "cannot create " + (program_ / "gone/QX5.flv") + ": No such file or directory",
       "The download could not be written to its folder."},
      {"stream playlist refused", [&] { downloadStream(forbidding.url("/v.m3u8")); }, JobState::StreamFailed,
       "the playlist could not be fetched", "The server does not have the file (404 Not Found)."},
      {"stream segment refused", [&] { downloadStream(forbidding.url("/s.m3u8")); }, JobState::StreamFailed,
       "a piece of the stream could not be fetched: the server answered 403 Forbidden",
       "The server refused the download (403 Forbidden)."},
      {"stream segment missing", [&] { downloadStream(nginx.url("/s.m3u8")); }, JobState::StreamFailed,
       "a piece of the stream could not be fetched: the server answered 404 Not Found",
       "The server does not have the file (404 Not Found)."},
      {"missing folder", [&] { download(nginx.url("/clip.flv"), program_ / "gone/QX5.flv"); }, JobState::HttpFailed,
       "cannot create " + (program_ / "gone/QX5.flv") + ": No such file or directory",
       "The download could not be written to its folder."},
      {"encoder error", [&] { convert("not a video at all", OutputFolder.get()); }, JobState::ConversionFailed,
       "...", "The file is not a video or sound file this program can convert."},
      {"missing output folder", [&] { convert("not a video", program_ / "gone/"); }, JobState::ConversionFailed,
       "cannot create " + (program_ / "gone/clip.mp4") + ": No such file or directory",
       "The converted file could not be written to its folder."},
  };
  // A trailing "..." asks for a prefix. "SSL certificate problem: ..." matches any reason that
  // starts with "SSL certificate problem: ". A bare "...", as in the encoder case, matches any
  // text, since its prefix is empty.
  const auto matches = [](const std::string& text, const std::string& expected) {
    return expected.ends_with("...") ? text.starts_with(expected.substr(0, expected.size() - 3)) : text == expected;
  };
  for (const Case& c : cases) {
    c.run();
    // ASSERT stops at the first case that ends in the wrong state, since the later checks would
    // then read the reason of some other fault.
    ASSERT_EQ(JobTable[Slot].currentState(), c.state) << c.fault;
    const std::string reason = JobTable[Slot].failureReason.get();
    EXPECT_TRUE(matches(reason, c.reason)) << c.fault << ": " << reason;
    // The tip opens with the plain sentence; the detail follows on its own line, as quillix-cli prints it.
    const ShownReason shown = shownReason();
    const size_t lineEnd = shown.tip.find('\n');
    EXPECT_TRUE(matches(shown.tip.substr(0, lineEnd), c.sentence)) << c.fault << ": " << shown.tip;
    // With no newline in the tip, the reason must be empty; otherwise everything after the first
    // newline must equal the stored reason exactly.
    EXPECT_EQ(lineEnd == std::string::npos ? "" : shown.tip.substr(lineEnd + 1), reason) << c.fault;
    // The escaped reason line must come directly before the state line, so quillix-cli prints why
    // a job failed before it prints the failed state.
    EXPECT_NE(shown.cliLines.find("job 5 reason " + escapedText(reason) + "\njob 5 state "), std::string::npos)
        << c.fault << ": " << shown.cliLines;
  }

  // The disk-full check comes last, so the cases above still run where the small file system
  // cannot be mounted.
  if (!disk.mounted()) GTEST_SKIP() << "the full disk needs root to mount a small file system";
  // With 2 MiB of the 4 MiB file system required to stay free, the 3 MiB clip cannot fit, so the
  // download must stop with a disk-full reason.
  sys::setDiskReserve({2 * 1024 * 1024, 100});
  download(nginx.url("/clip.flv"), disk / "QX5.flv");
  ASSERT_EQ(JobTable[Slot].currentState(), JobState::HttpFailed);
  // Only the reason's opening and its middle phrase are fixed; the rest of it is not compared.
  EXPECT_EQ(JobTable[Slot].failureReason.get().substr(0, 11), "disk full: ");
  EXPECT_NE(JobTable[Slot].failureReason.get().find(" must stay free; "), std::string::npos);
  const ShownReason shown = shownReason();
  EXPECT_NE(shown.cliLines.find("job 5 reason disk full: "), std::string::npos);
  // The tip pairs the plain sentence with the reason on the next line, as in the loop above.
  EXPECT_TRUE(shown.tip.starts_with("The disk is too full to go on.\ndisk full: ")) << shown.tip;
}

}  // namespace
}  // namespace quillix
