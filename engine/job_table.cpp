#include "engine/job_table.h"

#include "capture/detection_table.h"

namespace quillix {

std::array<DownloadJob, JobCapacity>& JobTable = *new std::array<DownloadJob, JobCapacity>();
std::atomic<bool> StopFlag{false};
RelaxedAtomic<int32_t> RowCount;

std::optional<int> jobSlot(const DownloadJob& job) {
  const auto first = reinterpret_cast<uintptr_t>(JobTable.data());
  const auto address = reinterpret_cast<uintptr_t>(&job);
  if (address < first || address >= first + sizeof(JobTable)) return std::nullopt;
  return static_cast<int>((address - first) / sizeof(DownloadJob));
}

void clearTables() {
  for (int i = 0; i < UsableSlots; ++i) JobTable[i].state.store(0, std::memory_order_relaxed);
  clearDetections();
  StopFlag.store(false);
}

}  // namespace quillix
