#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/bytes.h"

struct nghttp2_hd_inflater;

namespace quillix::h2 {

struct HeaderPair {
  std::string name;
  std::string value;
};

// The HPACK decoder of one direction of a connection: its dynamic table lives from the
// connection's first header block to its last, so every block must pass through in order.
class HeaderBlockDecoder {
 public:
  // `maxTableBytes` bounds the dynamic table the encoder may ask for with a size update;
  // `maxListBytes` the names and values of one block.
  HeaderBlockDecoder(size_t maxTableBytes, size_t maxListBytes);
  ~HeaderBlockDecoder();
  HeaderBlockDecoder(const HeaderBlockDecoder&) = delete;
  HeaderBlockDecoder& operator=(const HeaderBlockDecoder&) = delete;

  // Decodes one whole header block; false when it is malformed or too large, after which the
  // table no longer matches the encoder's and the decoder must not be used again.
  bool decode(Bytes block, std::vector<HeaderPair>& headers);

 private:
  nghttp2_hd_inflater* inflater_ = nullptr;
  size_t maxListBytes_;
};

}  // namespace quillix::h2
