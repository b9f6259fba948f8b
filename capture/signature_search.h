#pragma once

#include "capture/byte_match.h"

namespace quillix {

enum class Signature { None, SiteMarkerWithoutGet, GetRequest, Rtmp, Play };

// The signature that fires first in a frame and the offset where it starts.
struct SignatureHit {
  Signature signature = Signature::None;
  size_t offset = 0;

  bool operator==(const SignatureHit&) const = default;
};

// Ways of skipping bytes that cannot start a signature. They differ only in speed.
enum class CandidateSearch { Scalar, Sse2, Avx2 };

// True when this processor can run `search`.
bool candidateSearchAvailable(CandidateSearch search);

// Walks the frame offset by offset and reports the first signature test that fires: a site marker
// in a frame without any "GET", "GET /", an RTMP signature or a play-command signature. Uses the
// fastest search this processor offers.
SignatureHit firstSignature(Bytes packet);

// The same with a chosen search, which must be available.
SignatureHit firstSignature(Bytes packet, CandidateSearch search);

}  // namespace quillix
