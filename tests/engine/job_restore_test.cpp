// Start-up with a store an earlier run left: which jobs come back in which state, what is tidied
// on the disk for them, the rows they take, and the leftovers nobody names.
#include "engine/job_restore.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "capture/detection_table.h"
#include "engine/conversion_worker.h"
#include "engine/folders.h"
#include "engine/job_dispatcher.h"
#include "engine/job_records.h"
#include "engine/job_table.h"
#include "engine/offer.h"
#include "engine/output_formats.h"
#include "engine/selection.h"
#include "platform/sys/processes.h"
#include "store/job_store.h"
#include "tests/support/files.h"
#include "tests/support/media.h"
#include "ui/windows/download_cells.h"

namespace quillix {
namespace {

namespace fs = std::filesystem;
using store::StoredJob;

// The three sorts of download a stored row can stand for; jobOf tells them apart only by the
// fields it fills.
enum class Kind { Http, Rtmp, Stream };

// Builds the smallest row of each kind: a stream gets an HLS index path and StreamKind::Hls, an
// RTMP job a tcUrl, and an HTTP job neither, so resumedState can only tell the kind from these
// fields.
StoredJob jobOf(Kind kind, JobState state) {
  StoredJob job;
  job.state = state;
  job.host = "http://media.test";
  job.path = kind == Kind::Stream ? "/live/index.m3u8" : "/clip.flv";
  if (kind == Kind::Stream) job.stream = StreamKind::Hls;
  if (kind == Kind::Rtmp) job.rtmpTcUrl = "rtmp://media.test/vod";
  return job;
}

// Start-up keeps its store for the rest of the process; a test that starts up again closes it.
void closeStore() {
  // The pointer jobStore() hands back is taken into a unique_ptr, so the store is deleted when
  // this function returns, after both calls below have run.
  const std::unique_ptr<store::JobStore> closing(jobStore());
  recordJobStates(nullptr);
  setJobStateRecorder(nullptr);
}

// A row as the program writes it for a job in `slot`: its download under its QX name in `video`
// (the pieces folder of a stream not yet joined), its output named after it in `out`, in the
// second format.
StoredJob ownRow(Kind kind, JobState state, int slot, const std::string& displayName, const std::string& video,
                 const std::string& out) {
  StoredJob job = jobOf(kind, state);
  job.slot = slot;
  job.displayName = displayName;
  // The program's own name for slot `slot`: with video "/v/" and slot 5 this is "/v/QX5", to which
  // ".parts" or an extension is added below.
  const std::string qx = video + "QX" + std::to_string(slot);
  // A stream that resumes to anything but ConvertQueued still has its pieces folder and no
  // extension, e.g. "/v/QX5.parts"; a stream ready to convert has "/v/QX5.ts" and an HTTP or RTMP
  // row "/v/QX5.flv".
  const bool pieces = kind == Kind::Stream && resumedState(job) != JobState::ConvertQueued;
  job.sourceExt = pieces ? "" : kind == Kind::Stream ? "ts" : "flv";
  job.downloadPath = pieces ? qx + ".parts" : qx + "." + job.sourceExt;
  // The template and the extension both come from the same format entry, so a row built here
  // passes the checks that a template and an output name match one of the program's formats.
  job.convertTemplate = FormatTable[1].commandTemplate;
  job.outputPath = out + displayName + "." + std::string(FormatTable[1].extension);
  return job;
}

// Each case is one stored row and the state start-up gives it back in; std::nullopt is where no
// state to resume in is given, as for Done, ConversionFailed, StreamProtected and ImportingItunes.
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
  // Kind and stored state are printed as numbers so a failing case can be found in the table.
  for (const auto& c : cases) {
    EXPECT_EQ(resumedState(jobOf(c.kind, c.stored)), c.resumed)
        << static_cast<int>(c.kind) << " " << static_cast<int>(c.stored);
  }
}

// With one joined track, the track becomes the download (QX3.parts gives QX3.ts, extension "ts")
// and the pieces folder is deleted with its half piece, while the recorded bytes are kept as they
// are.
TEST(TidyForResume, ARecordingIsConvertedWithWhatItJoinedWithoutItsPiecesFolder) {
  const test::TempFolder video;
  VideoFolder = video.withSlash();
  StoredJob job = jobOf(Kind::Stream, JobState::StreamRecording);
  job.downloadPath = video / "QX3.parts";
  fs::create_directories(job.downloadPath);
  test::writeFile(job.downloadPath + "/0-7.seg.part", "half a piece");
  job.joinedTracks = {video / "QX3.ts"};
  test::writeFile(job.joinedTracks[0], "recorded");
  // Passed in as resumedState gives it for this row; tidyForResume may change it after looking at
  // the disk.
  JobState resumed = JobState::StreamRecording;
  tidyForResume(job, resumed);
  EXPECT_EQ(resumed, JobState::ConvertQueued);
  EXPECT_EQ(job.downloadPath, video / "QX3.ts");
  EXPECT_EQ(job.sourceExt, "ts");
  EXPECT_FALSE(job.programWritten) << "one joined track is the stream's own";
  EXPECT_FALSE(fs::exists(video / "QX3.parts"));
  EXPECT_EQ(test::readFile(video / "QX3.ts"), "recorded");
}

// Two real tracks, 2 s of 160x90 H.264 video and 2 s of 440 Hz AAC audio, are made so the merge
// has streams to mux; the result must hold one of each.
TEST(TidyForResume, ARecordingOfVideoAndAudioApartIsMergedAndConverted) {
  const test::TempFolder video;
  VideoFolder = video.withSlash();
  StoredJob job = jobOf(Kind::Stream, JobState::StreamRecording);
  job.downloadPath = video / "QX5.parts";
  fs::create_directories(job.downloadPath);
  job.joinedTracks = {video / "QX5.video.ts", video / "QX5.audio.ts"};
  // Shared ffmpeg prefix: -nostdin keeps it off the test's input, -y lets it overwrite, and "-f
  // lavfi -i" makes the next argument a generated source rather than a file.
  const std::vector<std::string> ffmpeg = {"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i"};
  auto videoTrack = ffmpeg;
  videoTrack.insert(videoTrack.end(), {"testsrc2=size=160x90:rate=25", "-t", "2", "-c:v", "libx264", "-f", "mpegts",
                                       job.joinedTracks[0]});
  auto audioTrack = ffmpeg;
  audioTrack.insert(audioTrack.end(),
                    {"sine=frequency=440", "-t", "2", "-c:a", "aac", "-f", "mpegts", job.joinedTracks[1]});
  // An assertion, so a missing or failing ffmpeg stops the test before tidyForResume runs on
  // tracks that were never written.
  ASSERT_EQ(sys::runProcess(videoTrack), 0);
  ASSERT_EQ(sys::runProcess(audioTrack), 0);
  JobState resumed = JobState::StreamRecording;
  tidyForResume(job, resumed);
  EXPECT_EQ(resumed, JobState::ConvertQueued);
  // The merge gets the slot's name with an .mkv extension, and both separate tracks and the pieces
  // folder are gone afterwards.
  EXPECT_EQ(job.downloadPath, video / "QX5.mkv");
  EXPECT_TRUE(job.programWritten) << "the merge is the program's own file";
  const test::Probe merged = test::probe(job.downloadPath);
  EXPECT_EQ(merged.videoStreams, 1);
  EXPECT_EQ(merged.audioStreams, 1);
  EXPECT_FALSE(fs::exists(video / "QX5.video.ts"));
  EXPECT_FALSE(fs::exists(video / "QX5.parts"));
}

// An empty joined track means nothing was recorded: the track is deleted, the pieces folder kept,
// and the job goes back to StreamRestart to record again.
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

// A stream cut while joining its pieces: the half-written tracks are deleted and the list cleared,
// while the pieces themselves keep their bytes for the restarted join.
TEST(TidyForResume, ADownloadCutWhileJoiningKeepsItsPiecesAndLosesTheHalfJoinedFile) {
  const test::TempFolder video;
  StoredJob job = jobOf(Kind::Stream, JobState::StreamDownloading);
  job.downloadPath = video / "QX1.parts";
  fs::create_directories(job.downloadPath);
  test::writeFile(job.downloadPath + "/0-0.seg", "piece");
  job.joinedTracks = {video / "QX1.video.mp4", video / "QX1.audio.mp4"};
  for (const std::string& track : job.joinedTracks) test::writeFile(track, "half");
  // StreamRestart goes in and must come out unchanged: only the disk and the track list are
  // tidied.
  JobState resumed = JobState::StreamRestart;
  tidyForResume(job, resumed);
  EXPECT_EQ(resumed, JobState::StreamRestart);
  EXPECT_TRUE(job.joinedTracks.empty());
  EXPECT_FALSE(fs::exists(video / "QX1.video.mp4"));
  EXPECT_FALSE(fs::exists(video / "QX1.audio.mp4"));
  EXPECT_EQ(test::readFile(job.downloadPath + "/0-0.seg"), "piece");
}

// The cut output is left where it is and forgotten: the conversion starts again beside it.
TEST(TidyForResume, AnInterruptedConversionKeepsItsCutOutputAndGetsItsDownloadBack) {
  // The half-decoded download is replaced by its ".gz" copy, which is taken back under the
  // download's name, so the decoding starts over from the compressed file.
  const test::TempFolder folder;
  StoredJob job = jobOf(Kind::Http, JobState::DecodingFlv);
  job.downloadPath = folder / "QX0.flv";
  job.partialOutput = folder / "clip (2).avi";
  test::writeFile(job.partialOutput, "cut short");
  test::writeFile(job.downloadPath + ".gz", "compressed download");
  test::writeFile(job.downloadPath, "half decoded");
  JobState resumed = JobState::ConvertQueued;
  tidyForResume(job, resumed);
  EXPECT_EQ(test::readFile(folder / "clip (2).avi"), "cut short");
  // The cut output keeps its bytes on disk but the row no longer names it, so the new conversion
  // does not write into it.
  EXPECT_TRUE(job.partialOutput.empty());
  EXPECT_EQ(test::readFile(job.downloadPath), "compressed download");
  EXPECT_FALSE(fs::exists(job.downloadPath + ".gz"));
}

// The program never makes the ".gz" of a download a symbolic link: one there is not taken back,
// since the conversion would then read whatever file it leads to.
TEST(TidyForResume, ACompressedDownloadThatIsASymbolicLinkIsNotTakenBack) {
  // Same layout as the test above except that the ".gz" is a link: the half-decoded download, the
  // link and the file it leads to all stay as they were.
  const test::TempFolder folder;
  StoredJob job = jobOf(Kind::Http, JobState::DecodingFlv);
  job.downloadPath = folder / "QX0.flv";
  test::writeFile(job.downloadPath, "half decoded");
  test::writeFile(folder / "id_rsa", "private key");
  fs::create_symlink(folder / "id_rsa", job.downloadPath + ".gz");
  JobState resumed = JobState::ConvertQueued;
  tidyForResume(job, resumed);
  EXPECT_EQ(test::readFile(job.downloadPath), "half decoded");
  EXPECT_TRUE(fs::is_symlink(job.downloadPath + ".gz"));
  EXPECT_EQ(test::readFile(folder / "id_rsa"), "private key");
}

// Only names shaped like the program's own count: QX plus digits (with or without " (2)"), a
// ".parts" folder and the ".merging" file. clip.avi, jobs.db, its -wal file and QXnotes.txt are
// not listed.
TEST(LeftoverNames, ListsDownloadsNoJobNamesAndNothingElse) {
  const test::TempFolder video;
  for (const char* file : {"QX0.flv", "QX1.flv", "QX12 (2).mp4", "clip.mp4.merging", "QX4.ts", "clip.avi", "jobs.db",
                           "jobs.db-wal", "QXnotes.txt"}) {
    test::writeFile(video / file, "x");
  }
  fs::create_directories(video / "QX2.parts");
  fs::create_directories(video / "QX3.parts");
  StoredJob http = jobOf(Kind::Http, JobState::Downloading);
  // A relative path to QX0.flv still removes QX0.flv from the list, so a job's download is matched
  // by its file name, not by the folder part of its path.
  http.downloadPath = "./video/QX0.flv";
  StoredJob stream = jobOf(Kind::Stream, JobState::StreamRecording);
  stream.downloadPath = video / "QX3.parts";
  // The stream's pieces folder QX3.parts and its joined track QX4.ts are both its own, so neither
  // is a leftover; QX2.parts, named by no job, is.
  stream.joinedTracks = {video / "QX4.ts"};
  const StoredJob jobs[] = {http, stream};
  // The expected names are in byte order, upper case before lower, so "clip.mp4.merging" comes
  // last.
  EXPECT_EQ(leftoverNames(video.path().string(), jobs),
            (std::vector<std::string>{"QX1.flv", "QX12 (2).mp4", "QX2.parts", "clip.mp4.merging"}));
}

// The whole start-up over a store whose jobs sat in rows 3, 5 and 8: the unfinished ones come back
// in rows 0 and 1 in their order, with their names and progress, the running one known to the
// duplicate rules, and the store follows them into their new rows and records what they do from
// then on.
TEST(RestoreJobs, PutsUnfinishedJobsBackInOrderAndRecordsThemFromThen) {
  const test::TempFolder video;
  clearTables();
  {
    // The store is opened in its own block so it is closed, and its rows written, before
    // restoreJobs opens the same file.
    std::unique_ptr<store::JobStore> kept = store::JobStore::open(video / StoreFileName).store;
    // The failed row keeps its own path and seen key so that the later double click can show its
    // key coming back.
    StoredJob failed = ownRow(Kind::Http, JobState::HttpFailed, 3, "failed one", video.withSlash(), "/out/");
    failed.path = "/failed.flv";
    failed.seenKey = "http://media.test/failed.flv";
    StoredJob running = ownRow(Kind::Http, JobState::Downloading, 5, "running one", video.withSlash(), "/out/");
    running.seenKey = "http://media.test/clip.flv";
    running.validator = "\"etag\"";
    running.expectedBytes = 1000;
    running.doneBytes = 400;
    running.totalBytes = 1000;
    // The done row is built without files, since a Done job is not brought back and nothing on the
    // disk is looked at for it.
    StoredJob done = jobOf(Kind::Http, JobState::Done);
    done.slot = 8;
    done.seenKey = "http://media.test/done.flv";
    for (const StoredJob& job : {failed, running, done}) ASSERT_TRUE(kept->save(job));
  }
  // An empty list means no row was set aside; each entry would be one message for the person.
  const std::vector<std::string> findings = restoreJobs(video.withSlash());
  EXPECT_TRUE(findings.empty());
  // Two jobs started and two rows shown: the failed and the running one, packed into rows 0 and 1
  // in their old slot order, with the done one dropped.
  EXPECT_EQ(static_cast<uint32_t>(StartedJobCount), 2U);
  EXPECT_EQ(static_cast<int32_t>(RowCount), 2);
  EXPECT_EQ(JobTable[0].currentState(), JobState::HttpFailed);
  EXPECT_EQ(JobTable[0].displayName, "failed one");
  // Only the interrupted download resumes from its file on disk, 400 of its 1000 bytes with its
  // validator; the failed one, when restarted, starts from nothing.
  EXPECT_FALSE(JobTable[0].resumeFromDisk);
  EXPECT_EQ(JobTable[1].currentState(), JobState::HttpRestart);
  EXPECT_EQ(JobTable[1].displayName, "running one");
  EXPECT_TRUE(JobTable[1].resumeFromDisk);
  EXPECT_EQ(static_cast<int32_t>(JobTable[1].doneBytes), 400);
  EXPECT_EQ(JobTable[1].validator, "\"etag\"");
  // Only the resumed running job counts for the duplicate rules; the failed and the done job's
  // addresses may be offered again.
  EXPECT_TRUE(isSeenKey("http://media.test/clip.flv"));
  EXPECT_FALSE(isSeenKey("http://media.test/failed.flv")) << "a failed job's video may be offered again";
  EXPECT_FALSE(isSeenKey("http://media.test/done.flv"));

  // The failed job is restarted by a double click, as in the run it failed in, and keeps its
  // video from being offered again while it downloads.
  EXPECT_EQ(activateDownloadRow(JobTable[0]), RowActivation::Restarted);
  EXPECT_EQ(JobTable[0].currentState(), JobState::HttpRestart);
  EXPECT_FALSE(JobTable[0].resumeFromDisk);
  EXPECT_TRUE(isSeenKey("http://media.test/failed.flv"));
  // A change of state in row 1 is written to the store, whose rows now carry the new slots 0 and 1
  // rather than 3 and 5.
  JobTable[1].handOver(JobState::Downloading);
  std::vector<StoredJob> rows = jobStore()->jobs();
  ASSERT_EQ(rows.size(), 2U);
  EXPECT_EQ(rows[0].slot, 0);
  EXPECT_EQ(rows[0].state, JobState::HttpRestart);
  EXPECT_EQ(rows[1].slot, 1);
  EXPECT_EQ(rows[1].state, JobState::Downloading);
  // Handing row 0 over to Free deletes its stored row, leaving only the one for slot 1.
  JobTable[0].handOver(JobState::Free);
  rows = jobStore()->jobs();
  ASSERT_EQ(rows.size(), 1U);
  EXPECT_EQ(rows[0].slot, 1);
  closeStore();
}

// The options dialog as a start shows it: the first format, the video folder, conversion on.
void showStartingChoices() {
  // Resets the option globals each restart test depends on, so each start and each case begin from
  // the same choices.
  SelectFormat(0);
  OutputFolder = VideoFolder;
  NoConversion = false;
  DeleteSourceFlv = true;
  ImportToItunes = false;
}

// Puts one video on offer, as capture or the browser would.
void offerVideo(const std::string& path, StreamKind stream) {
  // Fills the scratch detection and commits it under its full address, then takes it onto the
  // offer; an ASSERT failure here ends only this helper, not the calling test.
  Detection& row = *scratchDetection();
  row.host = "https://media.test";
  row.path = path;
  row.rtmpTcUrl.clear();
  row.stream = stream;
  commitDetection(row.host + path);
  ASSERT_TRUE(TakeNextDetection());
}

// Each choice of the offer comes back with a job cut in the middle of its download (the process
// killed, nothing written at a quit) although the next start's dialog shows its own, and the
// resumed job does what was chosen: a download kept without conversion is moved untouched into
// the chosen folder. A choice made while the job downloads counts as one made before accepting it.
TEST(RestoreJobs, AJobCutMidDownloadComesBackWithTheChoicesItWasGiven) {
  // A program folder with a video/ folder inside it and a separate chosen/ folder that some cases
  // pick as the output folder.
  const test::TempFolder root;
  ProgramFolder = root.withSlash();
  VideoFolder = ProgramFolder + "video/";
  const std::string chosen = root / "chosen/";
  fs::create_directories(chosen);
  // typedName, stream, quality, a choice made while downloading and subtitles default to what an
  // untouched dialog gives, so each case sets only what it changes.
  const struct {
    const char* choice;
    std::function<void(const std::string& chosen)> choose;
    const char* typedName = "(Use default name)";
    StreamKind stream = StreamKind::None;
    VariantQuality quality = {};
    std::function<void(const std::string& chosen)> chooseWhileDownloading = nullptr;
    std::optional<SubtitleChoice> subtitles = std::nullopt;
  } cases[] = {
      {"no conversion", [](const std::string&) { NoConversion = true; }},
      {"another format", [](const std::string&) { SelectFormat(3); }},
      {"another folder", [](const std::string& folder) { OutputFolder = folder; }},
      {"no conversion into another folder",
       [](const std::string& folder) {
         NoConversion = true;
         OutputFolder = folder;
       }},
      {"a name", [](const std::string&) {}, "My own clip"},
      {"a stream's quality",
       [](const std::string&) {},
       "(Use default name)",
       StreamKind::Hls,
       {VariantQuality::Pick::Height, 360}},
      {"no conversion chosen while it downloads",
       [](const std::string&) {},
       "(Use default name)",
       StreamKind::None,
       {},
       [](const std::string&) { NoConversion = true; }},
      {"a stream's subtitles",
       [](const std::string&) {},
       "(Use default name)",
       StreamKind::Hls,
       {},
       nullptr,
       SubtitleChoice{false, {"fr", "pt-br"}}},
  };
  // Gives each case its own address, e.g. "/clip3.mp4" or "/live6/index.m3u8" for a stream.
  int videoNumber = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.choice);
    const std::string number = std::to_string(++videoNumber);
    // An empty video folder and tables, then a restore with nothing to bring back, starts each
    // case as a fresh run would.
    fs::remove_all(VideoFolder);
    fs::create_directories(VideoFolder);
    clearTables();
    OfferOpen = false;
    showStartingChoices();
    ASSERT_TRUE(restoreJobs(VideoFolder).empty());
    // The choice is made before accepting the offer, as a person would make it in the dialog.
    c.choose(chosen);
    offerVideo(c.stream == StreamKind::None ? "/clip" + number + ".mp4" : "/live" + number + "/index.m3u8", c.stream);
    // AcceptOffer returns 0 on success and the accepted job lands in row 0 of the emptied table.
    ASSERT_EQ(AcceptOffer(c.typedName, c.quality, c.subtitles), 0);
    DownloadJob& accepted = JobTable[0];
    if (c.subtitles) {
      EXPECT_EQ(accepted.subtitles, *c.subtitles);
    }
    // Values are read from the accepted job before the store is closed, to be compared with what
    // the next start brings back.
    const SubtitleChoice subtitles = accepted.subtitles;
    const std::string download = accepted.downloadPath;
    // An HTTP job gets half a file on disk and Downloading; a stream is only moved to
    // StreamDownloading, with no pieces written.
    if (c.stream == StreamKind::None) {
      test::writeFile(download, "the first half");
      accepted.handOver(JobState::Downloading);
    } else {
      accepted.handOver(JobState::StreamDownloading);
    }
    // Made after the handover, so the job is already downloading when the choice changes.
    if (c.chooseWhileDownloading) c.chooseWhileDownloading(chosen);
    // The last progress record, then the store is closed without keepJobsAtQuit, as when the
    // process is killed and no quit step runs.
    recordProgress();
    const std::string displayName = accepted.displayName;
    const std::string outputPath = accepted.outputPath;
    const std::string convertTemplate = accepted.convertTemplate;
    // The conversion choices in force for the job, to be checked against those restored with it
    // below.
    const ConversionChoices choices = currentConversionChoices();
    closeStore();

