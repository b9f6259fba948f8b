#include "tests/tls/http2_frames.h"

#include <nghttp2/nghttp2.h>

namespace quillix::test {

HeaderEncoder::HeaderEncoder(size_t maxTableBytes) { nghttp2_hd_deflate_new(&deflater_, maxTableBytes); }

HeaderEncoder::~HeaderEncoder() { nghttp2_hd_deflate_del(deflater_); }

std::string HeaderEncoder::encode(const HeaderList& headers) {
  std::vector<nghttp2_nv> fields;
  for (const auto& [name, value] : headers) {
    fields.push_back({reinterpret_cast<uint8_t*>(const_cast<char*>(name.data())),
                      reinterpret_cast<uint8_t*>(const_cast<char*>(value.data())), name.size(), value.size(),
                      NGHTTP2_NV_FLAG_NONE});
  }
  std::string block(nghttp2_hd_deflate_bound(deflater_, fields.data(), fields.size()), '\0');
  const ssize_t length = nghttp2_hd_deflate_hd(deflater_, reinterpret_cast<uint8_t*>(block.data()), block.size(),
                                               fields.data(), fields.size());
  block.resize(length < 0 ? 0 : static_cast<size_t>(length));
  return block;
}

void HeaderEncoder::changeTableSize(size_t bytes) { nghttp2_hd_deflate_change_table_size(deflater_, bytes); }

std::string http2Frame(uint8_t type, uint8_t flags, uint32_t streamId, const std::string& payload) {
  std::string frame;
  for (int shift : {16, 8, 0}) frame.push_back(static_cast<char>(payload.size() >> shift));
  frame.push_back(static_cast<char>(type));
  frame.push_back(static_cast<char>(flags));
  for (int shift : {24, 16, 8, 0}) frame.push_back(static_cast<char>(streamId >> shift));
  return frame + payload;
}

std::string http2ConnectionStart() { return std::string(ConnectionPreface) + http2Frame(0x4, 0, 0, ""); }

std::string http2Headers(uint32_t streamId, const std::string& block) { return http2Frame(0x1, 0x5, streamId, block); }

}  // namespace quillix::test
