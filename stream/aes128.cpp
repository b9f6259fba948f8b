#include "stream/aes128.h"

namespace quillix::stream {

bool decryptAes128Cbc(std::span<const uint8_t>, const std::array<uint8_t, 16>&, std::span<const uint8_t>,
                      std::vector<uint8_t>& plain) {
  plain.clear();
  return false;
}

}  // namespace quillix::stream
