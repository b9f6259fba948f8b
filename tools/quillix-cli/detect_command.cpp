#include <pcap/pcap.h>

#include <array>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "capture/capture_start.h"
#include "capture/job_table.h"
#include "capture/tcp_flow.h"
#include "platform/net/capture_devices.h"
#include "platform/sys/time_service.h"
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
  TcpFlows flows(pcap_datalink(capture));
  while ((result = pcap_next_ex(capture, &header, &bytes)) == 1) {
    flows.handleFrame(Bytes(bytes, header->caplen));
    printNewDetections(printed);
  }
  const std::string failure = result == PCAP_ERROR ? pcap_geterr(capture) : "";
  pcap_close(capture);
  if (!failure.empty()) return usageError("capture file " + fileName + " is malformed: " + failure);
  return ExitOk;
}

int detectLive() {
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
