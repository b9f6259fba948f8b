#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

struct nghttp3_qpack_encoder;

namespace quillix::test {

using Http3HeaderList = std::vector<std::pair<std::string, std::string>>;

// A client's QPACK encoder (nghttp3's), with a dynamic table it fills through its encoder stream
// and header blocks allowed to refer to entries the decoder may not have yet, as browsers do.
class QpackEncoder {
 public:
  explicit QpackEncoder(size_t tableCapacity = 4096, size_t blockedStreams = 100);
  ~QpackEncoder();
  QpackEncoder(const QpackEncoder&) = delete;
  QpackEncoder& operator=(const QpackEncoder&) = delete;

  // The header block of a request on `streamId`; the encoder stream instructions it needs are
  // added to those that instructions() gives next.
  std::string encode(uint64_t streamId, const Http3HeaderList& headers);
  // The encoder stream instructions written since the last call.
  std::string instructions();

 private:
  nghttp3_qpack_encoder* encoder_ = nullptr;
  std::string instructions_;
};

// A variable-length integer in its shortest form.
std::string http3Varint(uint64_t value);

// One HTTP/3 frame: its type, its length, then the payload.
std::string http3Frame(uint64_t type, const std::string& payload);

// The first bytes of a unidirectional stream of type `type`.
std::string http3StreamType(uint64_t type);

}  // namespace quillix::test