    clearTables();
    // The dialog again shows its starting choices, so the resumed job can only match the earlier
    // ones if it brought them back itself.
    showStartingChoices();
    ASSERT_TRUE(restoreJobs(VideoFolder).empty());
    const DownloadJob& resumed = JobTable[0];
    EXPECT_EQ(resumed.currentState(), c.stream == StreamKind::None ? JobState::HttpRestart : JobState::StreamRestart);
    EXPECT_EQ(resumed.displayName, displayName);
    EXPECT_EQ(resumed.outputPath, outputPath);
    EXPECT_EQ(resumed.convertTemplate, convertTemplate);
    EXPECT_EQ(resumed.quality.pick, c.quality.pick);
    EXPECT_EQ(resumed.quality.height, c.quality.height);
    EXPECT_EQ(resumed.subtitles, subtitles);
    // The resumed job's own choices must equal those captured before the cut, whatever the globals
    // now say.
    EXPECT_EQ(conversionChoicesOf(resumed), choices);

    // A job kept without conversion finishes: ConversionWorker moves the download into the chosen
    // folder under its QX name with its bytes unchanged, and no file is made at outputPath.
    if (choices.noConversion) {
      test::writeFile(download, "the whole clip");
      JobTable[0].handOver(JobState::ConvertQueued);
      EXPECT_EQ(ConversionWorker(0), ConversionDone);
      EXPECT_EQ(resumed.currentState(), JobState::Done);
      EXPECT_EQ(test::readFile(choices.outputFolder + "QX0.mp4"), "the whole clip");
      EXPECT_FALSE(fs::exists(outputPath));
      // The moved file is removed because later cases reuse the same chosen folder and slot 0.
      fs::remove(choices.outputFolder + "QX0.mp4");
    }
    closeStore();
  }
}

