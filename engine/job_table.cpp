/*
 * Holds the process-wide job table, stop flag and row count, and the waits built on jobChanges().
 * A waiter reads the change count, tests StopFlag, then waits past that count, so stopProgram,
 * which sets the flag before notifying, ends the wait either way.
 */
#include "engine/job_table.h"

#include "capture/detection_table.h"
#include "platform/sys/time_service.h"

namespace quillix {

std::array<DownloadJob, JobCapacity>& JobTable = *new std::array<DownloadJob, JobCapacity>();
std::atomic<bool> StopFlag{false};
RelaxedAtomic<int32_t> RowCount;

std::optional<int> jobSlot(const DownloadJob& job) {
  // The slot is the job's byte offset from the table's start divided by the job's size; any
  // address outside the array's bytes gives nothing.
  const auto first = reinterpret_cast<uintptr_t>(JobTable.data());
  const auto address = reinterpret_cast<uintptr_t>(&job);
  if (address < first || address >= first + sizeof(JobTable)) return std::nullopt;
  return static_cast<int>((address - first) / sizeof(DownloadJob));
}

void stopProgram() {
  StopFlag.store(true);
  jobChanges().notify();
}

void waitForJobChange(uint64_t seen, std::optional<int64_t> limitMs) {
  // `seen` was read before this test: a stop in between has moved the count on.
  if (StopFlag.load()) return;
  std::optional<std::chrono::nanoseconds> limit;
  if (limitMs) {
    // A limit is divided by timeSpeedUp: at a speed-up of 2, a limit of 1000 waits 500 real
    // milliseconds.
    limit = std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::duration<double, std::milli>(static_cast<double>(*limitMs) / sys::timeSpeedUp()));
  }
  jobChanges().waitPast(seen, limit);
}

void pauseUnlessStopping(int64_t milliseconds) {
  const int64_t until = sys::tickMs() + milliseconds;
  for (int64_t left = milliseconds; left > 0 && !StopFlag.load(); left = until - sys::tickMs()) {
    waitForJobChange(jobChanges().count(), left);
  }
}

void clearTables() {
  for (int i = 0; i < UsableSlots; ++i) JobTable[i].state.store(0, std::memory_order_relaxed);
  clearDetections();
  StopFlag.store(false);
}

}  // namespace quillix
