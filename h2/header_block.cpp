#include "h2/header_block.h"

#include <nghttp2/nghttp2.h>

namespace quillix::h2 {

HeaderBlockDecoder::HeaderBlockDecoder(size_t maxTableBytes, size_t maxListBytes) : maxListBytes_(maxListBytes) {
  if (nghttp2_hd_inflate_new(&inflater_) != 0) {
    inflater_ = nullptr;
    return;
  }
  nghttp2_hd_inflate_change_table_size(inflater_, maxTableBytes);
}

HeaderBlockDecoder::~HeaderBlockDecoder() { nghttp2_hd_inflate_del(inflater_); }

bool HeaderBlockDecoder::decode(Bytes block, std::vector<HeaderPair>& headers) {
  if (inflater_ == nullptr) return false;
  headers.clear();
  size_t listBytes = 0;
  for (;;) {
    nghttp2_nv field{};
    int flags = 0;
    const ssize_t used = nghttp2_hd_inflate_hd2(inflater_, &field, &flags, block.data(), block.size(), 1);
    if (used < 0) return false;
    block = block.subspan(static_cast<size_t>(used));
    if ((flags & NGHTTP2_HD_INFLATE_EMIT) != 0) {
      listBytes += field.namelen + field.valuelen;
      if (listBytes > maxListBytes_) return false;
      headers.push_back({std::string(reinterpret_cast<const char*>(field.name), field.namelen),
                         std::string(reinterpret_cast<const char*>(field.value), field.valuelen)});
    }
    if ((flags & NGHTTP2_HD_INFLATE_FINAL) != 0) {
      nghttp2_hd_inflate_end_headers(inflater_);
      return true;
    }
    if (used == 0 && (flags & NGHTTP2_HD_INFLATE_EMIT) == 0) return false;
  }
}

}  // namespace quillix::h2
