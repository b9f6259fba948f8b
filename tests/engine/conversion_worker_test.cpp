// The conversion worker end to end with the real codec.dll, sinken.dll and ffmpeg.
#include "engine/conversion_worker.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "engine/folders.h"
#include "engine/itunes_import.h"
#include "engine/job_dispatcher.h"
#include "engine/job_table.h"
#include "engine/output_formats.h"
#include "engine/selection.h"
#include "platform/sys/time_service.h"
#include "tests/engine/conversion_folder.h"
#include "tests/support/files.h"
#include "tests/support/flv_builder.h"
#include "tests/support/gzip.h"
#include "tests/support/media.h"
#include "tests/support/small_disk.h"

namespace quillix {
namespace {

using test::FlvBuilder;
using test::gzipped;
using test::Media;
using test::mediaFile;
using test::probe;
using test::readFile;
using test::writeFile;
using ::testing::ElementsAre;

namespace fs = std::filesystem;

constexpr int WmvFormat = 0;
constexpr int Mp4Format = 22;
constexpr int WavFormat = 23;
constexpr int IpodFormat = 5;
constexpr uint8_t Vp6 = 4;
constexpr uint8_t H263 = 2;

// A VP6 key frame of 2 x 2 macroblocks whose coefficients are all zero: a flat 32 x 32 picture
// that ffmpeg decodes. The first byte is the FLV's VP6 size adjustment.
const std::string Vp6KeyFrame = std::string("\x00\x3C\x06\x02\x02\x02\x02", 7) + std::string(50, '\0');

// A VP6 FLV around real MP3 sound: the first second of sound comes before the first video tag
// (the FLV plays it, the extraction leaves it out), the other two seconds come between video
// tags with codec 4.
std::string vp6FlvAroundRealSound() {
  const std::string sound = readFile(mediaFile(Media::Tone3s));
  const size_t firstSecond = sound.size() / 3;
  constexpr size_t Chunk = 400;
  FlvBuilder flv;
  for (size_t at = 0; at < firstSecond; at += Chunk) flv.audio(sound.substr(at, std::min(Chunk, firstSecond - at)));
  for (size_t at = firstSecond; at < sound.size(); at += Chunk) {
    flv.video(Vp6, Vp6KeyFrame);
    flv.audio(sound.substr(at, std::min(Chunk, sound.size() - at)));
  }
  return flv.bytes();
}

// The real codec.dll and sinken.dll are beside the test program, as they are beside the installed
// one; the worker's states are gathered as the front end would see them.
class ConversionWorkerTest : public test::ConversionFolderTest {
 protected:
  void SetUp() override {
    test::ConversionFolderTest::SetUp();
    selectFormat(Mp4Format);
    setConversionStateObserver([this](int slot, JobState state) {
      std::lock_guard lock(statesLock_);
      states_.push_back(state);
      slots_.push_back(slot);
    });
  }
  void TearDown() override {
    setConversionStateObserver(nullptr);
    test::ConversionFolderTest::TearDown();
  }

  // Puts a stand-in for ffmpeg on PATH, which codec.dll starts in place of the real one.
  void standInEncoder(const std::string& script) {
    writeFile(tools_ / "ffmpeg", "#!/bin/sh\n" + script);
    chmod((tools_ / "ffmpeg").c_str(), 0755);
  }

  // Puts a finished download into a slot as the download thread leaves it.
  DownloadJob& queue(const std::string& sourceExt, const std::string& content, const std::string& name = "clip",
                     int slot = Slot) {
    DownloadJob& job = JobTable[slot];
    job.sourceExt = sourceExt;
    job.downloadPath = VideoFolder + "QX" + std::to_string(slot) + "." + sourceExt;
    job.outputPath = OutputFolder.get() + name + "." + SelectedExtension.get();
    job.convertTemplate = SelectedTemplate.get();
    writeFile(job.downloadPath, content);
    job.handOver(JobState::ConvertQueued);
    return job;
  }