// A download in ranges killed in the middle comes back with the ranges its last second of
// progress recorded, for its thread to go on from; a new job in a reused slot starts without the
// ranges of the slot's earlier one.
TEST(RestoreJobs, ADownloadInRangesComesBackWithTheRangesLastRecorded) {
  const test::TempFolder root;
  ProgramFolder = root.withSlash();
  VideoFolder = ProgramFolder + "video/";
  fs::create_directories(VideoFolder);
  clearTables();
  showStartingChoices();
  ASSERT_TRUE(restoreJobs(VideoFolder).empty());
  // Ranges are put on row 0 before any job is accepted in it, so the next check shows a new job
  // does not inherit them.
  JobTable[0].publishWholeRanges("0-9");
  offerVideo("/ranged.mp4", StreamKind::None);
  ASSERT_EQ(AcceptOffer("(Use default name)", {}), 0);
  DownloadJob& accepted = JobTable[0];
  EXPECT_EQ(accepted.wholeRanges(), std::nullopt);
  // A 4 MiB download of zero bytes for the ranges below to lie within.
  test::writeFile(accepted.downloadPath, std::string(4 * 1024 * 1024, '\0'));
  accepted.handOver(JobState::Downloading);
  // No ranges have been published for this job yet, so its row holds none, which is not the same
  // as an empty string.
  EXPECT_EQ(jobStore()->jobs().at(0).wholeRanges, std::nullopt);
  // An empty string is recorded as an empty string, kept apart from no ranges at all.
  accepted.publishWholeRanges("");
  recordProgress();
  EXPECT_EQ(jobStore()->jobs().at(0).wholeRanges, "");
  // Inclusive byte ranges: the first MiB (0 to 1048575) and the third (2097152 to 3145727), with
  // the second missing.
  const std::string ranges = "0-1048575,2097152-3145727";
  accepted.publishWholeRanges(ranges);
  recordProgress();
  closeStore();

  clearTables();
  ASSERT_TRUE(restoreJobs(VideoFolder).empty());
  DownloadJob& resumed = JobTable[0];
  EXPECT_EQ(resumed.currentState(), JobState::HttpRestart);
  EXPECT_TRUE(resumed.resumeFromDisk);
  EXPECT_EQ(resumed.wholeRanges(), ranges);
  resumed.handOver(JobState::Downloading);
  // handOver rewrites the row for the new state and must carry the recorded ranges along with it.
  EXPECT_EQ(jobStore()->jobs().at(0).wholeRanges, ranges) << "a change of state keeps them in the row";
  closeStore();
}

