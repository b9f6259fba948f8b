#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "base/bytes.h"
#include "base/job_types.h"

namespace quillix::h3 {

struct ReaderLimits {
  size_t maxHeaderBlockBytes = 64 * 1024;  // one HEADERS frame's payload
  size_t maxTableBytes = 64 * 1024;        // the QPACK dynamic table the client's encoder may set
  size_t maxHeaderListBytes = 64 * 1024;   // the decoded names and values of one request
  size_t maxBlockedStreams = 100;          // requests waiting for encoder instructions
  size_t maxStreams = 256;                 // streams followed at once; the least recently used go first
  size_t maxHeldBytes = 256 * 1024;        // header blocks gathered or waiting, of all streams together
};

// The header list of one request the client opened.
struct RequestHeaders {
  uint64_t streamId = 0;
  std::vector<HeaderField> fields;  // pseudo-header fields included, in the order sent
};

// Reads the client's side of an HTTP/3 connection, stream by stream. Bidirectional streams carry
// requests: their first HEADERS frame is decoded and handed on, the rest of the stream stepped
// over. Unidirectional streams are known by their type: the QPACK encoder stream feeds the dynamic
// table, the control stream and others are stepped over. A request whose header block needs
// encoder instructions that have not come yet waits for them (bounded). A fault of the connection
// as a whole (the encoder stream) ends the reading for good; a fault of one request stream ends
// that stream only.
class ClientStreams {
 public:
  using RequestSink = std::function<void(const RequestHeaders&)>;
  explicit ClientStreams(RequestSink sink, ReaderLimits limits = {});
  ~ClientStreams();
  ClientStreams(const ClientStreams&) = delete;
  ClientStreams& operator=(const ClientStreams&) = delete;

  // The next bytes of client-initiated stream `streamId`, in order from its offset 0 on; `fin`
  // when the stream ends with them.
  void addStreamBytes(uint64_t streamId, Bytes bytes, bool fin);
  // A stream that will get no more bytes: reset, or a gap in it given up on.
  void abandonStream(uint64_t streamId);

  bool broken() const;
  size_t memoryBytes() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace quillix::h3
