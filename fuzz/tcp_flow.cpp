// Feeds the flow layer, and through it the packet scanner, the segments of a client's stream in
// any order, repeated, overlapping and truncated, or arbitrary frames of any link type.
//
// Input: byte 0 chooses the link type (bits 0-2), IPv6 (bit 3), IPv6 extension headers (bit 4),
// small limits (bit 5) and arbitrary frames (bit 6). Bytes 1-4 are the stream's first sequence
// number, byte 5 the number of segments; then six bytes per segment: where it starts in the
// stream (2), its length (2), its TCP flags with bit 7 choosing a second flow (1), and how many
// bytes its frame loses at the end (1). The rest of the input is the client's stream. With
// arbitrary frames, everything after byte 0 is frames separated by the bytes 0xFF 0xFE 0xFD.
#include "capture/tcp_flow.h"

#include <pcap/dlt.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "capture/detection_table.h"
#include "capture/sniffed_rtmp.h"
#include "base/byte_cursor.h"
#include "tests/capture/frame_builder.h"

using namespace quillix;

namespace {

constexpr std::array<int, 8> LinkTypes = {DLT_EN10MB, DLT_LINUX_SLL, DLT_LINUX_SLL2, DLT_NULL,
                                          DLT_LOOP,   DLT_RAW,       DLT_IPV4,       DLT_IPV6};
constexpr size_t MaxSegments = 64;

void checkBounds(const TcpFlows& flows, const FlowLimits& limits) {
  if (flows.pendingRequests() > limits.maxFlows || flows.memoryBytes() > flows.memoryBound()) __builtin_trap();
}

void feedFrames(TcpFlows& flows, Bytes input) {
  constexpr std::string_view separator("\xFF\xFE\xFD", 3);
  for (size_t start = 0; start <= input.size();) {
    const size_t end = findFrom(input, start, separator);
    flows.handleFrame(input.subspan(start, end - start));
    start = end + separator.size();
  }
}

void feedSegments(TcpFlows& flows, const FlowLimits& limits, int linkType, uint8_t options, Bytes input) {
  base::ByteCursor cursor(input);
  const uint32_t firstSequence = cursor.readInt32().value_or(0);
  const size_t count = std::min<size_t>(cursor.readByte().value_or(0), MaxSegments);
  const size_t descriptorBytes = std::min(count * 6, cursor.remaining());
  base::ByteCursor descriptors(cursor.readBytes(descriptorBytes).value_or(Bytes()));
  const Bytes stream = cursor.rest();
  const std::string_view streamText(reinterpret_cast<const char*>(stream.data()), stream.size());
  while (descriptors.remaining() >= 6) {
    const size_t start = std::min<size_t>(*descriptors.readInt16(), stream.size());
    const size_t length = std::min<size_t>(*descriptors.readInt16(), stream.size() - start);
    const uint8_t flags = *descriptors.readByte();
    const uint8_t cut = *descriptors.readByte();
    const test::SegmentShape shape{.sequence = firstSequence + static_cast<uint32_t>(start),
                                 .sourcePort = static_cast<uint16_t>((flags & 0x80) != 0 ? 50001 : 50000),
                                 .flags = static_cast<uint8_t>(flags & 0x1F),
                                 .ipv6 = (options & 0x08) != 0,
                                 .ipv6ExtensionHeaders = (options & 0x10) != 0};
    const test::Frame frame = test::linkFrame(linkType, test::ipPacket(streamText.substr(start, length), shape));
    flows.handleFrame(test::bytesOf(frame).first(frame.size() - std::min<size_t>(cut, frame.size())));
    checkBounds(flows, limits);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool offline = [] {
    setSniffedRtmpNameLookup([](const std::string&) -> std::optional<std::string> { return "10.0.0.1"; });
    return true;
  }();
  (void)offline;
  if (size == 0) return 0;
  clearDetections();
  PendingPath.clear();
  PendingHost.clear();
  SniffedRtmpRequest = RtmpRequestFields{};

  const uint8_t options = data[0];
  const int linkType = LinkTypes[options & 0x07];
  const FlowLimits limits = (options & 0x20) != 0 ? FlowLimits{.maxFlows = 1, .bytesPerFlow = 300} : FlowLimits{};
  TcpFlows flows(linkType, scanPacket, limits);
  const Bytes input = Bytes(data, size).subspan(1);
  if ((options & 0x40) != 0) {
    feedFrames(flows, input);
  } else {
    feedSegments(flows, limits, linkType, options, input);
  }
  checkBounds(flows, limits);
  return 0;
}
