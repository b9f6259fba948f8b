#include "tls/handshake_stream.h"

#include <algorithm>

namespace quillix::tls {

void HandshakeStream::add(std::span<const uint8_t> content, const std::function<void(uint8_t type)>& ended) {
  size_t at = 0;
  while (at < content.size()) {
    if (headerHeld_ < header_.size()) {
      header_[headerHeld_++] = content[at++];
      if (headerHeld_ < header_.size()) continue;
      bodyLeft_ = static_cast<uint32_t>(header_[1] << 16 | header_[2] << 8 | header_[3]);
    }
    const size_t taken = std::min<size_t>(bodyLeft_, content.size() - at);
    at += taken;
    bodyLeft_ -= static_cast<uint32_t>(taken);
    if (bodyLeft_ > 0) return;
    headerHeld_ = 0;
    ended(header_[0]);
  }
}

}  // namespace quillix::tls
