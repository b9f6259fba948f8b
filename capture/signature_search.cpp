#include "capture/signature_search.h"

#ifdef __x86_64__
#include <immintrin.h>
#endif

#include <array>

#include "capture/domains.h"

namespace quillix {
namespace {

constexpr uint8_t Continuation3 = 0xC3;

constexpr std::array<std::string_view, 4> rtmpSignatures = {"rtmp", "r\xC3tmp", "rt\xC3mp", "rtm\xC3p"};
// 0xC3 is written \303 here: a hex escape would swallow the "a" of "ay".
constexpr std::array<std::string_view, 5> playSignatures = {
    std::string_view("play\0", 5), std::string_view("p\303lay\0", 6), std::string_view("pl\303ay\0", 6),
    std::string_view("pla\303y\0", 6), std::string_view("play\303\0", 6)};

constexpr uint8_t MarkerFirst = static_cast<uint8_t>(domains::SiteMarker[0]);
constexpr uint8_t MarkerSecond = static_cast<uint8_t>(domains::SiteMarker[1]);

// Every signature starts with one of these byte pairs: "GE", "rt" or "r" 0xC3, "pl" or "p" 0xC3,
// and the site marker's first two letters. Media payload holds such a pair about once in ten
// thousand bytes, where single starting letters come every few dozen bytes.
constexpr bool isCandidatePair(uint8_t first, uint8_t second) {
  switch (first) {
    case 'G':
      return second == 'E';
    case 'r':
      return second == 't' || second == Continuation3;
    case 'p':
      return second == 'l' || second == Continuation3;
    case MarkerFirst:
      return second == MarkerSecond;
    default:
      return false;
  }
}

// A table keeps the byte-by-byte walk free of branches that random payload would mispredict.
constexpr std::array<bool, 256> CanStartPair = [] {
  std::array<bool, 256> table{};
  for (uint8_t first : {uint8_t{'G'}, uint8_t{'r'}, uint8_t{'p'}, MarkerFirst}) table[first] = true;
  return table;
}();

// Each search returns the first offset at or after `from` that starts a candidate pair, or
// packet.size(). A pair needs two bytes, and no signature fits in the last byte anyway.
size_t nextCandidateScalar(Bytes packet, size_t from) {
  for (; from + 1 < packet.size(); ++from) {
    if (CanStartPair[packet[from]] && isCandidatePair(packet[from], packet[from + 1])) return from;
  }
  return packet.size();
}

#ifdef __x86_64__

__m128i is(__m128i block, uint8_t byte) { return _mm_cmpeq_epi8(block, _mm_set1_epi8(static_cast<char>(byte))); }

// Lanes where the bytes at `first` and the bytes one further at `second` form a candidate pair.
__m128i candidateLanes(__m128i first, __m128i second) {
  const __m128i secondContinues = is(second, Continuation3);
  const __m128i get = _mm_and_si128(is(first, 'G'), is(second, 'E'));
  const __m128i rtmp = _mm_and_si128(is(first, 'r'), _mm_or_si128(is(second, 't'), secondContinues));
  const __m128i play = _mm_and_si128(is(first, 'p'), _mm_or_si128(is(second, 'l'), secondContinues));
  const __m128i marker = _mm_and_si128(is(first, MarkerFirst), is(second, MarkerSecond));
  return _mm_or_si128(_mm_or_si128(get, rtmp), _mm_or_si128(play, marker));
}

size_t nextCandidateSse2(Bytes packet, size_t from) {
  const uint8_t* data = packet.data();
  for (; from + 17 <= packet.size(); from += 16) {
    const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + from));
    const __m128i second = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + from + 1));
    if (const int mask = _mm_movemask_epi8(candidateLanes(first, second)); mask != 0) {
      return from + static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
    }
  }
  return nextCandidateScalar(packet, from);
}

__attribute__((target("avx2"))) __m256i is(__m256i block, uint8_t byte) {
  return _mm256_cmpeq_epi8(block, _mm256_set1_epi8(static_cast<char>(byte)));
}