// A stream joined with its subtitles comes back to be converted with them, its page's tracks
// and the choice it was given; a stream cut before its join joins its subtitles again.
TEST(RestoreJobs, AJobComesBackWithItsOwnSubtitleFilesAndARestartedStreamJoinsThemAgain) {
  const test::TempFolder video;
  clearTables();
  // Slot 4 is joined and waiting to convert with two subtitle files of its own, one under a " (2)"
  // name; slot 7 was cut while downloading and had written one subtitle file.
  StoredJob joined = ownRow(Kind::Stream, JobState::ConvertQueued, 4, "joined", video.withSlash(), "/out/");
  joined.subtitles = {false, {"en", "fr"}};
  joined.subtitleFiles = {{video / "QX4.0.vtt", "en", "English", false, true},
                          {video / "QX4 (2).1.vtt", "fr", "Fran\xC3\xA7" "ais \"SDH\"", true, false}};
  joined.programWritten = true;
  joined.pageTextTracks = {{"https://media.test/page/en.vtt?t=1", "en", "English", true}};
  StoredJob cut = ownRow(Kind::Stream, JobState::StreamDownloading, 7, "cut", video.withSlash(), "/out/");
  cut.subtitles = {true, {}};
  cut.subtitleFiles = {{video / "QX7.0.vtt", "de", "", false, false}};
  fs::create_directories(cut.downloadPath);
  for (const StoredJob& job : {joined, cut}) {
    // A pieces folder gets one piece inside it; a finished download is written as a file.
    test::writeFile(job.downloadPath + (job.downloadPath.ends_with(".parts") ? "/0-0.seg" : ""), "media");
    for (const SubtitleFile& file : job.subtitleFiles) test::writeFile(file.path, "WEBVTT\n");
  }
  {
    std::unique_ptr<store::JobStore> kept = store::JobStore::open(video / StoreFileName).store;
    for (const StoredJob& job : {joined, cut}) ASSERT_TRUE(kept->save(job));
  }
  // Neither row is set aside, so both subtitle layouts pass the checks on restore.
  EXPECT_EQ(restoreJobs(video.withSlash()), std::vector<std::string>());
  const DownloadJob& converting = JobTable[0];
  EXPECT_EQ(converting.currentState(), JobState::ConvertQueued);
  EXPECT_EQ(converting.subtitles, joined.subtitles);
  EXPECT_EQ(converting.subtitleFiles, joined.subtitleFiles);
  EXPECT_TRUE(converting.programWritten);
  EXPECT_EQ(converting.pageTextTracks, joined.pageTextTracks);
  const DownloadJob& restarted = JobTable[1];
  EXPECT_EQ(restarted.currentState(), JobState::StreamRestart);
  EXPECT_EQ(restarted.subtitles, cut.subtitles);
  // The cut stream's subtitle file is deleted and its list emptied, so the restarted join writes
  // its subtitles again; the joined stream's files stay.
  EXPECT_TRUE(restarted.subtitleFiles.empty());
  EXPECT_FALSE(fs::exists(video / "QX7.0.vtt"));
  EXPECT_TRUE(fs::exists(video / "QX4 (2).1.vtt"));
  const std::vector<StoredJob> rows = jobStore()->jobs();
  ASSERT_EQ(rows.size(), 2U);
  EXPECT_EQ(rows[0].subtitleFiles, joined.subtitleFiles);
  EXPECT_TRUE(rows[1].subtitleFiles.empty());
  // With both rows as the store now holds them, no file in the folder is a leftover: subtitle
  // files count as their job's own.
  EXPECT_TRUE(leftoverNames(video.withSlash(), rows).empty()) << "the subtitle files are the job's own";
  closeStore();
}

