#pragma once

#include <cstddef>
#include <optional>

#include "capture/byte_match.h"

namespace quillix {

// A request the detection rules read whole, as its first segment announces it: an HTTP GET
// head, or an RTMP connect or play command, whose message length its first chunk header gives.
struct ClientRequest {
  enum class Kind { None, HttpHead, RtmpCommand };
  Kind kind = Kind::None;
  size_t rtmpWireLength = 0;  // the command message on the wire, chunk headers included
};

// The request that `payload`, the first bytes of a client's segment, begins; Kind::None when it
// begins none. Looks at a few leading bytes only.
ClientRequest requestStartingWith(Bytes payload);

// The length of the request at the start of `held` once all of it is there. An HTTP head is
// looked for from `searchFrom` on (a little before where the previous search ended).
std::optional<size_t> requestLength(const ClientRequest& request, Bytes held, size_t searchFrom = 0);

}  // namespace quillix
