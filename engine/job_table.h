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

// Empties the detections and the jobs and clears StopFlag; runs at start-up before any thread.
void clearTables();

}  // namespace quillix