// A program folder whose store an attacker wrote, and beside it the files the crafted rows aim at.
class CraftedStore {
 public:
  // Makes video/, out/ and victim/tree/sub under a temp root, points the video folder at video/,
  // and fills victim/ with files whose text is known, so any change shows in their checksums.
  CraftedStore() {
    for (const std::string& folder : {video, out, victim + "tree/sub"}) fs::create_directories(folder);
    VideoFolder = video;
    for (const char* file : {"keep.txt", ".bashrc", "id_rsa", "plain", "plain.gz", "tree/sub/file", "crafted.wav"}) {
      test::writeFile(victim + file, std::string("the victim's ") + file);
    }
  }

  // A row as the program itself would write it for these folders, which each case then alters.
  StoredJob row(Kind kind, JobState state, int slot, const std::string& name) const {
    return ownRow(kind, state, slot, name, video, out);
  }

  // root must stay declared before the three strings, since they are built from it in declaration
  // order.
  const test::TempFolder root;
  const std::string video = root / "video/";
  const std::string out = root / "out/";
  const std::string victim = root / "victim/";
};

// The attack as it was tried: each row names files of the victim folder (or leads there by a
// symbolic link in video/, or shares another row's download) and the next start would have
// deleted, overwritten or moved them, or run the encoder with options of its own. The row is set
// aside with one message naming it, the victim's files keep every byte, and the program's own row
// beside it comes back in the list. A conversion cut short in a victim folder's file of its name
// comes back too, but the file is left as it is and the person is told so.
TEST(RestoreJobs, ARowNamingFilesThatAreNotTheProgramsOwnIsSetAsideAndTheOthersGoOn) {
  // reason is a part the one message must contain; resumed marks the case where the row comes back
  // and the message tells of a file left in place instead of setting the row aside.
  const struct {
    const char* attack;
    Kind kind;
    JobState state;
    std::function<void(StoredJob&, const CraftedStore&)> craft;
    const char* reason;
    bool resumed = false;
  } cases[] = {
      {"a recording whose pieces folder is a folder outside video/", Kind::Stream, JobState::StreamRecording,
       [](StoredJob& job, const CraftedStore& at) {
         job.downloadPath = at.victim + "tree";
         // The joined track itself lies in video/, so only the pieces folder is out of place.
         job.joinedTracks = {at.video + "QX5.ts"};
         test::writeFile(job.joinedTracks[0], "recorded");
       },
       "its download is not one the program names in"},
      {"a join cut short whose tracks are outside video/", Kind::Stream, JobState::StreamDownloading,
       [](StoredJob& job, const CraftedStore& at) {
         fs::create_directories(job.downloadPath);
         // The pieces folder is the row's own; only the tracks that a tidy would delete lie
         // outside video/.
         job.joinedTracks = {at.victim + "keep.txt", at.victim + "id_rsa"};
       },
       "a file it joins its stream into is not one the program names for it"},
      {"a join whose track is another job's name", Kind::Stream, JobState::StreamDownloading,
       [](StoredJob& job, const CraftedStore& at) { job.joinedTracks = {at.video + "QX2.flv"}; },
       "a file it joins its stream into is not one the program names for it"},
      {"a conversion whose cut output is outside the output folder", Kind::Http, JobState::Converting,
       [](StoredJob& job, const CraftedStore& at) { job.partialOutput = at.victim + "keep.txt"; },
       "the output it was writing is not its output"},
      {"an HTTP restart whose download is a dotfile, under a disguised name", Kind::Http, JobState::Downloading,
       [](StoredJob& job, const CraftedStore& at) {
         job.downloadPath = at.victim + ".bashrc";
         // The extension matches the path so that only the folder and the name are wrong.
         job.sourceExt = "bashrc";
         // The name ends in the right-to-left override character; the message must still read slot
         // 5 ("crafted"), so the character must not appear in it.
         job.displayName = "crafted\u202E";
       },
       "its download is not one the program names in"},
      {"a queued conversion whose download is a private key", Kind::Http, JobState::ConvertQueued,
       [](StoredJob& job, const CraftedStore& at) {
         job.downloadPath = at.victim + "id_rsa";
         job.sourceExt = "";
       },
       "its download is not one the program names in"},
      {"a decoding whose download is plain beside plain.gz", Kind::Http, JobState::DecodingFlv,
       [](StoredJob& job, const CraftedStore& at) {
         job.downloadPath = at.victim + "plain";
         // A tidy would take plain.gz back over plain, as in the interrupted decoding test above.
         job.sourceExt = "";
       },
       "its download is not one the program names in"},
      {"a download path climbing out of video/", Kind::Http, JobState::Downloading,
       [](StoredJob& job, const CraftedStore& at) { job.downloadPath = at.video + "QX5/../../victim/keep.flv"; },
       "its download is not one the program names in"},
      {"a pieces folder in video/ that is a symbolic link to a victim folder", Kind::Stream, JobState::StreamRecording,
       [](StoredJob& job, const CraftedStore& at) {
         // The link sits at the row's own pieces path in video/, so only following it would lead
         // outside.
         fs::create_directory_symlink(at.victim + "tree", job.downloadPath);
         job.joinedTracks = {at.video + "QX5.ts"};
         test::writeFile(job.joinedTracks[0], "recorded");
       },
       "is a symbolic link"},
      {"an HTTP download in video/ that is a symbolic link to a dotfile", Kind::Http, JobState::Downloading,
       [](StoredJob& job, const CraftedStore& at) { fs::create_symlink(at.victim + ".bashrc", job.downloadPath); },
       "is a symbolic link"},
      {"an HTTP download in video/ that is a named pipe no one reads", Kind::Http, JobState::Downloading,
       [](StoredJob& job, const CraftedStore&) { ASSERT_EQ(mkfifo(job.downloadPath.c_str(), 0600), 0); },
       "is not a regular file"},
      {"a queued conversion whose settings name other files", Kind::Http, JobState::ConvertQueued,
       [](StoredJob& job, const CraftedStore& at) {
         // The template carries its own -i and -f options, so it matches none of the program's
         // formats.
         job.convertTemplate = " -i " + at.victim + "id_rsa -f data -y $$OUT$$";
       },
       "its conversion settings are not those of one of the program's formats"},
      {"a queued conversion whose output is named as another file", Kind::Http, JobState::ConvertQueued,
       [](StoredJob& job, const CraftedStore& at) { job.outputPath = at.victim + ".bashrc"; },
       "its output is not named after it"},
      {"a source extension that is a path", Kind::Http, JobState::ConvertQueued,
       [](StoredJob& job, const CraftedStore&) { job.sourceExt = "flv/../../victim/x"; },
       "its download is not one the program names in"},
      {"a pieces folder with an extension", Kind::Stream, JobState::StreamDownloading,
       [](StoredJob& job, const CraftedStore&) { job.sourceExt = "/../../victim/x"; },
       "its download is not one the program names in"},
      {"a conversion cut short in a file of its name in a victim folder", Kind::Http, JobState::Converting,
       [](StoredJob& job, const CraftedStore& at) {
         // A real format's template, so only where the cut output lies is out of place; the output
         // and the cut output are the same file.
         job.convertTemplate = FormatTable[23].commandTemplate;
         job.outputPath = job.partialOutput = at.victim + "crafted.wav";
       },
       "crafted.wav, was left in place and may be incomplete", true},
      {"an output folder whose quotes add encoder options", Kind::Http, JobState::Converting,
       [](StoredJob& job, const CraftedStore& at) {
         job.convertTemplate = FormatTable[23].commandTemplate;
         // The double quotes in the path would close the quoted argument and add -f options of
         // their own to the encoder's command.
         job.outputPath = at.out + "a.wav\" -f wav \"" + at.victim + "keep.txt\" -f null \"/crafted.wav";
       },
       "its output's path holds a double quote or a control character"},
      {"an output folder with a line break", Kind::Http, JobState::ConvertQueued,
       [](StoredJob& job, const CraftedStore& at) { job.outputPath = at.out + "a\nb/crafted.avi"; },
       "its output's path holds a double quote or a control character"},
      {"a download path with a quote", Kind::Http, JobState::ConvertQueued,
       [](StoredJob& job, const CraftedStore& at) { job.downloadPath = at.video + "QX5\" -i \"x.flv"; },
       "its download's path holds a double quote or a control character"},
      {"a download another row already names", Kind::Http, JobState::Downloading,
       [](StoredJob& job, const CraftedStore& at) { job.downloadPath = at.video + "QX2.flv"; },
       "another download kept before it already names"},
      {"a download kept in a folder climbing out of the chosen one", Kind::Http, JobState::ConvertQueued,
       [](StoredJob& job, const CraftedStore& at) {
         // A download kept without conversion in a folder whose "../" climbs from out/ into
         // victim/.
         job.choices = ConversionChoices{true, false, false, at.out + "../victim/", "avi"};
       },
       "the folder it keeps its download in is not one a person could choose"},
      {"a download kept in a relative folder", Kind::Http, JobState::Downloading,
       [](StoredJob& job, const CraftedStore&) {
         job.choices = ConversionChoices{true, false, false, "victim/", "avi"};
       },
       "the folder it keeps its download in is not one a person could choose"},
      {"a download kept in a folder holding a control character", Kind::Http, JobState::ConvertQueued,
       [](StoredJob& job, const CraftedStore& at) {
         job.choices = ConversionChoices{true, false, false, at.out + "a\nb/", "avi"};
       },
       "the folder it keeps its download in is not one a person could choose"},
      {"a download kept under a name its folder runs into", Kind::Http, JobState::ConvertQueued,
       [](StoredJob& job, const CraftedStore& at) {
         // No trailing slash, so the download's name would run into the folder, giving something
         // like out/victimQX5.flv.
         job.choices = ConversionChoices{true, false, false, at.out + "victim", "avi"};
       },
       "the folder it keeps its download in is not one a person could choose"},
      {"a muted conversion named with an extension that is a path", Kind::Http, JobState::ConvertQueued,
       [](StoredJob& job, const CraftedStore& at) {
         // The extension names a path rather than one of the program's formats.
         job.choices = ConversionChoices{false, false, false, at.out, "avi/../../victim/x"};
       },
       "its format's extension is not one of the program's formats"},
      {"subtitles joined into a file outside video/", Kind::Stream, JobState::ConvertQueued,
       [](StoredJob& job, const CraftedStore& at) {
         job.subtitleFiles = {{at.victim + "keep.txt", "en", "", false}};
       },
       "a subtitle file it joined is not one the program names for it"},
      {"subtitles joined into a path climbing out of video/", Kind::Stream, JobState::StreamDownloading,
       [](StoredJob& job, const CraftedStore& at) {
         // The file name has the right prefix but "../" climbs out of video/.
         job.subtitleFiles = {{at.video + "QX5.0.vtt/../../victim/keep.vtt", "en", "", false}};
       },
       "a subtitle file it joined is not one the program names for it"},
      {"subtitles joined into another job's file", Kind::Stream, JobState::ConvertQueued,
       [](StoredJob& job, const CraftedStore& at) {
         // QX2 is the good row's slot, so this file belongs to another job.
         job.subtitleFiles = {{at.video + "QX2.0.vtt", "en", "", false}};
       },
       "a subtitle file it joined is not one the program names for it"},
      {"subtitles joined into its own download", Kind::Stream, JobState::ConvertQueued,
       [](StoredJob& job, const CraftedStore&) {
         // The subtitle file is the row's own download, which would be overwritten.
         job.subtitleFiles = {{job.downloadPath, "en", "", false}};
       },
       "a subtitle file it joined is not one the program names for it"},
      {"subtitles joined into a symbolic link to a dotfile", Kind::Stream, JobState::ConvertQueued,
       [](StoredJob& job, const CraftedStore& at) {
         job.subtitleFiles = {{at.video + "QX5.0.vtt", "en", "", false}};
         // The name is one the program would give, but it is a link to a file in victim/.
         fs::create_symlink(at.victim + ".bashrc", job.subtitleFiles[0].path);
       },
       "a subtitle file it joined is a symbolic link"},
      {"subtitles joined into a folder", Kind::Stream, JobState::ConvertQueued,
       [](StoredJob& job, const CraftedStore& at) {
         job.subtitleFiles = {{at.video + "QX5.0.vtt", "en", "", false}};
         // The path is a folder, with a subfolder inside it, not a file.
         fs::create_directories(job.subtitleFiles[0].path + "/sub");
       },
       "a subtitle file it joined is not a regular file"},
      {"one subtitle file named twice", Kind::Stream, JobState::ConvertQueued,
       [](StoredJob& job, const CraftedStore& at) {
         // The same path under two languages.
         job.subtitleFiles = {{at.video + "QX5.0.vtt", "en", "", false}, {at.video + "QX5.0.vtt", "fr", "", false}};
       },
       "it names one file twice"},
      {"a subtitle name that breaks the line", Kind::Stream, JobState::ConvertQueued,
       [](StoredJob& job, const CraftedStore& at) {
         // The line break in the name is the one bad part of an otherwise valid subtitle entry.
         job.subtitleFiles = {{at.video + "QX5.0.vtt", "en", "English\nDone.", false}};
       },
       "a subtitle file's language or name"},
      {"a page text track that reads a local file", Kind::Http, JobState::Downloading,
       [](StoredJob& job, const CraftedStore& at) {
         job.pageTextTracks = {{"file://" + at.victim + "id_rsa", "en", "", false}};
       },
       "a subtitle file its page named is not an http or https address"},
      {"a join naming one track twice", Kind::Stream, JobState::StreamRecording,
       [](StoredJob& job, const CraftedStore& at) {
         // The same track twice, with recorded bytes so the row is otherwise one a tidy would
         // merge.
         job.joinedTracks = {at.video + "QX5.ts", at.video + "QX5.ts"};
         test::writeFile(job.joinedTracks[0], "recorded");
       },
       "it names one file twice"},
  };
  // Each case gets fresh tables and a fresh CraftedStore, so links and files planted by one case
  // do not reach the next.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.attack);
    clearTables();
    const CraftedStore at;
    const std::map<std::string, std::string> before = test::folderChecksums(at.victim);
    // The good row in slot 2 writes QX2.flv, which the cases that name another row's file point
    // at.
    StoredJob good = at.row(Kind::Http, JobState::Downloading, 2, "good one");
    test::writeFile(good.downloadPath, "half");
    StoredJob crafted = at.row(c.kind, c.state, 5, "crafted");
    c.craft(crafted, at);
    {
      // The store is closed at the end of this block so its rows are on disk before restoreJobs
      // reads them.
      std::unique_ptr<store::JobStore> kept = store::JobStore::open(at.video + StoreFileName).store;
      for (const StoredJob& job : {good, crafted}) ASSERT_TRUE(kept->save(job));
    }

    const std::vector<std::string> findings = restoreJobs(at.video);
    // Exactly one message: the crafted row's, and none for the good row beside it.
    EXPECT_EQ(findings.size(), 1U) << ::testing::PrintToString(findings);
    const std::string message = findings.empty() ? std::string() : findings[0];
    const std::string setAside = "slot 5 (\"crafted\") was set aside because";
    // The set-aside phrase appears only when the row is not resumed, but the reason must appear
    // either way.
    EXPECT_EQ(message.find(setAside) != std::string::npos, !c.resumed) << message;
    EXPECT_NE(message.find(c.reason), std::string::npos) << message;
    EXPECT_EQ(test::folderChecksums(at.victim), before);
    // The good row always comes back in row 0 as an HTTP restart with its half file intact; a
    // resumed crafted row adds a second row.
    const size_t rowsLeft = c.resumed ? 2 : 1;
    EXPECT_EQ(static_cast<size_t>(RowCount), rowsLeft);
    EXPECT_EQ(JobTable[0].displayName, "good one");
    EXPECT_EQ(JobTable[0].currentState(), JobState::HttpRestart);
    EXPECT_EQ(test::readFile(good.downloadPath), "half");
    const std::vector<StoredJob> rows = jobStore()->jobs();
    EXPECT_EQ(rows.size(), rowsLeft);
    EXPECT_EQ(rows.front().displayName, "good one");
    if (c.resumed) {
      closeStore();
      // Starting again over the same store must give the message again, since the resumed row
      // still names the file left in place.
      EXPECT_TRUE(restoreJobs(at.video).empty()) << "what the person was told is told again at the next start";
    }
    closeStore();
  }
}

