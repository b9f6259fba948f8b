/*
 * Checks the offer flow and the job dispatcher of the download engine against the process-wide
 * detection and job tables. A detection is committed into the scratch row. TakeNextDetection opens
 * an offer on the oldest pending row, and DropOffer or AcceptOffer answers it; accepting copies
 * the request into the lowest free job slot, names its files and queues it. JobKeyTest follows
 * when a video's key, host plus path or the RTMP tcUrl, keeps later plays from being offered.
 * DispatcherTest drives dispatchNextJob and runJobDispatcher with effects that record each call
 * with the job's state and StartedJobCount at that moment.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "capture/detection_table.h"
#include "engine/folders.h"
#include "engine/job_dispatcher.h"
#include "engine/job_records.h"
#include "engine/job_table.h"
#include "engine/offer.h"
#include "engine/output_formats.h"
#include "engine/selection.h"
#include "platform/sys/time_service.h"
#include "tests/support/files.h"

namespace quillix {
namespace {

// Puts one job slot back to its empty form: state 0, which the tests read back as JobState::Free,
// zero counters, every request, path and RTMP string cleared, and port 0.
void resetJob(DownloadJob& job) {
  job.state.store(0);
  job.totalBytes = 0;
  job.doneBytes = 0;
  job.retryCount = 0;
  job.poorConnection = 0;
  // Iterating over pointers clears each string in place; a host or path left by an earlier test
  // would otherwise show up in checks such as the empty path expected on a slot that was never
  // used.
  for (std::string* text :
       {&job.host, &job.path, &job.referer, &job.userAgent, &job.cookie, &job.outputPath, &job.downloadPath,
        &job.sourceExt, &job.displayName, &job.convertTemplate, &job.rtmpServiceHost, &job.rtmpApp, &job.rtmpSwfUrl,
        &job.rtmpPageUrl, &job.rtmpTcUrl, &job.rtmpHost, &job.rtmpPlayPath}) {
    text->clear();
  }
  job.rtmpPort = 0;
}

// Every run starts with empty tables; tests share the process, so they empty them completely.
class TablesTest : public ::testing::Test {
 protected:
  // Runs before every test and puts back all job slots and detection rows, the offer, the counters
  // and the folders, so no test depends on the order the tests run in.
  void SetUp() override {
    for (DownloadJob& job : JobTable) resetJob(job);
    // Every row's pending mark is cleared, the last row's included, so nothing is on offer until a
    // test commits.
    for (Detection& row : DetectionTable) row.offerPending.store(0);
    clearTables();
    OfferOpen = false;
    StartedJobCount = 0;
    RowCount = 0;
    // Downloads land in VideoFolder and converted output in OutputFolder; the accept tests expect
    // paths under /prog/video/ built from these values.
    ProgramFolder = "/prog/";
    VideoFolder = "/prog/video/";
    OutputFolder = VideoFolder;
    // Format 2 is the one whose commandTemplate the accept test expects in the job and whose
    // output name it expects to end in .avi.
    SelectFormat(2);
  }

  // Fills the scratch row with an HTTP request, commits it under the key host plus path, and
  // returns the row index as the pointer difference from the table start. Call it only while a row
  // is free, since a full table gives no scratch row.
  static int commitHttp(const std::string& host, const std::string& path) {
    Detection& row = *scratchDetection();
    row.host = host;
    row.path = path;
    row.referer = "http://page/";
    row.userAgent = "agent";
    row.cookie = "c=1";
    // The row may have held an RTMP request before; a tcUrl left in it would be copied into the
    // job, and a tcUrl beginning rtmp: sends a job to the RTMP worker.
    row.rtmpTcUrl.clear();
    commitDetection(host + path);
    return static_cast<int>(&row - DetectionTable.data());
  }

  // Fills the scratch row with an RTMP request and commits it under its tcUrl; host and path are
  // cleared so the accepted job carries none, as the RTMP accept test checks.
  static int commitRtmp(const std::string& tcUrl, const std::string& playPath) {
    Detection& row = *scratchDetection();
    row.host.clear();
    row.path.clear();
    row.rtmpServiceHost = "svc";
    row.rtmpApp = "app";
    row.rtmpSwfUrl = "http://s/p.swf";
    row.rtmpPageUrl = "http://s/page";
    row.rtmpTcUrl = tcUrl;
    row.rtmpHost = "10.0.0.9";
    row.rtmpPlayPath = playPath;
    row.rtmpPort = 1936;
    commitDetection(tcUrl);
    return static_cast<int>(&row - DetectionTable.data());
  }
};

using OfferTest = TablesTest;

TEST_F(OfferTest, OffersTheLowestPendingRowFirstAndOneAtATime) {
  const int first = commitHttp("http://a.com", "/1.flv");
  const int second = commitHttp("http://a.com", "/2.flv");
  EXPECT_EQ(TakeNextDetection(), first);
  EXPECT_TRUE(OfferOpen);
  EXPECT_EQ(OfferedDetection, first);
  EXPECT_EQ(TakeNextDetection(), std::nullopt);  // one offer at a time
  DropOffer();
  EXPECT_FALSE(OfferOpen);
  EXPECT_EQ(TakeNextDetection(), second);
  // The second row, now the only one pending, is accepted into job slot 0, the lowest free slot,
  // and the offer closes.
  EXPECT_EQ(AcceptOffer("(Use default name)"), 0);
  EXPECT_FALSE(OfferOpen);
  EXPECT_EQ(TakeNextDetection(), std::nullopt);  // the dropped one never comes back
  EXPECT_EQ(JobTable[0].path, "/2.flv");
  EXPECT_EQ(AcceptOffer("(Use default name)"), std::nullopt);  // with nothing on offer, nothing is created
  EXPECT_EQ(JobTable[1].currentState(), JobState::Free);
}

// Once the table is full, answered rows take new detections out of row order; offers still go
// oldest first.
TEST_F(OfferTest, ReusedRowsAreOfferedInTheOrderOfDetection) {
  // Filling every row leaves no scratch row, so scratchDetection returns nullptr.
  for (int i = 0; i < DetectionCapacity; ++i) commitHttp("http://a.com", "/" + std::to_string(i) + ".flv");
  EXPECT_EQ(scratchDetection(), nullptr);
  // Rows 0 to 5 are dropped and row 6 is accepted into job slot 0, so rows 0 and 1 are the lowest
  // answered rows, and the next two commits reuse them.
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(TakeNextDetection(), i);
    DropOffer();
  }
  EXPECT_EQ(TakeNextDetection(), 6);
  EXPECT_EQ(AcceptOffer("(Use default name)"), 0);
  const int newer = commitHttp("http://a.com", "/newer.flv");
  const int newest = commitHttp("http://a.com", "/newest.flv");
  EXPECT_EQ(newer, 0);
  EXPECT_EQ(newest, 1);
  // The old rows from 7 up to, but not including, UsableSlots are still offered before the newer
  // detections in rows 0 and 1.
  for (int i = 7; i < UsableSlots; ++i) {
    ASSERT_EQ(TakeNextDetection(), i);
    DropOffer();
  }
  EXPECT_EQ(TakeNextDetection(), newer);
  // Slot 1, because slot 0 still holds the Queued job from row 6.
  EXPECT_EQ(AcceptOffer("(Use default name)"), 1);
  EXPECT_EQ(JobTable[1].path, "/newer.flv");
  EXPECT_EQ(TakeNextDetection(), newest);
  DropOffer();
  EXPECT_EQ(TakeNextDetection(), std::nullopt);
}

// Rows are reused lowest first, so commit order and row order part: newer detections in lower
// rows wait behind older ones.
TEST_F(OfferTest, AnOlderDetectionInAHigherRowIsOfferedFirst) {
  for (int i = 0; i < DetectionCapacity; ++i) commitHttp("http://a.com", "/" + std::to_string(i) + ".flv");
  for (int i = 0; i < 4; ++i) {
    TakeNextDetection();
    DropOffer();
  }
  // Row 0, dropped first, is reused for x, although x is newer than the rows from 4 onward that
  // the next loop still offers first.
  EXPECT_EQ(commitHttp("http://a.com", "/x.flv"), 0);
  for (int i = 4; i < UsableSlots; ++i) {
    TakeNextDetection();
    DropOffer();
  }
  // Row 0 now waits; rows 1 to 3 and 4 onward have been answered. Commit into row 1, then row 2.
  EXPECT_EQ(commitHttp("http://a.com", "/y.flv"), 1);
  EXPECT_EQ(TakeNextDetection(), 0);
  DropOffer();
  // Row 0 was just answered, so z takes it again while y still waits in row 1.
  EXPECT_EQ(commitHttp("http://a.com", "/z.flv"), 0);
  EXPECT_EQ(TakeNextDetection(), 1) << "y came before z although z is in the lower row";
  DropOffer();
  EXPECT_EQ(TakeNextDetection(), 0);
}

TEST_F(OfferTest, TheLastRowIsNeverOffered) {
  DetectionTable[UsableSlots].offerPending.store(1);
  EXPECT_EQ(TakeNextDetection(), std::nullopt);
  DetectionTable[UsableSlots].offerPending.store(0);
}

TEST_F(OfferTest, AcceptingCopiesAnHttpRequestIntoTheLowestFreeSlot) {
  // Slots 0, 1 and 3 hold states other than Free, so slot 2 is the lowest free one; done and
  // failed slots are not taken.
  JobTable[0].handOver(JobState::Downloading);
  JobTable[1].handOver(JobState::Done);
  JobTable[3].handOver(JobState::HttpFailed);
  DownloadJob& job = JobTable[2];
  job.retryCount = 7;
  job.poorConnection = 1;
  job.totalBytes = 5;
  job.doneBytes = 5;
  // Traced: the extension MP4 before the query gives sourceExt mp4, and the download file is
  // VideoFolder plus QX, the slot 2 and that extension. The output is OutputFolder plus the
  // display name plus the .avi of the selected format.
  commitHttp("http://www.tube.com", "/v/x.MP4?a=1");
  TakeNextDetection();
  EXPECT_EQ(AcceptOffer("(Use default name)"), 2);
  EXPECT_EQ(job.currentState(), JobState::Queued);
  EXPECT_EQ(job.host, "http://www.tube.com");
  EXPECT_EQ(job.path, "/v/x.MP4?a=1");
  EXPECT_EQ(job.referer, "http://page/");
  EXPECT_EQ(job.userAgent, "agent");
  EXPECT_EQ(job.cookie, "c=1");
  EXPECT_EQ(job.retryCount + job.poorConnection + job.totalBytes + job.doneBytes, 0);
  EXPECT_EQ(job.sourceExt, "mp4");
  EXPECT_EQ(job.downloadPath, "/prog/video/QX2.mp4");
  // Given the default-name text, the job gets a generated name that carries the slot number, here
  // tube_video_2 for slot 2.
  EXPECT_EQ(job.displayName, "tube_video_2");
  EXPECT_EQ(job.outputPath, "/prog/video/tube_video_2.avi");
  EXPECT_EQ(job.convertTemplate, FormatTable[2].commandTemplate);
  EXPECT_EQ(job.rtmpTcUrl, "");
}

TEST_F(OfferTest, AcceptingCopiesTheStreamKindAndThePageHeaders) {
  // Headers left in slot 0 must be replaced, not added to: the job ends with only the row's two
  // headers.
  JobTable[0].pageHeaders = {{"Cookie", "left=over"}};
  const int row = commitHttp("http://cdn.tube.com", "/v/master.m3u8");
  DetectionTable[row].stream = StreamKind::Hls;
  DetectionTable[row].pageHeaders = {{"Referer", "http://page/"}, {"User-Agent", "agent"}};
  TakeNextDetection();
  ASSERT_EQ(AcceptOffer("(Use default name)"), 0);
  const DownloadJob& job = JobTable[0];
  EXPECT_EQ(job.stream, StreamKind::Hls);
  ASSERT_EQ(job.pageHeaders.size(), 2u);
  EXPECT_EQ(job.pageHeaders[0].name, "Referer");
  EXPECT_EQ(job.pageHeaders[1].value, "agent");
}

TEST_F(OfferTest, AcceptingCopiesAnRtmpRequest) {
  commitRtmp("rtmp://10.0.0.9:1936/app", "mp4:clip");
  TakeNextDetection();
  JobTable[0].doneBytes = 9;
  // This text differs in case from the default-name text, so it is kept as the display name as it
  // stands; the HTTP test, by contrast, gets a generated name.
  AcceptOffer("(Use Default Name)");
  const DownloadJob& job = JobTable[0];
  EXPECT_EQ(job.currentState(), JobState::Queued);
  EXPECT_EQ(job.rtmpServiceHost, "svc");
  EXPECT_EQ(job.rtmpApp, "app");
  EXPECT_EQ(job.rtmpSwfUrl, "http://s/p.swf");
  EXPECT_EQ(job.rtmpPageUrl, "http://s/page");
  EXPECT_EQ(job.rtmpTcUrl, "rtmp://10.0.0.9:1936/app");
  EXPECT_EQ(job.rtmpHost, "10.0.0.9");
  EXPECT_EQ(job.rtmpPlayPath, "mp4:clip");
  EXPECT_EQ(job.rtmpPort, 1936);
  EXPECT_EQ(job.doneBytes, 0);
  // The source extension is flv for this RTMP request, although its play path begins mp4.
  EXPECT_EQ(job.sourceExt, "flv");
  EXPECT_EQ(job.downloadPath, "/prog/video/QX0.flv");
  EXPECT_EQ(job.displayName, "(Use Default Name)");
  EXPECT_EQ(job.host, "");
}

// Downloads an earlier run left in the video folder stay; new jobs, RTMP ones too, write beside
// them and hold their names from the moment they are created.
TEST_F(OfferTest, ANewJobWritesBesideTheDownloadsOfAnEarlierRun) {
  test::TempFolder program;
  std::filesystem::create_directory(program / "video");
  // The folders point into a real temporary folder, so the file names chosen at accept can be
  // checked on disk.
  ProgramFolder = program.withSlash();
  VideoFolder = ProgramFolder + "video/";
  test::writeFile(program / "video/QX0.flv", "earlier 0");
  test::writeFile(program / "video/QX0 (2).flv", "earlier 0, second");
  test::writeFile(program / "video/QX1.mp4", "earlier 1");
  commitRtmp("rtmp://10.0.0.9:1936/app", "mp4:clip");
  TakeNextDetection();
  AcceptOffer("(Use default name)");
  commitHttp("http://a.com", "/v.mp4");
  TakeNextDetection();
  AcceptOffer("(Use default name)");
  // QX0.flv and QX0 (2).flv are taken, so slot 0 gets the next free suffix, (3); only QX1.mp4 is
  // taken, so slot 1 gets (2).
  EXPECT_EQ(JobTable[0].downloadPath, program / "video/QX0 (3).flv");
  EXPECT_EQ(JobTable[1].downloadPath, program / "video/QX1 (2).mp4");
  EXPECT_EQ(test::readFile(program / "video/QX0.flv"), "earlier 0");
  EXPECT_EQ(test::readFile(program / "video/QX0 (2).flv"), "earlier 0, second");
  EXPECT_EQ(test::readFile(program / "video/QX1.mp4"), "earlier 1");
  // The files exist right after accept, before any download runs, which is how the names are held
  // from the moment a job is created.
  EXPECT_TRUE(std::filesystem::exists(JobTable[0].downloadPath));
  EXPECT_TRUE(std::filesystem::exists(JobTable[1].downloadPath));
}

TEST_F(OfferTest, AFullJobTableCreatesNothingAndTheNextDetectionIsOfferedNext) {
  // Slots 0 up to UsableSlots get Done jobs; slot UsableSlots stays Free yet is never used, so the
  // table counts as full.
  for (int slot = 0; slot < UsableSlots; ++slot) JobTable[slot].handOver(JobState::Done);
  commitHttp("http://a.com", "/1.flv");
  const int next = commitHttp("http://a.com", "/2.flv");
  TakeNextDetection();
  // Accepting with no free slot creates nothing, but it still closes the offer and answers the
  // row, so the next row is offered.
  EXPECT_EQ(AcceptOffer("(Use default name)"), std::nullopt);
  EXPECT_FALSE(OfferOpen);
  EXPECT_EQ(JobTable[UsableSlots].currentState(), JobState::Free);
  EXPECT_EQ(JobTable[UsableSlots].path, "");
  EXPECT_EQ(TakeNextDetection(), next);
}

// Jobs whose changes of state are followed as in a run without a store.
class JobKeyTest : public TablesTest {
 protected:
  void SetUp() override {
    TablesTest::SetUp();
    recordJobStates(nullptr);
  }
  void TearDown() override { setJobStateRecorder(nullptr); }

  // Offers and accepts a new detection of the video; the job's slot, or nothing when the video is
  // not offered.
  static std::optional<int> playAndAccept(const std::string& path) {
    commitHttp("http://a.com", path);
    if (!TakeNextDetection()) return std::nullopt;
    return AcceptOffer("(Use default name)");
  }
};

TEST_F(JobKeyTest, OnlyAFailedJobLetsItsVideoBeOfferedAgain) {
  using enum JobState;
  const struct {
    JobState end;
    bool offeredAgain;
  } cases[] = {
      {HttpFailed, true}, {RtmpFailed, true}, {StreamFailed, true}, {ConversionFailed, true},
      {Queued, false},    {Downloading, false}, {Converting, false}, {Done, false},
  };
  for (const auto& c : cases) {
    // The path uses the enum's number, so each case plays a video whose key no earlier case used.
    const std::string path = "/" + std::to_string(static_cast<int>(c.end)) + ".flv";
    const std::optional<int> slot = playAndAccept(path);
    ASSERT_TRUE(slot) << path;
    // The job is set straight to the end state under test before the same video is played again.
    JobTable[*slot].handOver(c.end);
    const std::optional<int> again = playAndAccept(path);
    EXPECT_EQ(again.has_value(), c.offeredAgain) << path;
    // Both slots go back to Free so the table does not fill across cases; when the replay was not
    // offered, value_or names the first slot twice.
    for (int used : {*slot, again.value_or(*slot)}) JobTable[used].handOver(Free);
  }
}

// The video stays hidden while any job of it still runs, and a failed job started again takes its
// key back.
TEST_F(JobKeyTest, AVideoWithAnotherJobStillRunningStaysHidden) {
  const std::string key = "http://a.com/v.flv";
  ASSERT_EQ(playAndAccept("/v.flv"), 0);
  JobTable[0].handOver(JobState::Downloading);
  JobTable[0].handOver(JobState::HttpFailed);
  ASSERT_EQ(playAndAccept("/v.flv"), 1) << "the only job failed";
  JobTable[1].handOver(JobState::Downloading);
  // Restarting job 0 takes the key back, and its second failure does not free the key while job 1
  // is Downloading.
  JobTable[0].handOver(JobState::HttpRestart);
  JobTable[0].handOver(JobState::Downloading);
  JobTable[0].handOver(JobState::HttpFailed);
  EXPECT_TRUE(isSeenKey(key)) << "the second job still downloads";
  JobTable[1].handOver(JobState::HttpFailed);
  EXPECT_FALSE(isSeenKey(key));
  JobTable[1].handOver(JobState::HttpRestart);
  EXPECT_TRUE(isSeenKey(key)) << "restarted";
}

// A failed job started again that fails once more while a new play of its video waits for its
// offer, or is on offer, keeps the video's key: a further play is not offered a second time.
TEST_F(JobKeyTest, AFailedJobDoesNotLetGoOfAVideoOnOffer) {
  const std::string key = "http://a.com/v.flv";
  for (const bool opened : {false, true}) {
    SCOPED_TRACE(opened ? "on offer" : "waiting for its offer");
    clearTables();
    ASSERT_EQ(playAndAccept("/v.flv"), 0);
    JobTable[0].handOver(JobState::Downloading);
    JobTable[0].handOver(JobState::HttpFailed);
    // The failure freed the key, so this play becomes pending; in the second pass it is also
    // opened as the offer.
    commitHttp("http://a.com", "/v.flv");
    if (opened) {
      ASSERT_TRUE(TakeNextDetection());
    }
    JobTable[0].handOver(JobState::HttpRestart);
    JobTable[0].handOver(JobState::Downloading);
    JobTable[0].handOver(JobState::HttpFailed);
    EXPECT_TRUE(isSeenKey(key));
    DropOffer();
    // Freeing slot 0 lets the next pass accept into slot 0 again.
    JobTable[0].handOver(JobState::Free);
  }
}

// Records what the dispatcher does, with the job's state at each step.
class DispatcherTest : public TablesTest {
 protected:
  // One recorded call: the effect's name, the slot it got or -1, and the job's state and
  // StartedJobCount at the moment it ran.
  struct Event {
    std::string what;
    int slot;
    JobState stateThen;
    uint32_t startedThen;
  };

  DispatchEffects recordingEffects() {
    const auto record = [this](const std::string& what, int slot) {
      // A slot of -1 has no job, so Free is stored in its place.
      events_.push_back({what, slot, slot >= 0 ? JobTable[slot].currentState() : JobState::Free, StartedJobCount});
    };
    // The order follows DispatchEffects: HTTP, RTMP and conversion starts, then refresh, show and
    // stream start. The lambdas hold this, so the effects must not outlive the fixture.
    return {[record](int slot) { record("http", slot); },
            [record](int slot) { record("rtmp", slot); },
            [record](int slot) { record("convert", slot); },
            // A refresh notes the state of the list's last row, the one a new job has just got.
            [record] { record("refresh", RowCount - 1); },
            [record] { record("show", -1); },
            [record](int slot) { record("stream", slot); }};
  }

  std::vector<std::string> eventNames() const {
    std::vector<std::string> names;
    for (const Event& event : events_) names.push_back(event.what);
    return names;
  }

  std::vector<Event> events_;
};

TEST_F(DispatcherTest, EachDispatchableStateGetsItsRowOfTheTable) {
  struct Case {
    JobState state;
    const char* tcUrl;
    StreamKind stream;
    JobState after;
    std::vector<std::string> events;
    uint32_t started;
    int32_t rowCount;
  };
  // A new job in slot 6 sets RowCount from 99 to 7, the slot plus one, and counts one start. A
  // tcUrl of rtmp without the colon still goes to the HTTP worker, while rtmp: goes to the RTMP
  // worker even though the state becomes Downloading. Restarts and conversions leave both counters
  // alone and are not shown.
  const Case cases[] = {
      {JobState::Queued, "", StreamKind::None, JobState::Downloading, {"refresh", "show", "http"}, 1, 7},
      {JobState::Queued, "rtmp", StreamKind::None, JobState::Downloading, {"refresh", "show", "http"}, 1, 7},
      {JobState::Queued, "rtmp:", StreamKind::None, JobState::Downloading, {"refresh", "show", "rtmp"}, 1, 7},
      {JobState::Queued, "", StreamKind::Hls, JobState::StreamDownloading, {"refresh", "show", "stream"}, 1, 7},
      {JobState::Queued, "", StreamKind::Dash, JobState::StreamDownloading, {"refresh", "show", "stream"}, 1, 7},
      {JobState::ConvertQueued, "", StreamKind::None, JobState::ConvertQueued, {"convert"}, 0, 99},
      {JobState::HttpRestart, "", StreamKind::None, JobState::Downloading, {"refresh", "http"}, 0, 99},
      {JobState::RtmpRestart, "rtmp://h/app", StreamKind::None, JobState::RtmpDownloading, {"refresh", "rtmp"}, 0, 99},
      {JobState::StreamRestart, "", StreamKind::Hls, JobState::StreamDownloading, {"refresh", "stream"}, 0, 99},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.state));
    events_.clear();
    StartedJobCount = 0;
    RowCount = 99;
    DownloadJob& job = JobTable[6];
    // Set before handOver so the dispatcher reads this case's tcUrl and stream kind.
    job.rtmpTcUrl = c.tcUrl;
    job.stream = c.stream;
    job.handOver(c.state);
    EXPECT_TRUE(dispatchNextJob(recordingEffects()));
    EXPECT_EQ(job.currentState(), c.after);
    EXPECT_EQ(eventNames(), c.events);
    EXPECT_EQ(StartedJobCount, c.started);
    EXPECT_EQ(RowCount, c.rowCount);
    // The worker starts only once it owns the job; the list already counts a new job.
    EXPECT_EQ(events_.back().slot, 6);
    EXPECT_EQ(events_.back().stateThen, c.after);
    EXPECT_EQ(events_.front().startedThen, c.started);
    // The list draws a row's name only once its job is handed over: the new row's first drawing
    // must already show it.
    if (c.started == 1) {
      EXPECT_EQ(events_.front().stateThen, c.after);
    }
    // Done takes slot 6 out of dispatch before the next case reuses it.
    job.handOver(JobState::Done);
  }
  // resetJob leaves stream as it is, so it is put back here for later tests.
  JobTable[6].stream = StreamKind::None;
}

TEST_F(DispatcherTest, OtherStatesAreSkipped) {
  // Running, finished, failed and free states are all passed over: dispatchNextJob returns false,
  // keeps the state and calls no effect.
  for (JobState state : {JobState::Free, JobState::Downloading, JobState::Converting, JobState::DecodingFlv,
                         JobState::Assembling, JobState::ImportingItunes, JobState::Done, JobState::HttpFailed,
                         JobState::RtmpDownloading, JobState::RtmpFailed, JobState::StreamDownloading,
                         JobState::StreamRecording, JobState::StreamFailed, JobState::StreamProtected}) {
    JobTable[0].handOver(state);
    EXPECT_FALSE(dispatchNextJob(recordingEffects()));
    EXPECT_EQ(JobTable[0].currentState(), state);
  }
  EXPECT_TRUE(events_.empty());
}

TEST_F(DispatcherTest, ServesTheLowestSlotFirstOnePerScanAndNeverTheLastSlot) {
  // The last slot, UsableSlots, is Queued but must never start; slot 4 is lower than slot 9, so
  // its conversion goes first.
  JobTable[UsableSlots].handOver(JobState::Queued);
  JobTable[9].handOver(JobState::Queued);
  JobTable[4].handOver(JobState::ConvertQueued);
  const DispatchEffects effects = recordingEffects();
  EXPECT_TRUE(dispatchNextJob(effects));
  EXPECT_EQ(eventNames(), std::vector<std::string>{"convert"});
  EXPECT_TRUE(dispatchNextJob(effects));  // the conversion did not start, so the slot is served again
  EXPECT_EQ(events_.back().slot, 4);
  JobTable[4].handOver(JobState::Done);
  EXPECT_TRUE(dispatchNextJob(effects));
  EXPECT_EQ(events_.back().slot, 9);
  EXPECT_FALSE(dispatchNextJob(effects));
  EXPECT_EQ(JobTable[UsableSlots].currentState(), JobState::Queued);
  // Starting slot 9 set RowCount from 0 to 10, the slot plus one.
  EXPECT_EQ(RowCount, 10);
  JobTable[UsableSlots].handOver(JobState::Free);
}

// Eight running downloads of every kind hold back new and restarted ones; conversions go on.
TEST_F(DispatcherTest, AtMostEightDownloadsRunAndTheOthersWait) {
  // Eight downloads run in slots 1 to 8; the RTMP, stream and StreamRecording states count like
  // HTTP downloads.
  const JobState running[] = {JobState::Downloading,     JobState::RtmpDownloading, JobState::StreamDownloading,
                              JobState::StreamRecording, JobState::Downloading,     JobState::Downloading,
                              JobState::RtmpDownloading, JobState::Downloading};
  for (int slot = 1; slot <= 8; ++slot) JobTable[slot].handOver(running[slot - 1]);
  JobTable[0].handOver(JobState::Queued);
  JobTable[9].handOver(JobState::HttpRestart);
  JobTable[10].rtmpTcUrl = "rtmp://h/app";
  JobTable[10].handOver(JobState::RtmpRestart);
  // Slot 11's conversion is served first although slots 0, 9 and 10 are lower: the limit makes the
  // scan pass over the waiting downloads.
  JobTable[11].handOver(JobState::ConvertQueued);
  const DispatchEffects effects = recordingEffects();
  EXPECT_TRUE(dispatchNextJob(effects));
  EXPECT_EQ(eventNames(), std::vector<std::string>{"convert"});
  EXPECT_EQ(events_.back().slot, 11);
  JobTable[11].handOver(JobState::Done);
  EXPECT_FALSE(dispatchNextJob(effects));
  EXPECT_EQ(JobTable[0].currentState(), JobState::Queued);

  JobTable[3].handOver(JobState::Done);  // one download ends: the lowest waiting job starts
  EXPECT_TRUE(dispatchNextJob(effects));
  EXPECT_EQ(events_.back().slot, 0);
  EXPECT_EQ(JobTable[0].currentState(), JobState::Downloading);
  // Slot 0 now downloads, so eight run again and nothing else starts.
  EXPECT_FALSE(dispatchNextJob(effects));
  // Turning slot 4 into a conversion drops it from the running count, and it is served as the
  // lowest dispatchable slot; once it is Done, seven downloads run.
  JobTable[4].handOver(JobState::ConvertQueued);
  EXPECT_TRUE(dispatchNextJob(effects));
  EXPECT_EQ(events_.back().slot, 4);
  JobTable[4].handOver(JobState::Done);
  // Slot 9's restart takes the free place, making eight again, so slot 10 keeps waiting in
  // RtmpRestart.
  EXPECT_TRUE(dispatchNextJob(effects));
  EXPECT_EQ(events_.back().slot, 9);
  EXPECT_EQ(JobTable[10].currentState(), JobState::RtmpRestart);
}

TEST_F(DispatcherTest, StopFlagEndsTheLoopAfterAtMostOnePause) {
  // Set to 20 here and back to 1 at the end, so later tests run at normal speed.
  sys::setTimeSpeedUp(20);
  for (int slot : {0, 1, 2}) JobTable[slot].handOver(JobState::Queued);
  DispatchEffects effects = recordingEffects();
  const auto recordHttp = effects.startHttpDownload;
  // The HTTP effect raises StopFlag after recording, so the loop serves slot 0 and ends without
  // serving slots 1 and 2.
  effects.startHttpDownload = [recordHttp](int slot) {
    recordHttp(slot);
    StopFlag.store(true);
  };
  int result = 0;
  std::thread dispatcher([&] { result = runJobDispatcher(effects); });
  dispatcher.join();
  EXPECT_EQ(result, 1);
  EXPECT_EQ(eventNames(), (std::vector<std::string>{"refresh", "show", "http"}));
  EXPECT_EQ(JobTable[1].currentState(), JobState::Queued);

  events_.clear();
  EXPECT_EQ(runJobDispatcher(effects), 1);  // the flag is tested before the first scan
  EXPECT_TRUE(events_.empty());
  // Cleared so that later dispatcher runs are not stopped before their first scan.
  StopFlag.store(false);
  sys::setTimeSpeedUp(1);
}

// With nothing to serve the dispatcher sleeps until a job is handed over: an accepted job starts
// at once rather than at the next scan a second later, and a quit ends the sleep, and the pause
// after a served job, at once.
TEST_F(DispatcherTest, AnIdleDispatcherStartsAnAcceptedJobAtOnceAndStopsAtOnce) {
  using Clock = std::chrono::steady_clock;
  // Atomic because the dispatcher thread writes it while this thread polls it; -1 means no start
  // yet.
  std::atomic<int> started{-1};
  const auto nothing = [] {};
  const DispatchEffects effects{[&](int slot) { started = slot; }, [](int) {}, [](int) {}, nothing, nothing,
                                [](int) {}};
  // Calls stopProgram, waits for the dispatcher thread to end and empties the tables, then reports
  // whether the stop took less than the limit.
  const auto stopsWithin = [](std::thread& dispatcher, std::chrono::milliseconds limit) {
    const Clock::time_point stop = Clock::now();
    stopProgram();
    dispatcher.join();
    clearTables();
    return Clock::now() - stop < limit;
  };

  std::thread dispatcher([&] { runJobDispatcher(effects); });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // its first scan found nothing
  const Clock::time_point accepted = Clock::now();
  JobTable[0].handOver(JobState::Queued);
  while (started.load() < 0 && Clock::now() - accepted < std::chrono::seconds(3)) std::this_thread::yield();
  EXPECT_EQ(started.load(), 0);
  // 400 ms is well below the one-second scan period, so passing shows that the job started without
  // waiting for the next scan.
  EXPECT_LT(Clock::now() - accepted, std::chrono::milliseconds(400));
  EXPECT_TRUE(stopsWithin(dispatcher, std::chrono::milliseconds(300))) << "the pause after a served job";

  // A second dispatcher that never has anything to serve, used to time a stop during the idle
  // sleep.
  std::thread idle([&] { runJobDispatcher(effects); });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_TRUE(stopsWithin(idle, std::chrono::milliseconds(300))) << "the sleep with nothing to serve";
}

}  // namespace
}  // namespace quillix
