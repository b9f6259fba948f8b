#include <pcap/pcap.h>
#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "capture/capture_start.h"
#include "capture/job_table.h"
#include "capture/packet_scanner.h"
#include "platform/net/capture_devices.h"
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
  std::array<char, PCAP_ERRBUF_SIZE> errorBuffer{};
  pcap_t* capture = pcap_open_offline(fileName.c_str(), errorBuffer.data());
  if (capture == nullptr) return usageError("cannot read capture file " + fileName + ": " + errorBuffer.data());
  pcap_pkthdr* header = nullptr;
  const u_char* bytes = nullptr;
  int result = 0;
  while ((result = pcap_next_ex(capture, &header, &bytes)) == 1) {
    scanPacket(Bytes(bytes, header->caplen));
    printNewDetections(printed);
  }
  const std::string failure = result == PCAP_ERROR ? pcap_geterr(capture) : "";
  pcap_close(capture);
  if (!failure.empty()) return usageError("capture file " + fileName + " is malformed: " + failure);
  return ExitOk;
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

int detectLive(bool withStatistics) {
  const std::optional<std::vector<std::string>> devices = net::listCaptureDevices();
  if (!devices) return usageError("cannot list the capture devices");
  if (devices->empty()) return usageError("no capture device found (capturing needs root or the capture capabilities)");
  std::string firstFailure;
  bool anyOpened = false;
  for (const std::string& device : *devices) {
    if (const std::optional<std::string> reason = probeCaptureDevice(device)) {
      if (firstFailure.empty()) firstFailure = "cannot capture on device " + device + ": " + *reason;
    } else {
      anyOpened = true;
    }
  }
  if (!anyOpened) return usageError(firstFailure);
  const sigset_t stopSignals = blockStopSignals();
  startCapture();
  int32_t printed = 0;
  bool stopping = false;
  while (!stopping) {
    stopping = waitForStopSignal(stopSignals, 100);
    std::lock_guard lock(detectionLock());
    printNewDetections(printed);
  }
  if (withStatistics) printCaptureStatistics();
  return ExitOk;
}

}  // namespace

int runDetect(std::span<char*> args) {
  if (args.empty()) return usageError("detect needs capture files or --live (see --help)");
  clearTables();
  const std::vector<std::string_view> words(args.begin(), args.end());
  const bool live = std::ranges::find(words, "--live") != words.end();
  const bool withStatistics = std::ranges::find(words, "--stats") != words.end();
  if (live || withStatistics) {
    if (!live) return usageError("--stats needs --live (see --help)");
    if (words.size() != (withStatistics ? 2u : 1u)) return usageError("detect --live takes only --stats (see --help)");
    return detectLive(withStatistics);
  }
  int32_t printed = 0;
  for (char* fileName : args) {
    if (const int status = detectFile(fileName, printed); status != ExitOk) return status;
  }
  return ExitOk;
}

}  // namespace quillix::cli
