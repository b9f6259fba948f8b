#include <cstdio>
#include <mutex>
#include <optional>
#include <string>

#include "capture/capture_start.h"
#include "capture/job_table.h"
#include "platform/sys/time_service.h"
#include "tools/quillix-cli/capture_sources.h"
#include "tools/quillix-cli/commands.h"
#include "tools/quillix-cli/json_lines.h"

namespace quillix::cli {
namespace {

// Prints the detections committed since the last call, in commit order.
void printNewDetections(int32_t& printed) {
  for (; printed < DetectionCount; ++printed) {
    std::printf("%s\n", detectionJson(DetectionTable[printed]).c_str());
  }
  std::fflush(stdout);
}

int detectFile(const std::string& fileName, int32_t& printed) {
  const std::optional<std::string> problem = readCaptureFile(fileName, [&printed] { printNewDetections(printed); });
  return problem ? usageError(*problem) : ExitOk;
}

int detectLive() {
  if (const std::optional<std::string> problem = checkCaptureDevices()) return usageError(*problem);
  startCapture();
  int32_t printed = 0;
  for (;;) {
    sys::sleepMs(100);
    std::lock_guard lock(detectionLock());
    printNewDetections(printed);
  }
}

}  // namespace

int runDetect(std::span<char*> args) {
  if (args.empty()) return usageError("detect needs capture files or --live (see --help)");
  clearTables();
  if (args.size() == 1 && std::string(args[0]) == "--live") return detectLive();
  int32_t printed = 0;
  for (char* fileName : args) {
    if (const int status = detectFile(fileName, printed); status != ExitOk) return status;
  }
  return ExitOk;
}

}  // namespace quillix::cli
