#include "engine/conversion_worker.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "engine/finished_file.h"
#include "engine/flv_audio_extractor.h"
#include "engine/folders.h"
#include "engine/itunes_import.h"
#include "engine/job_table.h"
#include "engine/media_still.h"
#include "engine/outside_programs.h"
#include "engine/selection.h"
#include "engine/subtitle_files.h"
#include "engine/worker_start.h"
#include "platform/sys/files.h"
#include "platform/sys/threads.h"
#include "platform/sys/time_service.h"

namespace quillix {

std::atomic<bool> ConversionBusy{false};

namespace {

constexpr int64_t RefusalPauseMs = 1000;
// The first picture of a download is decoded well within this, or the sound file gets no cover.
constexpr int CoverTimeoutMs = 10'000;
// How codec.dll's error line says it refused an input that is no video or sound file.
constexpr std::string_view NotMediaWords = " is refused: it is not a video or sound file";

std::mutex& observerLock() {
  static std::mutex* lock = new std::mutex();
  return *lock;
}

ConversionStateObserver& observer() {
  static ConversionStateObserver* current = new ConversionStateObserver();
  return *current;
}

// Stores the job's next state and tells the observer, if any.
void announce(int slot, JobState state) {
  JobTable[slot].handOver(state);
  std::lock_guard lock(observerLock());
  if (observer()) observer()(slot, state);
}

class Conversion {
 public:
  // The muted conversion and its assembling keep the extension chosen when the job starts.
  Conversion(int slot, DownloadJob& job)
      : slot_(slot),
        job_(job),
        requestedOutput_(job.outputPath),
        mutedExtension_(choices().extension),
        mutedPath_(MutedConversionPath(mutedExtension_)),
        coverPath_(job.downloadPath + ".cover.jpg") {}

  // Removes the temporary files after the job, however it went.
  void runAndCleanUp() {
    try {
      run();
    } catch (...) {
      cleanUp();
      throw;
    }
    cleanUp();
  }

  // A conversion that was tried and left no usable output failed; the download is then kept.
  bool failed() const { return encoded_ && !converted_; }
  // Why it failed: the encoder's last error line, or what kept the output from being written.
  std::string failure() const { return failure_.empty() ? "the encoder wrote no output" : failure_; }
  // What kind of fault that was: codec.dll says in its error line when it refused the download
  // as no media.
  FailureKind failureKind() const {
    if (failureKind_ == FailureKind::Unknown && failure_.find(NotMediaWords) != std::string::npos) {
      return FailureKind::NotMedia;
    }
    return failureKind_;
  }

 private:
  // Each choice of the dialog is read at the step that uses it.
  void run() {
    enter(JobState::Converting);
    if (job_.sourceExt != "flv") {
      if (!choices().noConversion) encodeIntoOutput(job_.downloadPath);
    } else if (!choices().noConversion) {
      decodeIfCompressed();
      if (IsCompressedSwf(job_.downloadPath)) return;
      enter(JobState::Converting);
      convertFlv();
    }
    const std::string converted = converted_ ? job_.outputPath : std::string();
    takeCover(converted);
    placeDownload();
    finishFiles(converted);
    if (choices().importToItunes && !failed()) {
      enter(JobState::ImportingItunes);
      ImportIntoItunes(job_.outputPath);
    }
  }

  // The dialog's current choices, or those a job put back from the store kept.
  ConversionChoices choices() const { return conversionChoicesOf(job_); }

  // The job's subtitle files in the video folder have served once the finished file has them.
  void cleanUp() {
    sys::deleteFile(ExtractedAudioPath());
    sys::deleteFile(mutedPath_);
    sys::deleteFile(coverPath_);
    dropSubtitleFiles(job_);
  }

  // A sound file made from a video gets a picture of it, taken before the download is moved or
  // deleted.
  void takeCover(const std::string& converted) {
    if (converted.empty() || !takesCover(converted)) return;
    hasCover_ = writeStillJpeg(job_.downloadPath, coverPath_, CoverTimeoutMs);
  }

  // The subtitles go beside the finished file: the converted output, or the download kept when
  // nothing was converted. Tags, text tracks and the cover go only into a file the program wrote:
  // the converted output, or a download the program merged that is kept as it is. Any other
  // download stays byte for byte, and a tagging that fails leaves the file as it was.
  void finishFiles(const std::string& converted) {
    FinishingFacts facts = finishingFactsOf(job_, std::time(nullptr));
    if (hasCover_) facts.coverJpeg = coverPath_;
    const std::string& finished = converted.empty() ? keptDownload_ : converted;
    if (finished.empty()) return;
    placeSidecars(finished, facts.subtitles);
    if (!converted.empty() || (choices().noConversion && job_.programWritten)) writeIntoFile(finished, facts);
  }

  void enter(JobState state) {
    if (job_.currentState() != state) announce(slot_, state);
  }

  std::string slotName(const std::string& extension) const { return "QX" + std::to_string(slot_) + "." + extension; }

  // A gzip-compressed FLV is renamed to ".gz" and decoded back to its own name. A ".gz" of that
  // name that an earlier run left may be the only copy of its download: it stays, and this
  // download is converted as it is.
  void decodeIfCompressed() {
    if (!IsGzip(job_.downloadPath)) return;
    enter(JobState::DecodingFlv);
    const std::string compressedName = std::filesystem::path(job_.downloadPath).filename().string() + ".gz";
    if (!sys::moveFileNoReplace(job_.downloadPath, job_.downloadPath + ".gz")) return;
    RunDecoder("./video/" + compressedName);
  }

