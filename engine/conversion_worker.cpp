#include "engine/conversion_worker.h"

#include <sys/stat.h>

#include <mutex>
#include <optional>
#include <string>

#include "engine/flv_audio_extractor.h"
#include "engine/folders.h"
#include "engine/itunes_import.h"
#include "engine/outside_programs.h"
#include "engine/selection.h"
#include "engine/worker_start.h"
#include "platform/sys/files.h"
#include "platform/sys/threads.h"
#include "platform/sys/time_service.h"

namespace quillix {

std::atomic<bool> ConversionBusy{false};

namespace {

constexpr int64_t RefusalPauseMs = 1000;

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

// The user's choices as they stand when the conversion starts; one snapshot serves the whole
// job, so that a change in the dialog cannot split a job between two settings.
struct Choices {
  bool noConversion = NoConversion;
  bool deleteSourceFlv = DeleteSourceFlv;
  bool importToItunes = ImportToItunes;
  std::string outputFolder = OutputFolder.get();
  std::string extension = SelectedExtension.get();
};

// What is known of a file before the encoder runs, to tell later whether the encoder wrote it.
struct FileStamp {
  ino_t inode;
  off_t size;
  int64_t modifiedNs;
  bool operator==(const FileStamp&) const = default;
};

std::optional<FileStamp> stampOf(const std::string& path) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) return std::nullopt;
  return FileStamp{info.st_ino, info.st_size, info.st_mtim.tv_sec * 1'000'000'000LL + info.st_mtim.tv_nsec};
}

class Conversion {
 public:
  Conversion(int slot, DownloadJob& job)
      : slot_(slot), job_(job), mutedPath_(MutedConversionPath(choices_.extension)) {}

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

 private:
  void run() {
    enter(JobState::Converting);
    outputBefore_ = stampOf(job_.outputPath);
    if (job_.sourceExt != "flv") {
      if (!choices_.noConversion) RunEncoder(job_.downloadPath, job_.outputPath, KeepAudio, job_.convertTemplate);
    } else if (!choices_.noConversion) {
      decodeIfCompressed();
      if (IsCompressedSwf(job_.downloadPath)) return;
      enter(JobState::Converting);
      convertFlv();
    }
    placeDownload();
    if (choices_.importToItunes) {
      enter(JobState::ImportingItunes);
      ImportIntoItunes(job_.outputPath);
    }
  }

  void cleanUp() {
    sys::deleteFile(ExtractedAudioPath());
    sys::deleteFile(mutedPath_);
  }

  void enter(JobState state) {
    if (job_.currentState() != state) announce(slot_, state);
  }

  std::string slotName(const std::string& extension) const { return "QX" + std::to_string(slot_) + "." + extension; }

  // A gzip-compressed FLV is renamed to ".gz" and decoded back to its own name.
  void decodeIfCompressed() {
    if (!IsGzip(job_.downloadPath)) return;
    enter(JobState::DecodingFlv);
    const std::string compressed = job_.downloadPath + ".gz";
    sys::deleteFile(compressed);
    sys::moveFileNoReplace(job_.downloadPath, compressed);
    RunDecoder("./video/" + slotName("flv") + ".gz");
  }

  // VP6 video is converted without its sound, which is extracted and joined afterwards.
  void convertFlv() {
    if (ExtractFlvAudio(job_.downloadPath) == KeepAudio) {
      RunEncoder(job_.downloadPath, job_.outputPath, KeepAudio, job_.convertTemplate);
      return;
    }
    RunEncoder(job_.downloadPath, mutedPath_, Mute, job_.convertTemplate);
    if (!HasExtractedAudio()) {
      sys::moveFileNoReplace(mutedPath_, job_.outputPath);
      return;
    }
    enter(JobState::Assembling);
    RunAssembler(job_.outputPath, job_.convertTemplate, choices_.extension);
  }

  // The conversion left a non-empty output that it wrote itself (not one that was there before).
  bool conversionProducedOutput() const {
    const std::optional<FileStamp> after = stampOf(job_.outputPath);
    return !choices_.noConversion && after && after->size > 0 && after != outputBefore_;
  }

  void placeDownload() {
    if (job_.sourceExt == "flv") {
      // The download is deleted only when a converted copy exists; otherwise it is the only copy.
      if (choices_.deleteSourceFlv && conversionProducedOutput()) {
        sys::deleteFile(job_.downloadPath);
      } else {
        sys::moveFileNoReplace(job_.downloadPath, choices_.outputFolder + slotName("flv"));
      }
    } else if (job_.sourceExt == "mp3") {
      const std::string& output = job_.outputPath;
      const std::string mp3Path = output.substr(0, output.size() >= 3 ? output.size() - 3 : 0) + "mp3";
      sys::moveFileNoReplace(job_.downloadPath, mp3Path);
      job_.outputPath = mp3Path;
    } else {
      sys::moveFileNoReplace(job_.downloadPath, choices_.outputFolder + slotName(job_.sourceExt));
    }
  }

  const int slot_;
  DownloadJob& job_;
  const Choices choices_;
  const std::string mutedPath_;
  std::optional<FileStamp> outputBefore_;
};

}  // namespace

int ConversionWorker(int slot) {
  if (ConversionBusy.exchange(true)) {
    sys::sleepMs(RefusalPauseMs);
    return ConversionRefused;
  }
  try {
    Conversion conversion(slot, JobTable[slot]);
    conversion.runAndCleanUp();
  } catch (...) {
    // Only a failed allocation lands here. The job still ends Done and the next conversion may
    // start: nothing may leave the flag set or the job hanging.
  }
  ConversionBusy = false;
  announce(slot, JobState::Done);
  return ConversionDone;
}

void startConversionWorker(int slot) { sys::startDetachedThread(ConversionWorker, slot); }

void setConversionStateObserver(ConversionStateObserver next) {
  std::lock_guard lock(observerLock());
  observer() = std::move(next);
}

}  // namespace quillix
