#include "engine/job_records.h"

#include <array>
#include <mutex>
#include <optional>
#include <vector>

#include "engine/file_write_out.h"
#include "engine/job_keys.h"
#include "engine/job_naming.h"
#include "engine/job_table.h"
#include "engine/offer.h"
#include "engine/selection.h"
#include "platform/sys/files.h"
#include "platform/sys/threads.h"

namespace quillix {
namespace {

constexpr int ProgressIntervalMs = 1000;

store::JobStore*& currentStore() {
  // Never destroyed: detached workers may still record while the process ends.
  static store::JobStore* current = nullptr;
  return current;
}

// A job in one of these states is over for good: the next start does not list it again.
bool isFinished(JobState state) {
  return state == JobState::Free || state == JobState::Done || state == JobState::ConversionFailed ||
         state == JobState::StreamProtected || state == JobState::ImportingItunes;
}

void recordState(const DownloadJob& job, JobState next) {
  store::JobStore* store = jobStore();
  const std::optional<int> slot = jobSlot(job);
  if (store == nullptr || !slot) return;
  if (isFinished(next)) {
    store->forget(*slot);
  } else {
    store->save(storedJobOf(*slot, job, next));
  }
}

// Every change of state lets the job's key go or takes it back, and is written to the store.
void followStateChange(const DownloadJob& job, JobState next) {
  followJobKey(job, next);
  recordState(job, next);
}

store::JobProgress progressOf(int slot, const DownloadJob& job) {
  return {slot, job.doneBytes, job.totalBytes, job.doneParts, job.totalParts, job.wholeRanges()};
}

std::mutex& progressLock() {
  static auto* lock = new std::mutex();
  return *lock;
}

// What was written last for each slot; guarded by progressLock.
std::array<store::JobProgress, JobCapacity>& writtenProgress() {
  static auto* written = new std::array<store::JobProgress, JobCapacity>();
  return *written;
}

// The choices last written into the rows of the jobs that follow the dialog's; guarded by
// progressLock.
std::optional<ConversionChoices>& writtenChoices() {
  static auto* written = new std::optional<ConversionChoices>();
  return *written;
}

// A job of this run converts with the choices of the moment it converts: its row gets them again
// whenever they change, so that a start after the process was killed converts it with the choices
// in effect at the end.
void recordChoices(store::JobStore& store) {
  const ConversionChoices now = currentConversionChoices();
  if (writtenChoices() == now) return;
  std::vector<int> following;
  for (int slot = 0; slot < UsableSlots; ++slot) {
    const DownloadJob& job = JobTable[slot];
    if (!isFinished(job.currentState()) && !job.keepsChoices) following.push_back(slot);
  }
  if (store.saveChoices(following, now)) writtenChoices() = now;
}

bool anyJobUnderWay() {
  for (int slot = 0; slot < UsableSlots; ++slot) {
    const JobState state = JobTable[slot].currentState();
    if (state != JobState::Free && !hasEnded(state)) return true;
  }
  return false;
}

// While every job is settled there is no progress to keep, and the thread sleeps until one is
// handed over.
int recordProgressWhileJobsRun(int) {
  while (!StopFlag.load()) {
    const uint64_t seen = jobChanges().count();
    recordProgress();
    if (anyJobUnderWay()) {
      pauseUnlessStopping(ProgressIntervalMs);
    } else {
      waitForJobChange(seen);
    }
  }
  return 0;
}

}  // namespace

store::JobStore* jobStore() { return currentStore(); }

void recordJobStates(std::unique_ptr<store::JobStore> store) {
  currentStore() = store.release();
  setJobStateRecorder(followStateChange);
}

store::StoredJob storedJobOf(int slot, const DownloadJob& job, JobState state) {
  store::StoredJob stored;
  static_cast<HttpRequestFields&>(stored) = job;
  static_cast<RtmpRequestFields&>(stored) = job;
  stored.slot = slot;
  stored.state = state;
  stored.seenKey = job.seenKey;
  stored.displayName = job.displayName;
  stored.sourceExt = job.sourceExt;
  stored.downloadPath = job.downloadPath;
  stored.outputPath = job.outputPath;
  stored.convertTemplate = job.convertTemplate;
  stored.quality = job.quality;
  stored.validator = job.validator;
  stored.expectedBytes = job.expectedBytes;
  stored.wholeRanges = job.wholeRanges();
  stored.joinedTracks = job.joinedTracks;
  stored.partialOutput = job.partialOutput;
  stored.doneBytes = job.doneBytes;
  stored.totalBytes = job.totalBytes;
  stored.doneParts = job.doneParts;
  stored.totalParts = job.totalParts;
  stored.diskFull = job.diskFull != 0;
  stored.choices = conversionChoicesOf(job);
  stored.subtitles = job.subtitles;
  stored.subtitleFiles = job.subtitleFiles;
  stored.programWritten = job.programWritten;
  return stored;
}

void recordProgress() {
  store::JobStore* store = jobStore();
  if (store == nullptr) return;
  std::lock_guard guard(progressLock());
  std::vector<store::JobProgress> changed;
  for (int slot = 0; slot < UsableSlots; ++slot) {
    const DownloadJob& job = JobTable[slot];
    if (isFinished(job.currentState())) continue;
    const store::JobProgress now = progressOf(slot, job);
    if (now == writtenProgress()[slot]) continue;
    changed.push_back(now);
    writtenProgress()[slot] = now;
  }
  if (!changed.empty()) store->saveProgress(changed);
  recordChoices(*store);
}

void startProgressRecorder() { sys::startDetachedThread(recordProgressWhileJobsRun, 0); }

void keepJobsAtQuit() {
  // Workers go on until the process ends, but what they do now is not kept: the next start sees
  // every job as it was at the quit, and a recording whose pieces folder goes away below does not
  // end up recorded as failed.
  setJobStateRecorder(nullptr);
  writeOutOpenFiles();
  recordProgress();
  store::JobStore* store = jobStore();
  if (store == nullptr) return;
  // The store's copy is read rather than the job's own fields, which its worker may be changing.
  // Whatever else may have written the store meanwhile, only a pieces folder of the program's own
  // naming goes.
  for (const store::StoredJob& job : store->jobs()) {
    if (job.state == JobState::StreamRecording) deletePartsFolder(job.downloadPath);
  }
  // The journal goes with the close: what it held of jobs that ended does not stay on the disk.
  store->close();
}

}  // namespace quillix
