#include "tools/quillix-cli/capture_sources.h"

#include <pcap/pcap.h>

#include <array>
#include <vector>

#include "capture/capture_start.h"
#include "capture/tcp_flow.h"
#include "platform/net/capture_devices.h"
#include "tls/key_log.h"
#include "tls/pcapng_secrets.h"

namespace quillix::cli {
namespace {

pcap_t* openCaptureFile(const std::string& fileName, std::string& problem) {
  std::array<char, PCAP_ERRBUF_SIZE> errorBuffer{};
  pcap_t* capture = pcap_open_offline(fileName.c_str(), errorBuffer.data());
  if (capture == nullptr) problem = "cannot read capture file " + fileName + ": " + errorBuffer.data();
  return capture;
}

}  // namespace

std::optional<std::string> readCaptureFile(const std::string& fileName, const std::function<void()>& afterFrame) {
  // A pcapng file's Decryption Secrets Blocks serve its TLS connections as a key log would.
  if (const std::optional<std::string> secrets = tls::captureFileSecrets(fileName)) {
    if (tls::sharedKeyLog().addText(*secrets) > 0) tls::sharedKeyLog().enable();
  }
  std::string problem;
  pcap_t* capture = openCaptureFile(fileName, problem);
  if (capture == nullptr) return problem;
  pcap_pkthdr* header = nullptr;
  const u_char* bytes = nullptr;
  int result = 0;
  TcpFlows flows(pcap_datalink(capture));
  while ((result = pcap_next_ex(capture, &header, &bytes)) == 1) {
    flows.handleFrame(Bytes(bytes, header->caplen));
    afterFrame();
  }
  if (result == PCAP_ERROR) problem = "capture file " + fileName + " is malformed: " + pcap_geterr(capture);
  pcap_close(capture);
  if (!problem.empty()) return problem;
  return std::nullopt;
}

std::optional<std::string> checkCaptureFile(const std::string& fileName) {
  std::string problem;
  pcap_t* capture = openCaptureFile(fileName, problem);
  if (capture == nullptr) return problem;
  pcap_close(capture);
  return std::nullopt;
}

std::optional<std::string> checkCaptureDevices() {
  const std::optional<std::vector<std::string>> devices = net::listCaptureDevices();
  if (!devices) return "cannot list the capture devices";
  if (devices->empty()) return "no capture device found (capturing needs root or the capture capabilities)";
  std::string firstFailure;
  for (const std::string& device : *devices) {
    const std::optional<std::string> reason = probeCaptureDevice(device);
    if (!reason) return std::nullopt;
    if (firstFailure.empty()) firstFailure = "cannot capture on device " + device + ": " + *reason;
  }
  return firstFailure;
}

}  // namespace quillix::cli
