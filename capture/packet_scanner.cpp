#include "capture/packet_scanner.h"

#include <mutex>
#include <string>

#include "capture/detection_table.h"
#include "capture/signature_search.h"
#include "capture/sniffed_rtmp.h"
#include "capture/url_classifier.h"

namespace quillix {
namespace {

// Frames this short cannot hold a request after their headers.
constexpr size_t MinimumScannedLength = 73;

// The text handed to the classifier: from `offset` to the first zero byte after it, or to the end.
std::string requestText(Bytes packet, size_t offset) {
  const Bytes rest = packet.subspan(offset);
  size_t length = 0;
  while (length < rest.size() && rest[length] != 0) ++length;
  return std::string(reinterpret_cast<const char*>(rest.data()), length);
}

void handleDeferredHosts(Bytes packet, const RequestClient& client) {
  for (size_t k = findFrom(packet, 0, "Host"); k < packet.size(); k = findFrom(packet, k + 1, "Host")) {
    const std::string text = requestText(packet, k);
    PendingHost = extractHostValue(text);
    classifyDeferredRequest(client);
  }
}

}  // namespace

RequestClient clientAt(const net::IpAddress& source) { return {net::isOwnAddress(source), net::addressText(source)}; }

void scanPacket(Bytes packet, const net::IpAddress& source) {
  if (packet.size() < MinimumScannedLength) return;
  const auto [signature, offset] = firstSignature(packet);
  if (signature == Signature::None) return;
  // Outside the lock: the machine's addresses are read again now and then.
  const RequestClient client = clientAt(source);
  std::lock_guard lock(detectionLock());
  switch (signature) {
    case Signature::SiteMarkerWithoutGet:
      handleDeferredHosts(packet, client);
      break;
    case Signature::GetRequest:
      classifyRequest(requestText(packet, offset), client);
      break;
    case Signature::Rtmp:
      parseSniffedConnect(packet, client);
      commitSniffedRtmpRequestIfComplete();
      break;
    case Signature::Play:
      parseSniffedPlay(packet, client);
      commitSniffedRtmpRequestIfComplete();
      break;
    case Signature::None:
      break;
  }
}

}  // namespace quillix