  // The states reported for slot `Slot`.
  std::vector<JobState> states() {
    std::lock_guard lock(statesLock_);
    std::vector<JobState> ofSlot;
    for (size_t i = 0; i < states_.size(); ++i) {
      if (slots_[i] == Slot) ofSlot.push_back(states_[i]);
    }
    return ofSlot;
  }

  std::vector<int> reportingSlots() {
    std::lock_guard lock(statesLock_);
    return slots_;
  }

  std::string out(const std::string& name) const { return program_ / ("out/" + name); }
  std::string video(const std::string& name) const { return program_ / ("video/" + name); }

  std::vector<std::string> filesIn(const std::string& folder) const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(program_ / folder)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

  static constexpr int Slot = 7;
  std::mutex statesLock_;
  std::vector<JobState> states_;
  std::vector<int> slots_;
};

TEST_F(ConversionWorkerTest, GzipCompressedFlvIsDecodedThenConverted) {
  DownloadJob& job = queue("flv", gzipped(readFile(mediaFile(Media::H263Flv))));
  EXPECT_EQ(ConversionWorker(Slot), ConversionDone);
  EXPECT_THAT(states(), ElementsAre(JobState::Converting, JobState::DecodingFlv, JobState::Converting, JobState::Done));
  EXPECT_EQ(job.currentState(), JobState::Done);
  const test::Probe converted = probe(out("clip.mp4"));
  EXPECT_EQ(converted.videoStreams, 1);
  EXPECT_EQ(converted.audioStreams, 1);
  EXPECT_EQ(readFile(out("QX7.flv")), readFile(mediaFile(Media::H263Flv)));
  EXPECT_TRUE(filesIn("video").empty());
  EXPECT_FALSE(ConversionBusy);
}

TEST_F(ConversionWorkerTest, CompressedSwfIsDoneAtOnceAndStays) {
  DeleteSourceFlv = true;
  const std::string swf = "CWS\x09" + std::string(100, 'z');
  queue("flv", swf);
  EXPECT_EQ(ConversionWorker(Slot), ConversionDone);
  EXPECT_THAT(states(), ElementsAre(JobState::Converting, JobState::Done));
  EXPECT_EQ(readFile(video("QX7.flv")), swf);
  EXPECT_TRUE(filesIn("out").empty());
}

TEST_F(ConversionWorkerTest, Vp6SoundIsExtractedAndAssembled) {
  queue("flv", vp6FlvAroundRealSound());
  EXPECT_EQ(ConversionWorker(Slot), ConversionDone);
  EXPECT_THAT(states(), ElementsAre(JobState::Converting, JobState::Assembling, JobState::Done));
  // Two seconds of sound show that it came from the extracted sound, not from the FLV's three.
  const test::Probe assembled = probe(out("clip.mp4"));
  EXPECT_EQ(assembled.videoStreams, 1);
  EXPECT_EQ(assembled.audioStreams, 1);
  EXPECT_NEAR(assembled.audioDuration, 2.0, 0.2);
  EXPECT_TRUE(filesIn("video").empty()) << "temporary files are removed";
}

TEST_F(ConversionWorkerTest, TinyExtractedSoundIsNotAssembled) {
  selectFormat(WavFormat);
  // Real sound before the first VP6 tag converts; only eight bytes follow it.
  const std::string sound = readFile(mediaFile(Media::Mp3));
  queue("flv", FlvBuilder().audio(sound).video(Vp6).audio("12345678").bytes());
  EXPECT_EQ(ConversionWorker(Slot), ConversionDone);
  EXPECT_THAT(states(), ElementsAre(JobState::Converting, JobState::Done));
  const test::Probe renamed = probe(out("clip.wav"));
  EXPECT_EQ(renamed.formatName, "wav");
  EXPECT_EQ(renamed.audioStreams, 1);
  EXPECT_THAT(filesIn("video"), ElementsAre()) << "the muted conversion was renamed, not copied";
}

TEST_F(ConversionWorkerTest, Mp3DownloadKeepsBothTheConversionAndTheMp3) {
  selectFormat(WavFormat);
  DownloadJob& job = queue("mp3", readFile(mediaFile(Media::Mp3)), "song");
  EXPECT_EQ(ConversionWorker(Slot), ConversionDone);
  EXPECT_EQ(probe(out("song.wav")).formatName, "wav");
  EXPECT_EQ(readFile(out("song.mp3")), readFile(mediaFile(Media::Mp3)));
  EXPECT_EQ(job.outputPath, out("song.mp3"));
  EXPECT_TRUE(filesIn("video").empty());
}

TEST_F(ConversionWorkerTest, OtherDownloadsAreConvertedAndMovedUnderTheirSlotName) {
  selectFormat(WmvFormat);
  queue("mp4", readFile(mediaFile(Media::Mp4)));
  EXPECT_EQ(ConversionWorker(Slot), ConversionDone);
  EXPECT_EQ(probe(out("clip.wmv")).formatName, "asf");
  EXPECT_EQ(readFile(out("QX7.mp4")), readFile(mediaFile(Media::Mp4)));
}

// The program folder is among the user's own files, and the current folder while converting:
// programs planted there under the helpers' names are never started.
TEST_F(ConversionWorkerTest, HelpersPlantedInTheProgramFolderAreNeverStarted) {
  for (const char* helper : {"codec.dll", "sinken.dll"}) {
    writeFile(program_ / helper, "#!/bin/sh\ntouch started-" + std::string(helper) + "\n");
    chmod((program_ / helper).c_str(), 0755);
  }
  queue("flv", gzipped(readFile(mediaFile(Media::H264Flv))));
  EXPECT_EQ(ConversionWorker(Slot), ConversionDone);
  EXPECT_EQ(JobTable[Slot].currentState(), JobState::Done);
  EXPECT_EQ(probe(out("clip.mp4")).videoStreams, 1);
  EXPECT_FALSE(fs::exists(program_ / "started-codec.dll"));
  EXPECT_FALSE(fs::exists(program_ / "started-sinken.dll"));
}

TEST_F(ConversionWorkerTest, NoConversionOnlyMovesTheFlv) {
  // A stand-in that leaves a mark if the encoder starts it; the decoder would leave the FLV
  // decompressed.
  standInEncoder("touch \"" + program_.withSlash() + "started-ffmpeg\"\n");
  NoConversion = true;
  DeleteSourceFlv = true;
  const std::string flv = gzipped(readFile(mediaFile(Media::H263Flv)));
  queue("flv", flv);
  EXPECT_EQ(ConversionWorker(Slot), ConversionDone);
  EXPECT_THAT(states(), ElementsAre(JobState::Converting, JobState::Done));
  EXPECT_EQ(readFile(out("QX7.flv")), flv) << "with nothing converted the download is the only copy";
  EXPECT_THAT(filesIn("out"), ElementsAre("QX7.flv"));
  EXPECT_FALSE(fs::exists(program_ / "started-ffmpeg"));
}

TEST_F(ConversionWorkerTest, DeleteSourceFlvKeepsTheFlvWhenNothingWasConverted) {
  DeleteSourceFlv = true;
  const std::string broken = FlvBuilder().video(H263, std::string(50, '\x01')).audio(std::string(20, '\x02')).bytes();
  queue("flv", broken);
  EXPECT_EQ(ConversionWorker(Slot), ConversionDone);
  EXPECT_EQ(JobTable[Slot].currentState(), JobState::ConversionFailed);
  EXPECT_EQ(readFile(out("QX7.flv")), broken);
}

TEST_F(ConversionWorkerTest, DeleteSourceFlvIgnoresAnOutputLeftFromBefore) {
  DeleteSourceFlv = true;
  queue("flv", "not a video at all");
  writeFile(out("clip.mp4"), "older file");
  EXPECT_EQ(ConversionWorker(Slot), ConversionDone);
  EXPECT_EQ(JobTable[Slot].currentState(), JobState::ConversionFailed);
  EXPECT_EQ(readFile(out("QX7.flv")), "not a video at all");
  EXPECT_EQ(readFile(out("clip.mp4")), "older file");
}

TEST_F(ConversionWorkerTest, DeleteSourceFlvDeletesTheFlvOnceConverted) {
  DeleteSourceFlv = true;
  queue("flv", readFile(mediaFile(Media::H264Flv)));
  EXPECT_EQ(ConversionWorker(Slot), ConversionDone);
  EXPECT_EQ(probe(out("clip.mp4")).videoStreams, 1);
  EXPECT_THAT(filesIn("out"), ElementsAre("clip.mp4"));
  EXPECT_TRUE(filesIn("video").empty());
}

// An encoder that fails, one that leaves an empty output and a missing output folder: the job
// ends failed, what the encoder wrote is removed and the download, the only whole copy, is kept
// although deleting it was chosen.
TEST_F(ConversionWorkerTest, AFailedConversionEndsFailedAndKeepsTheDownload) {
  struct Case {
    const char* what;
    const char* encoder;  // the lines of a stand-in for ffmpeg; empty for the real one
    std::string download;
    const char* outputFolder;
    const char* keptAt;
  };
  const std::string flv = readFile(mediaFile(Media::H264Flv));
  const Case cases[] = {
      {"error", "printf 'half a video' > \"$last\"\nexit 1", flv, "out", "out/QX7.flv"},
      {"killed", "printf 'half a video' > \"$last\"\nkill -9 $$", flv, "out", "out/QX7.flv"},
      {"muted part failed", "printf 'half' > \"$last\"\nexit 1", vp6FlvAroundRealSound(), "out", "out/QX7.flv"},
      {"empty output", ": > \"$last\"\nexit 0", flv, "out", "out/QX7.flv"},
      {"not a video", "", "not a video at all", "out", "out/QX7.flv"},
      {"missing folder", "", flv, "missing", "video/QX7.flv"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(tools_ / "ffmpeg");
    if (*c.encoder != '\0') standInEncoder("for last; do :; done\n" + std::string(c.encoder) + "\n");
    OutputFolder = program_.withSlash() + c.outputFolder + "/";
    DeleteSourceFlv = true;
    queue("flv", c.download);
    states_.clear();
    EXPECT_EQ(ConversionWorker(Slot), ConversionDone);
    EXPECT_EQ(states().back(), JobState::ConversionFailed);
    EXPECT_EQ(JobTable[Slot].currentState(), JobState::ConversionFailed);
    EXPECT_TRUE(readFile(program_ / c.keptAt) == c.download) << "the download is kept whole";
    EXPECT_FALSE(ConversionBusy);
    fs::remove(program_ / c.keptAt);
    EXPECT_THAT(filesIn("out"), ElementsAre()) << "nothing else is left";
    EXPECT_THAT(filesIn("video"), ElementsAre());
  }
}

// ffmpeg ends with status 0 when only the last writes of its output failed on a full disk; the
// download is kept all the same.
TEST_F(ConversionWorkerTest, AConversionOntoAFullDiskKeepsTheDownload) {
  const test::SmallDisk disk("32k");
  if (!disk.mounted()) GTEST_SKIP() << "mounting a small disk needs root";
  OutputFolder = disk / "";
  selectFormat(WavFormat);
  DeleteSourceFlv = true;
  const std::string flv = readFile(mediaFile(Media::H263Flv));
  queue("flv", flv);
  EXPECT_EQ(ConversionWorker(Slot), ConversionDone);
  EXPECT_EQ(JobTable[Slot].currentState(), JobState::ConversionFailed);
  // The 63 KB download does not fit beside the output either, so it stays where it was.
  EXPECT_TRUE(readFile(video("QX7.flv")) == flv) << "the download is kept whole";
}

TEST_F(ConversionWorkerTest, ASecondConversionWaitsItsTurn) {
  sys::setTimeSpeedUp(50);
  ConversionBusy = true;
  DownloadJob& job = queue("flv", readFile(mediaFile(Media::H263Flv)));
  EXPECT_EQ(ConversionWorker(Slot), ConversionRefused);
  EXPECT_EQ(job.currentState(), JobState::ConvertQueued);
  EXPECT_TRUE(states().empty());
  EXPECT_TRUE(fs::exists(job.downloadPath));
  EXPECT_TRUE(ConversionBusy);
  job.handOver(JobState::Done);  // a later test's dispatcher must not find it waiting
}

// Two finished downloads handed to the real dispatcher: the second waits in ConvertQueued while
// the first converts, and every worker started for it meanwhile gives up.
TEST_F(ConversionWorkerTest, TheDispatcherRunsOneConversionAtATime) {
  sys::setTimeSpeedUp(20);
  DownloadJob& first = queue("flv", readFile(mediaFile(Media::H263Flv)), "first", 2);
  DownloadJob& second = queue("mp4", readFile(mediaFile(Media::Mp4)), "second", 5);
  StopFlag = false;
  startJobDispatcher();
  // Each job reports Converting and Done; Done is reported after it is stored.
  for (int waited = 0; reportingSlots().size() < 4 && waited < 600; ++waited) {
    usleep(50'000);
    if (first.currentState() != JobState::Done) {
      EXPECT_EQ(second.currentState(), JobState::ConvertQueued);
    }
  }
  StopFlag = true;
  EXPECT_EQ(first.currentState(), JobState::Done);
  EXPECT_EQ(second.currentState(), JobState::Done);
  EXPECT_THAT(reportingSlots(), ElementsAre(2, 2, 5, 5));
  EXPECT_EQ(probe(out("first.mp4")).videoStreams, 1);
  EXPECT_EQ(probe(out("second.mp4")).videoStreams, 1);
}

// Every way a conversion writes its output or keeps its download, run twice under the same name
// into the same folder: the second run writes beside the first, whose files stay byte for byte.
TEST_F(ConversionWorkerTest, ConvertingTwiceUnderOneNameKeepsBothRunsFiles) {
  struct Case {
    const char* what;
    int format;
    std::string sourceExt;
    std::string content;
  };
  const std::string sound = readFile(mediaFile(Media::Mp3));
  const std::vector<Case> cases = {
      {"converted and kept download", WmvFormat, "mp4", readFile(mediaFile(Media::Mp4))},
      {"muted conversion taken as it is", WavFormat, "flv", FlvBuilder().audio(sound).video(Vp6).bytes()},
      {"assembled conversion", Mp4Format, "flv", vp6FlvAroundRealSound()},
      {"MP3 kept beside its conversion", WavFormat, "mp3", sound},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(program_ / "out");
    fs::create_directories(program_ / "out");
    selectFormat(c.format);
    queue(c.sourceExt, c.content);
    EXPECT_EQ(ConversionWorker(Slot), ConversionDone);
    std::map<std::string, std::string> firstRun;
    for (const std::string& name : filesIn("out")) firstRun[name] = readFile(out(name));
    ASSERT_EQ(firstRun.size(), 2u) << "an output and the kept download";

    DownloadJob& again = queue(c.sourceExt, c.content);
    EXPECT_EQ(ConversionWorker(Slot), ConversionDone);
    for (const auto& [name, content] : firstRun) EXPECT_EQ(readFile(out(name)), content) << name;
    EXPECT_EQ(filesIn("out").size(), 4u);
    EXPECT_NE(again.outputPath.find(" (2)."), std::string::npos) << again.outputPath;
    EXPECT_GT(fs::file_size(again.outputPath), 0u);
    EXPECT_TRUE(filesIn("video").empty());
  }
}

TEST_F(ConversionWorkerTest, ACompressedDownloadLeavesAnEarlierRunsFilesAlone) {
  const std::string flv = readFile(mediaFile(Media::H263Flv));
  DownloadJob& job = queue("flv", "earlier download");
  job.downloadPath = video("QX7 (2).flv");
  writeFile(job.downloadPath, gzipped(flv));
  writeFile(video("QX7.flv.gz"), "earlier compressed copy");
  EXPECT_EQ(ConversionWorker(Slot), ConversionDone);
  EXPECT_THAT(states(), ElementsAre(JobState::Converting, JobState::DecodingFlv, JobState::Converting, JobState::Done));
  EXPECT_EQ(probe(out("clip.mp4")).videoStreams, 1);
  EXPECT_EQ(readFile(out("QX7.flv")), flv);
  EXPECT_EQ(readFile(video("QX7.flv")), "earlier download");
  EXPECT_EQ(readFile(video("QX7.flv.gz")), "earlier compressed copy");

  // A compressed copy under the download's own ".gz" name is not replaced either: the download
  // is then kept as it came.
  fs::remove_all(program_ / "out");
  fs::create_directories(program_ / "out");
  fs::remove(video("QX7.flv"));
  queue("flv", gzipped(flv));
  EXPECT_EQ(ConversionWorker(Slot), ConversionDone);
  EXPECT_EQ(readFile(video("QX7.flv.gz")), "earlier compressed copy");
  EXPECT_EQ(readFile(out("QX7.flv")), gzipped(flv));
}

// The dialog's choices are read when the step that uses them comes, not when the job starts.
TEST_F(ConversionWorkerTest, ChoicesChangedAfterTheStartTakeEffectAtTheirStep) {
  fs::create_directories(program_ / "later");
  setConversionStateObserver([this](int, JobState state) {
    if (state != JobState::Converting) return;
    NoConversion = true;
    ImportToItunes = true;
    OutputFolder = program_.withSlash() + "later/";
  });
  queue("mp4", readFile(mediaFile(Media::Mp4)));
  EXPECT_EQ(ConversionWorker(Slot), ConversionDone);
  EXPECT_EQ(JobTable[Slot].currentState(), JobState::Done);
  EXPECT_TRUE(filesIn("out").empty()) << "nothing converted";
  EXPECT_THAT(filesIn("later"), ElementsAre("QX7.mp4"));

  NoConversion = false;
  ImportToItunes = false;
  OutputFolder = out("");
  setConversionStateObserver([](int, JobState state) {
    if (state == JobState::Converting) DeleteSourceFlv = true;
  });
  queue("flv", readFile(mediaFile(Media::H264Flv)));
  EXPECT_EQ(ConversionWorker(Slot), ConversionDone);
  EXPECT_THAT(filesIn("out"), ElementsAre("clip.mp4"));
}

TEST_F(ConversionWorkerTest, ImportRenamesTheFileAndHandsItToTheScriptHost) {
  // The script host keeps a copy of the script it was given.
  writeFile(tools_ / "cscript.exe", "#!/bin/sh\ncp \"$1\" script-seen.js\n");
  chmod((tools_ / "cscript.exe").c_str(), 0755);
  selectFormat(IpodFormat);
  ImportToItunes = true;
  queue("mp4", readFile(mediaFile(Media::Mp4)), "My.Clip");
  const std::string before = itunesTimeStamp(std::time(nullptr));
  EXPECT_EQ(ConversionWorker(Slot), ConversionDone);
  const std::string after = itunesTimeStamp(std::time(nullptr));
  EXPECT_THAT(states(), ElementsAre(JobState::Converting, JobState::ImportingItunes, JobState::Done));
  const std::vector<std::string> outputs = filesIn("out");
  ASSERT_EQ(outputs.size(), 2u);
  EXPECT_EQ(outputs[0], "QX7.mp4");
  const std::string imported = outputs[1];
  EXPECT_TRUE(imported == "my.clip" + before + ".mp4" || imported == "my.clip" + after + ".mp4") << imported;
  EXPECT_EQ(readFile(program_ / "script-seen.js"), itunesScript(out(imported)));
  EXPECT_FALSE(fs::exists(program_ / "iits.js"));
}

TEST_F(ConversionWorkerTest, WithoutAScriptHostTheImportLeavesTheFileAlone) {
  selectFormat(IpodFormat);
  ImportToItunes = true;
  queue("mp4", readFile(mediaFile(Media::Mp4)), "My.Clip");
  EXPECT_EQ(ConversionWorker(Slot), ConversionDone);
  EXPECT_THAT(states(), ElementsAre(JobState::Converting, JobState::ImportingItunes, JobState::Done));
  EXPECT_THAT(filesIn("out"), ElementsAre("My.Clip.mp4", "QX7.mp4"));
  EXPECT_FALSE(fs::exists(program_ / "iits.js"));
}

}  // namespace
}  // namespace quillix
