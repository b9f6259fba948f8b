#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "capture/capture_start.h"
#include "capture/detection_table.h"
#include "capture/tls_flows.h"
#include "engine/job_table.h"
#include "tls/key_log.h"
#include "tls/key_log_file.h"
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

// Blocks SIGINT and SIGTERM in this thread and, through inheritance, in every thread started from
// now on, so that only waitForStopSignal sees them.
sigset_t blockStopSignals() {
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  return stopSignals;
}

// True when a stop signal arrived within `milliseconds`.
bool waitForStopSignal(const sigset_t& stopSignals, int milliseconds) {
  const timespec wait{milliseconds / 1000, (milliseconds % 1000) * 1000000L};
  return sigtimedwait(&stopSignals, nullptr, &wait) > 0;
}

void printCaptureStatistics() {
  for (const CaptureStatistics& device : captureStatistics()) {
    std::fprintf(stderr, "quillix-cli: %s: %llu frames received, %llu dropped, %llu dropped by the interface\n",
                 device.device.c_str(), static_cast<unsigned long long>(device.received),
                 static_cast<unsigned long long>(device.dropped),
                 static_cast<unsigned long long>(device.droppedByInterface));
  }
}

void printTlsStatistics() {
  const TlsStatistics& counts = tlsStatistics();
  const uint64_t quicRead = counts.quicRead.load();
  const uint64_t quicWithoutKey = counts.quicConnections.load() - quicRead;
  const uint64_t quicOtherVersion = counts.quicOtherVersion.load();
  std::fprintf(stderr,
               "quillix-cli: TLS: %llu connections followed, %llu of an unsupported version or suite, %llu with a "
               "wrong key, %llu without their secret, %llu broken, %llu QUIC connections read, %llu not read (%llu "
               "without their key, %llu of an unsupported version)\n",
               static_cast<unsigned long long>(counts.followed.load()),
               static_cast<unsigned long long>(counts.unsupported.load()),
               static_cast<unsigned long long>(counts.wrongKey.load()),
               static_cast<unsigned long long>(counts.withoutSecret.load()),
               static_cast<unsigned long long>(counts.broken.load()), static_cast<unsigned long long>(quicRead),
               static_cast<unsigned long long>(quicWithoutKey + quicOtherVersion),
               static_cast<unsigned long long>(quicWithoutKey), static_cast<unsigned long long>(quicOtherVersion));
}

// The key log file, when given, is followed as it grows once capture has given up its capabilities.
int detectLive(bool withStatistics, const std::string& keyFile) {
  if (const std::optional<std::string> problem = checkCaptureDevices()) return usageError(*problem);
  const sigset_t stopSignals = blockStopSignals();
  startCapture();
  if (!keyFile.empty()) tls::followKeyLogFile(keyFile);
  int32_t printed = 0;
  bool stopping = false;
  while (!stopping) {
    stopping = waitForStopSignal(stopSignals, 100);
    std::lock_guard lock(detectionLock());
    printNewDetections(printed);
  }
  if (withStatistics) printCaptureStatistics();
  if (withStatistics && tls::sharedKeyLog().enabled()) printTlsStatistics();
  return ExitOk;
}

}  // namespace

int runDetect(std::span<char*> args) {
  if (args.empty()) return usageError("detect needs capture files or --live (see --help)");
  clearTables();
  std::vector<std::string_view> words;
  std::string keyFile;
  for (size_t i = 0; i < args.size(); ++i) {
    if (std::string_view(args[i]) != "--tls-keys") {
      words.emplace_back(args[i]);
    } else if (i + 1 == args.size()) {
      return usageError("--tls-keys needs a key log file (see --help)");
    } else {
      keyFile = args[++i];
      if (access(keyFile.c_str(), R_OK) != 0) return usageError("cannot read key log file " + keyFile);
    }
  }
  const bool live = std::ranges::find(words, "--live") != words.end();
  const bool withStatistics = std::ranges::find(words, "--stats") != words.end();
  if (live || withStatistics) {
    if (!live) return usageError("--stats needs --live (see --help)");
    if (words.size() != (withStatistics ? 2u : 1u)) {
      return usageError("detect --live takes only --stats and --tls-keys (see --help)");
    }
    return detectLive(withStatistics, keyFile);
  }
  if (words.empty()) return usageError("detect needs capture files or --live (see --help)");
  if (!keyFile.empty()) tls::KeyLogFollower(keyFile, tls::sharedKeyLog()).readNewLines();
  int32_t printed = 0;
  for (const std::string_view fileName : words) {
    if (const int status = detectFile(std::string(fileName), printed); status != ExitOk) return status;
  }
  if (tls::sharedKeyLog().enabled()) printTlsStatistics();
  return ExitOk;
}

}  // namespace quillix::cli
