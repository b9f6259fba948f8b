#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>

#include "base/job_types.h"

namespace quillix {

inline constexpr int JobCapacity = 1024;

// The jobs live for the whole process and are never destroyed, because detached threads may still
// use them while the process exits.
extern std::array<DownloadJob, JobCapacity>& JobTable;
extern std::atomic<bool> StopFlag;
extern RelaxedAtomic<int32_t> RowCount;

// The slot of a job of JobTable; nothing for a job outside it (tests build their own).
std::optional<int> jobSlot(const DownloadJob& job);

// Sets StopFlag and wakes the threads that wait for a job's change, so that they end at once.
void stopProgram();

// Waits until a job is handed over after `seen` (a `jobChanges()` count) or the program stops, at
// most `limitMs` of the program's time (see sys::sleepMs); without a limit only a change ends it.
void waitForJobChange(uint64_t seen, std::optional<int64_t> limitMs = std::nullopt);

// Sleeps `milliseconds` of the program's time, ending early once the program stops.
void pauseUnlessStopping(int64_t milliseconds);

// Empties the detections and the jobs and clears StopFlag; runs at start-up before any thread.
void clearTables();

}  // namespace quillix
