/*
 * Defines the process-wide tables and the counters that fill them in order. scratchDetection hands
 * out the row at DetectionCount, and commitDetection records the key and advances both counts.
 */
#include "capture/job_table.h"

#include <algorithm>

namespace quillix {

std::array<Detection, DetectionCapacity>& DetectionTable = *new std::array<Detection, DetectionCapacity>();
int32_t DetectionCount = 0;
std::array<std::string, DetectionCapacity>& SeenKeys = *new std::array<std::string, DetectionCapacity>();
int32_t SeenKeyCount = 0;
std::array<DownloadJob, JobCapacity>& JobTable = *new std::array<DownloadJob, JobCapacity>();
int32_t OfferedDetection = 0;
std::string& PendingPath = *new std::string();
std::string& PendingHost = *new std::string();
RtmpRequestFields& SniffedRtmpRequest = *new RtmpRequestFields();
std::array<std::string, AdapterCapacity>& AdapterNames = *new std::array<std::string, AdapterCapacity>();
int32_t AdapterCount = 0;
std::atomic<bool> StopFlag{false};
RelaxedAtomic<int32_t> RowCount;

std::mutex& detectionLock() {
  static std::mutex* lock = new std::mutex();
  return *lock;
}

// Only the counters reset. Stale strings stay in SeenKeys, but isSeenKey searches just the first
// SeenKeyCount of them.
void clearTables() {
  for (int i = 0; i < UsableSlots; ++i) {
    JobTable[i].state.store(0, std::memory_order_relaxed);
    DetectionTable[i].offerPending.store(0, std::memory_order_relaxed);
  }
  DetectionCount = 0;
  SeenKeyCount = 0;
  StopFlag.store(false);
}

Detection* scratchDetection() {
  // Rows go strictly in commit order: after three commits row 3 is handed out, and after 1024
  // commits the result is null.
  return DetectionCount < DetectionCapacity ? &DetectionTable[DetectionCount] : nullptr;
}

bool isSeenKey(const std::string& key) {
  const auto seenEnd = SeenKeys.begin() + SeenKeyCount;
  return std::find(SeenKeys.begin(), seenEnd, key) != seenEnd;
}

namespace {
// Counted per thread, so a thread that compares the value before and after a call sees only its
// own commits.
thread_local uint64_t committedByThisThread = 0;
}  // namespace

bool commitDetection(const std::string& key) {
  // Once either count reaches DetectionCapacity, every later commit fails.
  if (DetectionCount >= DetectionCapacity || SeenKeyCount >= DetectionCapacity) return false;
  if (isSeenKey(key)) return false;
  SeenKeys[SeenKeyCount++] = key;
  Detection& row = DetectionTable[DetectionCount++];
  row.offerPending.store(1, std::memory_order_release);
  ++committedByThisThread;
  return true;
}

uint64_t detectionsCommittedByThisThread() { return committedByThisThread; }

}  // namespace quillix
