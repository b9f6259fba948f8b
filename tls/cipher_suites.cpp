#include "tls/cipher_suites.h"

#include <algorithm>
#include <array>

namespace quillix::tls {
namespace {

constexpr std::array<CipherSuite, 15> Suites = {{
    {0x1301, Aead::Aes128Gcm, PrfHash::Sha256, 16, true},
    {0x1302, Aead::Aes256Gcm, PrfHash::Sha384, 32, true},
    {0x1303, Aead::ChaCha20Poly1305, PrfHash::Sha256, 32, true},
    {0xC02B, Aead::Aes128Gcm, PrfHash::Sha256, 16, false},  // ECDHE-ECDSA
    {0xC02C, Aead::Aes256Gcm, PrfHash::Sha384, 32, false},
    {0xC02F, Aead::Aes128Gcm, PrfHash::Sha256, 16, false},  // ECDHE-RSA
    {0xC030, Aead::Aes256Gcm, PrfHash::Sha384, 32, false},
    {0x009C, Aead::Aes128Gcm, PrfHash::Sha256, 16, false},  // RSA
    {0x009D, Aead::Aes256Gcm, PrfHash::Sha384, 32, false},
    {0x009E, Aead::Aes128Gcm, PrfHash::Sha256, 16, false},  // DHE-RSA
    {0x009F, Aead::Aes256Gcm, PrfHash::Sha384, 32, false},
    {0xCCA8, Aead::ChaCha20Poly1305, PrfHash::Sha256, 32, false},  // ECDHE-RSA
    {0xCCA9, Aead::ChaCha20Poly1305, PrfHash::Sha256, 32, false},  // ECDHE-ECDSA
    {0xCCAA, Aead::ChaCha20Poly1305, PrfHash::Sha256, 32, false},  // DHE-RSA
    {0xCCAC, Aead::ChaCha20Poly1305, PrfHash::Sha256, 32, false},  // ECDHE-PSK
}};

}  // namespace

std::optional<CipherSuite> cipherSuite(uint16_t id) {
  const auto found = std::ranges::find(Suites, id, &CipherSuite::id);
  if (found == Suites.end()) return std::nullopt;
  return *found;
}

}  // namespace quillix::tls
