#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

struct nghttp2_hd_deflater;

namespace quillix::test {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// A client's HPACK encoder (nghttp2's deflater), keeping its dynamic table across blocks as a
// connection does.
class HeaderEncoder {
 public:
  explicit HeaderEncoder(size_t maxTableBytes = 4096);
  ~HeaderEncoder();
  HeaderEncoder(const HeaderEncoder&) = delete;
  HeaderEncoder& operator=(const HeaderEncoder&) = delete;

  std::string encode(const HeaderList& headers);
  // The next block begins with a dynamic table size update to `bytes`.
  void changeTableSize(size_t bytes);

 private:
  nghttp2_hd_deflater* deflater_ = nullptr;
};

inline constexpr char ConnectionPreface[] = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";

// One HTTP/2 frame: the 9-byte header, then the payload.
std::string http2Frame(uint8_t type, uint8_t flags, uint32_t streamId, const std::string& payload);

// The preface and an empty SETTINGS frame, as a client opens its connection.
std::string http2ConnectionStart();

// A HEADERS frame carrying the whole block, with END_HEADERS and END_STREAM.
std::string http2Headers(uint32_t streamId, const std::string& block);

}  // namespace quillix::test
