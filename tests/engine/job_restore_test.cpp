// Start-up with a store an earlier run left: which jobs come back in which state, what is tidied
// on the disk for them, the rows they take, and the leftovers nobody names.
#include "engine/job_restore.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "capture/job_table.h"
#include "engine/job_dispatcher.h"
#include "engine/job_records.h"
#include "platform/sys/processes.h"
#include "store/job_store.h"
#include "tests/support/files.h"
#include "tests/support/media.h"
#include "ui/windows/download_cells.h"

namespace quillix {
namespace {

namespace fs = std::filesystem;
using store::StoredJob;

enum class Kind { Http, Rtmp, Stream };

StoredJob jobOf(Kind kind, JobState state) {
  StoredJob job;
  job.state = state;
  job.host = "http://media.test";
  job.path = kind == Kind::Stream ? "/live/index.m3u8" : "/clip.flv";
  if (kind == Kind::Stream) job.stream = StreamKind::Hls;
  if (kind == Kind::Rtmp) job.rtmpTcUrl = "rtmp://media.test/vod";
  return job;
}

TEST(ResumedState, EachKindGoesOnAsItCanAndFailedJobsStayFailed) {
  using enum JobState;
  const struct {
    Kind kind;
    JobState stored;
    std::optional<JobState> resumed;
  } cases[] = {
      {Kind::Http, Queued, HttpRestart},
      {Kind::Http, Downloading, HttpRestart},
      {Kind::Http, HttpRestart, HttpRestart},
      {Kind::Http, HttpFailed, HttpFailed},
      {Kind::Rtmp, Downloading, RtmpRestart},
      {Kind::Rtmp, RtmpDownloading, RtmpRestart},
      {Kind::Rtmp, RtmpFailed, RtmpFailed},
      {Kind::Stream, Queued, StreamRestart},
      {Kind::Stream, StreamDownloading, StreamRestart},
      {Kind::Stream, StreamRecording, StreamRecording},
      {Kind::Stream, StreamFailed, StreamFailed},
      {Kind::Http, ConvertQueued, ConvertQueued},
      {Kind::Rtmp, Converting, ConvertQueued},
      {Kind::Http, DecodingFlv, ConvertQueued},
      {Kind::Stream, Assembling, ConvertQueued},
      {Kind::Http, Done, std::nullopt},
      {Kind::Http, ConversionFailed, std::nullopt},
      {Kind::Stream, StreamProtected, std::nullopt},
      {Kind::Http, ImportingItunes, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(resumedState(jobOf(c.kind, c.stored)), c.resumed)
        << static_cast<int>(c.kind) << " " << static_cast<int>(c.stored);
  }
}

TEST(TidyForResume, ARecordingIsConvertedWithWhatItJoinedWithoutItsPiecesFolder) {
  const test::TempFolder video;
  StoredJob job = jobOf(Kind::Stream, JobState::StreamRecording);
  job.downloadPath = video / "QX3.parts";
  fs::create_directories(job.downloadPath);
  test::writeFile(job.downloadPath + "/0-7.seg.part", "half a piece");
  job.joinedTracks = {video / "QX3.ts"};
  test::writeFile(job.joinedTracks[0], "recorded");
  JobState resumed = JobState::StreamRecording;
  tidyForResume(job, resumed);
  EXPECT_EQ(resumed, JobState::ConvertQueued);
  EXPECT_EQ(job.downloadPath, video / "QX3.ts");
  EXPECT_EQ(job.sourceExt, "ts");
  EXPECT_FALSE(fs::exists(video / "QX3.parts"));
  EXPECT_EQ(test::readFile(video / "QX3.ts"), "recorded");
}

TEST(TidyForResume, ARecordingOfVideoAndAudioApartIsMergedAndConverted) {
  const test::TempFolder video;
  StoredJob job = jobOf(Kind::Stream, JobState::StreamRecording);
  job.downloadPath = video / "QX5.parts";
  fs::create_directories(job.downloadPath);
  job.joinedTracks = {video / "QX5.video.ts", video / "QX5.audio.ts"};
  const std::vector<std::string> ffmpeg = {"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i"};
  auto videoTrack = ffmpeg;
  videoTrack.insert(videoTrack.end(), {"testsrc2=size=160x90:rate=25", "-t", "2", "-c:v", "libx264", "-f", "mpegts",
                                       job.joinedTracks[0]});
  auto audioTrack = ffmpeg;
  audioTrack.insert(audioTrack.end(),
                    {"sine=frequency=440", "-t", "2", "-c:a", "aac", "-f", "mpegts", job.joinedTracks[1]});
  ASSERT_EQ(sys::runProcess(videoTrack), 0);
  ASSERT_EQ(sys::runProcess(audioTrack), 0);
  JobState resumed = JobState::StreamRecording;
  tidyForResume(job, resumed);
  EXPECT_EQ(resumed, JobState::ConvertQueued);
  EXPECT_EQ(job.downloadPath, video / "QX5.mkv");
  const test::Probe merged = test::probe(job.downloadPath);
  EXPECT_EQ(merged.videoStreams, 1);
  EXPECT_EQ(merged.audioStreams, 1);
  EXPECT_FALSE(fs::exists(video / "QX5.video.ts"));
  EXPECT_FALSE(fs::exists(video / "QX5.parts"));
}

TEST(TidyForResume, ARecordingWithNothingJoinedIsRecordedAgain) {
  const test::TempFolder video;
  StoredJob job = jobOf(Kind::Stream, JobState::StreamRecording);
  job.downloadPath = video / "QX3.parts";
  fs::create_directories(job.downloadPath);
  job.joinedTracks = {video / "QX3.ts"};
  test::writeFile(job.joinedTracks[0], "");
  JobState resumed = JobState::StreamRecording;
  tidyForResume(job, resumed);
  EXPECT_EQ(resumed, JobState::StreamRestart);
  EXPECT_FALSE(fs::exists(video / "QX3.ts"));
  EXPECT_TRUE(fs::exists(video / "QX3.parts"));
}

TEST(TidyForResume, ADownloadCutWhileJoiningKeepsItsPiecesAndLosesTheHalfJoinedFile) {
  const test::TempFolder video;
  StoredJob job = jobOf(Kind::Stream, JobState::StreamDownloading);
  job.downloadPath = video / "QX1.parts";
  fs::create_directories(job.downloadPath);
  test::writeFile(job.downloadPath + "/0-0.seg", "piece");
  job.joinedTracks = {video / "QX1.video.mp4", video / "QX1.audio.mp4"};
  for (const std::string& track : job.joinedTracks) test::writeFile(track, "half");
  JobState resumed = JobState::StreamRestart;
  tidyForResume(job, resumed);
  EXPECT_EQ(resumed, JobState::StreamRestart);
  EXPECT_TRUE(job.joinedTracks.empty());
  EXPECT_FALSE(fs::exists(video / "QX1.video.mp4"));
  EXPECT_FALSE(fs::exists(video / "QX1.audio.mp4"));
  EXPECT_EQ(test::readFile(job.downloadPath + "/0-0.seg"), "piece");
}

TEST(TidyForResume, AnInterruptedConversionLosesItsCutOutputAndGetsItsDownloadBack) {
  const test::TempFolder folder;
  StoredJob job = jobOf(Kind::Http, JobState::DecodingFlv);
  job.downloadPath = folder / "QX0.flv";
  job.partialOutput = folder / "clip (2).avi";
  test::writeFile(job.partialOutput, "cut short");
  test::writeFile(job.downloadPath + ".gz", "compressed download");
  test::writeFile(job.downloadPath, "half decoded");
  JobState resumed = JobState::ConvertQueued;
  tidyForResume(job, resumed);
  EXPECT_FALSE(fs::exists(folder / "clip (2).avi"));
  EXPECT_TRUE(job.partialOutput.empty());
  EXPECT_EQ(test::readFile(job.downloadPath), "compressed download");
  EXPECT_FALSE(fs::exists(job.downloadPath + ".gz"));
}

TEST(LeftoverNames, ListsDownloadsNoJobNamesAndNothingElse) {
  const test::TempFolder video;
  for (const char* file : {"QX0.flv", "QX1.flv", "QX12 (2).mp4", "clip.mp4.merging", "QX4.ts", "clip.avi", "jobs.db",
                           "jobs.db-wal", "QXnotes.txt"}) {
    test::writeFile(video / file, "x");
  }
  fs::create_directories(video / "QX2.parts");
  fs::create_directories(video / "QX3.parts");
  StoredJob http = jobOf(Kind::Http, JobState::Downloading);
  http.downloadPath = "./video/QX0.flv";
  StoredJob stream = jobOf(Kind::Stream, JobState::StreamRecording);
  stream.downloadPath = video / "QX3.parts";
  stream.joinedTracks = {video / "QX4.ts"};
  const StoredJob jobs[] = {http, stream};
  EXPECT_EQ(leftoverNames(video.path().string(), jobs),
            (std::vector<std::string>{"QX1.flv", "QX12 (2).mp4", "QX2.parts", "clip.mp4.merging"}));
}

// The whole start-up over a store whose jobs sat in rows 3, 5 and 8: the unfinished ones come back
// in rows 0 and 1 in their order, with their names and progress, known to the duplicate rules,
// and the store follows them into their new rows and records what they do from then on.
TEST(RestoreJobs, PutsUnfinishedJobsBackInOrderAndRecordsThemFromThen) {
  const test::TempFolder video;
  clearTables();
  {
    std::unique_ptr<store::JobStore> kept = store::JobStore::open(video / StoreFileName).store;
    StoredJob failed = jobOf(Kind::Http, JobState::HttpFailed);
    failed.slot = 3;
    failed.path = "/failed.flv";
    failed.seenKey = "http://media.test/failed.flv";
    failed.displayName = "failed one";
    StoredJob running = jobOf(Kind::Http, JobState::Downloading);
    running.slot = 5;
    running.seenKey = "http://media.test/clip.flv";
    running.displayName = "running one";
    running.validator = "\"etag\"";
    running.expectedBytes = 1000;
    running.doneBytes = 400;
    running.totalBytes = 1000;
    StoredJob done = jobOf(Kind::Http, JobState::Done);
    done.slot = 8;
    done.seenKey = "http://media.test/done.flv";
    for (const StoredJob& job : {failed, running, done}) ASSERT_TRUE(kept->save(job));
  }
  const std::vector<std::string> findings = restoreJobs(video.withSlash());
  EXPECT_TRUE(findings.empty());
  EXPECT_EQ(static_cast<uint32_t>(StartedJobCount), 2U);
  EXPECT_EQ(static_cast<int32_t>(RowCount), 2);
  EXPECT_EQ(JobTable[0].currentState(), JobState::HttpFailed);
  EXPECT_EQ(JobTable[0].displayName, "failed one");
  EXPECT_FALSE(JobTable[0].resumeFromDisk);
  EXPECT_EQ(JobTable[1].currentState(), JobState::HttpRestart);
  EXPECT_EQ(JobTable[1].displayName, "running one");
  EXPECT_TRUE(JobTable[1].resumeFromDisk);
  EXPECT_EQ(static_cast<int32_t>(JobTable[1].doneBytes), 400);
  EXPECT_EQ(JobTable[1].validator, "\"etag\"");
  EXPECT_TRUE(isSeenKey("http://media.test/clip.flv"));
  EXPECT_TRUE(isSeenKey("http://media.test/failed.flv"));
  EXPECT_FALSE(isSeenKey("http://media.test/done.flv"));

  // The failed job is restarted by a double click, as in the run it failed in.
  EXPECT_EQ(activateDownloadRow(JobTable[0]), RowActivation::Restarted);
  EXPECT_EQ(JobTable[0].currentState(), JobState::HttpRestart);
  EXPECT_FALSE(JobTable[0].resumeFromDisk);
  JobTable[1].handOver(JobState::Downloading);
  std::vector<StoredJob> rows = jobStore()->jobs();
  ASSERT_EQ(rows.size(), 2U);
  EXPECT_EQ(rows[0].slot, 0);
  EXPECT_EQ(rows[0].state, JobState::HttpRestart);
  EXPECT_EQ(rows[1].slot, 1);
  EXPECT_EQ(rows[1].state, JobState::Downloading);
  JobTable[0].handOver(JobState::Free);
  rows = jobStore()->jobs();
  ASSERT_EQ(rows.size(), 1U);
  EXPECT_EQ(rows[0].slot, 1);
  setJobStateRecorder(nullptr);
}

}  // namespace
}  // namespace quillix
