// Feeds frames to the packet scanner the way capture threads do. One input holds several frames
// separated by the bytes 0xFF 0xFE 0xFD, so that state carried between frames (a pending path,
// half a sniffed RTMP request) is exercised too.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "capture/detection_table.h"
#include "capture/packet_scanner.h"
#include "capture/sniffed_rtmp.h"

using namespace quillix;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool offline = [] {
    setSniffedRtmpNameLookup([](const std::string&) -> std::optional<std::string> { return "10.0.0.1"; });
    return true;
  }();
  (void)offline;
  clearDetections();
  PendingPath.clear();
  PendingHost.clear();
  SniffedRtmpRequest = RtmpRequestFields{};

  const Bytes input(data, size);
  constexpr std::string_view separator("\xFF\xFE\xFD", 3);
  size_t start = 0;
  while (start <= size) {
    const size_t end = findFrom(input, start, separator);
    scanPacket(input.subspan(start, end - start), {});
    start = end + separator.size();
  }
  return 0;
}