__attribute__((target("avx2"))) __m256i candidateLanes(__m256i first, __m256i second) {
  const __m256i secondContinues = is(second, Continuation3);
  const __m256i get = _mm256_and_si256(is(first, 'G'), is(second, 'E'));
  const __m256i rtmp = _mm256_and_si256(is(first, 'r'), _mm256_or_si256(is(second, 't'), secondContinues));
  const __m256i play = _mm256_and_si256(is(first, 'p'), _mm256_or_si256(is(second, 'l'), secondContinues));
  const __m256i marker = _mm256_and_si256(is(first, MarkerFirst), is(second, MarkerSecond));
  return _mm256_or_si256(_mm256_or_si256(get, rtmp), _mm256_or_si256(play, marker));
}

__attribute__((target("avx2"))) size_t nextCandidateAvx2(Bytes packet, size_t from) {
  const uint8_t* data = packet.data();
  for (; from + 33 <= packet.size(); from += 32) {
    const __m256i first = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + from));
    const __m256i second = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + from + 1));
    if (const int mask = _mm256_movemask_epi8(candidateLanes(first, second)); mask != 0) {
      return from + static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
    }
  }
  return nextCandidateSse2(packet, from);
}

#endif

bool anyMatchesAt(Bytes packet, size_t offset, std::span<const std::string_view> signatures) {
  for (std::string_view signature : signatures) {
    if (matchesAt(packet, offset, signature)) return true;
  }
  return false;
}

// Every signature family starts with its own byte ('G', 'r', 'p' and the marker's first letter),
// so at most one family can fire at an offset; a site marker in a frame that holds a "GET"
// anywhere does not fire.
Signature signatureAt(Bytes packet, size_t offset) {
  static_assert(std::string_view("Grp").find(domains::SiteMarker.front()) == std::string_view::npos);
  switch (packet[offset]) {
    case 'G':
      return matchesAt(packet, offset, "GET /") ? Signature::GetRequest : Signature::None;
    case 'r':
      return anyMatchesAt(packet, offset, rtmpSignatures) ? Signature::Rtmp : Signature::None;
    case 'p':
      return anyMatchesAt(packet, offset, playSignatures) ? Signature::Play : Signature::None;
    case MarkerFirst:
      return matchesAt(packet, offset, domains::SiteMarker) && findFrom(packet, 0, "GET") == packet.size()
                 ? Signature::SiteMarkerWithoutGet
                 : Signature::None;
    default:
      return Signature::None;
  }
}

using NextCandidate = size_t (*)(Bytes packet, size_t from);

template <NextCandidate next>
SignatureHit firstSignatureWith(Bytes packet) {
  for (size_t offset = next(packet, 0); offset < packet.size(); offset = next(packet, offset + 1)) {
    if (const Signature signature = signatureAt(packet, offset); signature != Signature::None) {
      return {signature, offset};
    }
  }
  return {};
}

using SignatureFinder = SignatureHit (*)(Bytes packet);

SignatureFinder finderFor(CandidateSearch search) {
  switch (search) {
#ifdef __x86_64__
    case CandidateSearch::Avx2:
      return firstSignatureWith<nextCandidateAvx2>;
    case CandidateSearch::Sse2:
      return firstSignatureWith<nextCandidateSse2>;
#endif
    default:
      return firstSignatureWith<nextCandidateScalar>;
  }
}

SignatureFinder fastestFinder() {
  for (CandidateSearch search : {CandidateSearch::Avx2, CandidateSearch::Sse2}) {
    if (candidateSearchAvailable(search)) return finderFor(search);
  }
  return finderFor(CandidateSearch::Scalar);
}

}  // namespace

bool candidateSearchAvailable(CandidateSearch search) {
  switch (search) {
#ifdef __x86_64__
    case CandidateSearch::Avx2:
      __builtin_cpu_init();
      return __builtin_cpu_supports("avx2");
    case CandidateSearch::Sse2:
      return true;
#endif
    case CandidateSearch::Scalar:
      return true;
    default:
      return false;
  }
}

SignatureHit firstSignature(Bytes packet) {
  static const SignatureFinder fastest = fastestFinder();
  return fastest(packet);
}

SignatureHit firstSignature(Bytes packet, CandidateSearch search) { return finderFor(search)(packet); }

}  // namespace quillix