  // VP6 video is converted without its sound, which is extracted and joined afterwards.
  void convertFlv() {
    encoded_ = true;
    if (ExtractFlvAudio(job_.downloadPath) == KeepAudio) {
      encodeIntoOutput(job_.downloadPath);
      return;
    }
    // A muted conversion the encoder failed on is left to the clean-up.
    const bool muted = RunEncoder(job_.downloadPath, mutedPath_, Mute, job_.convertTemplate, &failure_);
    if (!HasExtractedAudio()) {
      if (muted) takeMutedConversionAsOutput();
      return;
    }
    enter(JobState::Assembling);
    if (!claimOutput()) return;
    settleOutput(muted && RunAssembler(job_.outputPath, job_.convertTemplate, mutedExtension_, &failure_));
  }

  void encodeIntoOutput(const std::string& input) {
    encoded_ = true;
    if (!claimOutput()) return;
    settleOutput(RunEncoder(input, job_.outputPath, KeepAudio, job_.convertTemplate, &failure_));
  }

  // The encoder replaces whatever file its output names, so it writes only into a name created
  // for it alone: the requested one, or the next free numbered one when an earlier job's file
  // holds it.
  bool claimOutput() {
    const std::optional<std::string> claimed = sys::createUnderFreeName(requestedOutput_);
    if (!claimed) {
      failure_ = "cannot create " + requestedOutput_ + ": " + std::strerror(errno);
      failureKind_ = FailureKind::OutputNotWritten;
      return false;
    }
    job_.outputPath = *claimed;
    // Until it is settled the output may be cut short: a later start removes it and converts again.
    job_.partialOutput = *claimed;
    job_.recordDetails();
    return true;
  }

  // What a failed encoder left is removed, and so is an empty output: as if nothing was written.
  void settleOutput(bool encoded) {
    job_.partialOutput.clear();
    if (!encoded || sys::fileSize(job_.outputPath).value_or(0) == 0) {
      sys::deleteFile(job_.outputPath);
      return;
    }
    converted_ = !sys::onNearlyFullFileSystem(job_.outputPath);
    if (!converted_) {
      failure_ = "disk full: the disk that holds " + job_.outputPath + " is nearly full";
      failureKind_ = FailureKind::DiskFull;
    }
  }

  void takeMutedConversionAsOutput() {
    if (const std::optional<std::string> moved = sys::moveToFreeName(mutedPath_, requestedOutput_)) {
      job_.outputPath = *moved;
      converted_ = sys::fileSize(*moved).value_or(0) > 0 && !sys::onNearlyFullFileSystem(*moved);
    }
  }

  // A kept download goes to the first free name, so that no earlier file is replaced.
  std::optional<std::string> keepDownloadAs(const std::string& path) {
    std::optional<std::string> kept = sys::moveToFreeName(job_.downloadPath, path);
    if (kept) keptDownload_ = *kept;
    return kept;
  }

  void placeDownload() {
    if (job_.sourceExt == "flv") {
      // The download is deleted only when a converted copy exists; otherwise it is the only copy.
      if (choices().deleteSourceFlv && converted_) {
        sys::deleteFile(job_.downloadPath);
      } else {
        keepDownloadAs(choices().outputFolder + slotName("flv"));
      }
    } else if (job_.sourceExt == "mp3") {
      const std::string& output = requestedOutput_;
      const std::optional<std::string> kept =
          keepDownloadAs(output.substr(0, output.size() >= 3 ? output.size() - 3 : 0) + "mp3");
      if (kept) job_.outputPath = *kept;
    } else {
      keepDownloadAs(choices().outputFolder + slotName(job_.sourceExt));
    }
  }

  const int slot_;
  DownloadJob& job_;
  const std::string requestedOutput_;
  const std::string mutedExtension_;
  const std::string mutedPath_;
  const std::string coverPath_;
  bool hasCover_ = false;
  // Where the download was kept, once it was.
  std::string keptDownload_;
  // Only a converted output lets the download be deleted. On a full disk the encoder may report
  // success although its last writes failed, so an output there does not count.
  bool converted_ = false;
  bool encoded_ = false;
  std::string failure_;
  FailureKind failureKind_ = FailureKind::Unknown;
};

}  // namespace

int ConversionWorker(int slot) {
  if (ConversionBusy.exchange(true)) {
    sys::sleepMs(RefusalPauseMs);
    return ConversionRefused;
  }
  JobState end = JobState::ConversionFailed;
  try {
    Conversion conversion(slot, JobTable[slot]);
    conversion.runAndCleanUp();
    if (conversion.failed()) {
      JobTable[slot].setFailure(conversion.failureKind(), conversion.failure());
    } else {
      end = JobState::Done;
    }
  } catch (...) {
    // Only a failed allocation lands here. The job ends failed and the next conversion may start:
    // nothing may leave the flag set or the job hanging.
  }
  ConversionBusy = false;
  announce(slot, end);
  return ConversionDone;
}

void startConversionWorker(int slot) { sys::startDetachedThread(ConversionWorker, slot); }

void setConversionStateObserver(ConversionStateObserver next) {
  std::lock_guard lock(observerLock());
  observer() = std::move(next);
}

}  // namespace quillix
