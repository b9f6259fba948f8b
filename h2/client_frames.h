#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "h2/header_block.h"

namespace quillix::h2 {

struct ReaderLimits {
  size_t maxHeaderBlockBytes = 64 * 1024;  // one request's HEADERS and CONTINUATION payloads together
  size_t maxTableBytes = 64 * 1024;        // the dynamic table an encoder may ask for
  size_t maxHeaderListBytes = 64 * 1024;   // the decoded names and values of one request
};

// The header list of one request the client opened.
struct RequestHeaders {
  uint32_t streamId = 0;
  std::vector<HeaderPair> fields;  // pseudo-header fields included, in the order sent
};

// Reads the client's side of an HTTP/2 connection: the connection preface, then frames. Header
// blocks (HEADERS and the CONTINUATION frames that follow it) are decoded in order, since they
// share the connection's HPACK table; every other frame is stepped over without being kept. A
// protocol error ends the reading for good.
class ClientFrameReader {
 public:
  using RequestSink = std::function<void(const RequestHeaders&)>;
  explicit ClientFrameReader(RequestSink sink, ReaderLimits limits = {});

  // The client's decrypted bytes, in order, in pieces of any size.
  void addBytes(Bytes bytes);
  bool broken() const { return broken_; }
  size_t memoryBytes() const { return held_.capacity() + block_.capacity(); }

  static bool startsWithPreface(Bytes bytes);

 private:
  bool readFrame(uint8_t type, uint8_t flags, uint32_t streamId, Bytes payload);
  bool readHeaders(uint8_t flags, uint32_t streamId, Bytes payload);
  bool appendBlockFragment(Bytes fragment, bool lastFragment);

  RequestSink sink_;
  ReaderLimits limits_;
  HeaderBlockDecoder decoder_;
  size_t prefaceLeft_;
  std::vector<uint8_t> held_;   // an incomplete frame header, or a HEADERS/CONTINUATION frame
  size_t skipLeft_ = 0;         // payload bytes of a frame that is stepped over
  std::vector<uint8_t> block_;  // the header block gathered so far
  uint32_t blockStream_ = 0;    // nonzero while CONTINUATION frames must follow
  bool broken_ = false;
};

}  // namespace quillix::h2
