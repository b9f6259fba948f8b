#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <span>

namespace quillix::tls {

// Follows the handshake messages of one direction through the contents of its handshake records,
// where a message may span records and a record may hold several. Only their types are wanted:
// the bodies are stepped over, so that a large message (a client's certificate chain) costs
// nothing to hold.
class HandshakeStream {
 public:
  // Calls `ended` with the type of every message whose last byte is in `content`.
  void add(std::span<const uint8_t> content, const std::function<void(uint8_t type)>& ended);

 private:
  std::array<uint8_t, 4> header_{};
  size_t headerHeld_ = 0;
  uint32_t bodyLeft_ = 0;
};

}  // namespace quillix::tls
