#include "capture/packet_scanner.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <array>
#include <mutex>
#include <string>

#include "capture/domains.h"
#include "capture/job_table.h"
#include "capture/sniffed_rtmp.h"
#include "capture/url_classifier.h"

namespace quillix {
namespace {

// Frames this short cannot hold a request after their headers.
constexpr size_t MinimumScannedLength = 73;

constexpr std::array<std::string_view, 4> rtmpSignatures = {"rtmp", "r\xC3tmp", "rt\xC3mp", "rtm\xC3p"};
constexpr std::array<std::string_view, 5> playSignatures = {
    std::string_view("play\0", 5), std::string_view("p\xC3lay\0", 6), std::string_view("pl\xC3" "ay\0", 6),
    std::string_view("pla\xC3y\0", 6), std::string_view("play\xC3", 5)};

bool anyMatchesAt(Bytes packet, size_t offset, std::span<const std::string_view> signatures) {
  for (std::string_view signature : signatures) {
    if (matchesAt(packet, offset, signature)) return true;
  }
  return false;
}

// The text handed to the classifier: from `offset` to the first zero byte after it, or to the end.
std::string requestText(Bytes packet, size_t offset) {
  const Bytes rest = packet.subspan(offset);
  size_t length = 0;
  while (length < rest.size() && rest[length] != 0) ++length;
  return std::string(reinterpret_cast<const char*>(rest.data()), length);
}

void handleDeferredHosts(Bytes packet) {
  for (size_t k = findFrom(packet, 0, "Host"); k < packet.size(); k = findFrom(packet, k + 1, "Host")) {
    const std::string text = requestText(packet, k);
    PendingHost = extractHostValue(text);
    classifyDeferredRequest();
  }
}

constexpr uint8_t SiteMarkerStart = static_cast<uint8_t>(domains::SiteMarker.front());

bool canStartSignature(uint8_t byte) { return byte == 'G' || byte == 'r' || byte == 'p' || byte == SiteMarkerStart; }

// The first offset at or after `from` whose byte can start a signature, or packet.size(). Media
// payload rarely holds one of these bytes, so whole blocks of 16 are skipped at once.
size_t nextCandidate(Bytes packet, size_t from) {
#ifdef __SSE2__
  const __m128i get = _mm_set1_epi8('G');
  const __m128i rtmp = _mm_set1_epi8('r');
  const __m128i play = _mm_set1_epi8('p');
  const __m128i marker = _mm_set1_epi8(static_cast<char>(SiteMarkerStart));
  for (; from + 16 <= packet.size(); from += 16) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(packet.data() + from));
    const __m128i hits = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(block, get), _mm_cmpeq_epi8(block, rtmp)),
                                      _mm_or_si128(_mm_cmpeq_epi8(block, play), _mm_cmpeq_epi8(block, marker)));
    if (const int mask = _mm_movemask_epi8(hits); mask != 0) return from + static_cast<size_t>(__builtin_ctz(mask));
  }
#endif
  while (from < packet.size() && !canStartSignature(packet[from])) ++from;
  return from;
}

enum class Signature { None, SiteMarkerWithoutGet, GetRequest, Rtmp, Play };

// Which test fires first, and where. Every signature family starts with its own byte ('G', 'r',
// 'p' and the marker's first letter), so at most one family can fire at an offset; a site
// marker in a frame that holds a "GET" anywhere does not fire.
Signature firstSignature(Bytes packet, size_t& offset) {
  static_assert(std::string_view("Grp").find(domains::SiteMarker.front()) == std::string_view::npos);
  for (offset = nextCandidate(packet, 0); offset < packet.size(); offset = nextCandidate(packet, offset + 1)) {
    switch (packet[offset]) {
      case 'G':
        if (matchesAt(packet, offset, "GET /")) return Signature::GetRequest;
        break;
      case 'r':
        if (anyMatchesAt(packet, offset, rtmpSignatures)) return Signature::Rtmp;
        break;
      case 'p':
        if (anyMatchesAt(packet, offset, playSignatures)) return Signature::Play;
        break;
      case SiteMarkerStart:
        if (matchesAt(packet, offset, domains::SiteMarker) && findFrom(packet, 0, "GET") == packet.size()) {
          return Signature::SiteMarkerWithoutGet;
        }
        break;
      default:
        break;
    }
  }
  return Signature::None;
}

}  // namespace

void scanPacket(Bytes packet) {
  if (packet.size() < MinimumScannedLength) return;
  size_t offset = 0;
  const Signature signature = firstSignature(packet, offset);
  if (signature == Signature::None) return;
  std::lock_guard lock(detectionLock());
  switch (signature) {
    case Signature::SiteMarkerWithoutGet:
      handleDeferredHosts(packet);
      break;
    case Signature::GetRequest:
      classifyRequest(requestText(packet, offset));
      break;
    case Signature::Rtmp:
      parseSniffedConnect(packet);
      commitSniffedRtmpRequestIfComplete();
      break;
    case Signature::Play:
      parseSniffedPlay(packet);
      commitSniffedRtmpRequestIfComplete();
      break;
    case Signature::None:
      break;
  }
}

}  // namespace quillix
