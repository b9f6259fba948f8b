#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace quillix::stream {

// Decrypts one AES-128-CBC segment and removes its PKCS#7 padding. Returns false, leaving `plain`
// empty, when the key is not 16 bytes long or the padding is not valid (a wrong key, a cut segment).
bool decryptAes128Cbc(std::span<const uint8_t> key, const std::array<uint8_t, 16>& iv, std::span<const uint8_t> cipher,
                      std::vector<uint8_t>& plain);

}  // namespace quillix::stream