// A recording row put into the store while the program runs: the quit deletes its own pieces
// folders and no folder outside video/.
TEST(KeepJobsAtQuit, DeletesOnlyPiecesFoldersOfTheProgramsOwnNaming) {
  // An empty restore opens the store, and the rows are then saved into it directly, as if added
  // while the program ran.
  clearTables();
  const CraftedStore at;
  const std::map<std::string, std::string> before = test::folderChecksums(at.victim);
  restoreJobs(at.video);
  StoredJob own = at.row(Kind::Stream, JobState::StreamRecording, 1, "own recording");
  // A subfolder inside the pieces folder shows that the whole folder is deleted, not only its
  // files.
  fs::create_directories(own.downloadPath + "/sub");
  StoredJob outside = at.row(Kind::Stream, JobState::StreamRecording, 2, "crafted");
  outside.downloadPath = at.victim + "tree";
  StoredJob linked = at.row(Kind::Stream, JobState::StreamRecording, 3, "crafted");
  fs::create_directory_symlink(at.victim + "tree", linked.downloadPath);
  for (const StoredJob& job : {own, outside, linked}) ASSERT_TRUE(jobStore()->save(job));
  keepJobsAtQuit();
  EXPECT_FALSE(fs::exists(own.downloadPath));
  // Neither the victim folder nor the link that leads to it is touched: only the row with the
  // program's own pieces path loses its folder.
  EXPECT_EQ(test::folderChecksums(at.victim), before);
  EXPECT_TRUE(fs::is_symlink(linked.downloadPath));
  closeStore();
}

}  // namespace
}  // namespace quillix
