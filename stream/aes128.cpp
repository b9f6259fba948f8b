#include "stream/aes128.h"

#include <openssl/evp.h>

#include <climits>
#include <memory>

namespace quillix::stream {
namespace {

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

}  // namespace

bool decryptAes128Cbc(std::span<const uint8_t> key, const std::array<uint8_t, 16>& iv, std::span<const uint8_t> cipher,
                      std::vector<uint8_t>& plain) {
  plain.clear();
  // EVP takes lengths as int; a segment is never near 2 GiB, and one that claims to be is refused.
  if (key.size() != 16 || cipher.size() % 16 != 0 || cipher.empty() || cipher.size() > INT_MAX - 16) return false;
  const CipherContext context(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  if (!context || EVP_DecryptInit_ex(context.get(), EVP_aes_128_cbc(), nullptr, key.data(), iv.data()) != 1) {
    return false;
  }
  plain.resize(cipher.size() + 16);
  int written = 0;
  int finalWritten = 0;
  if (EVP_DecryptUpdate(context.get(), plain.data(), &written, cipher.data(), static_cast<int>(cipher.size())) != 1 ||
      EVP_DecryptFinal_ex(context.get(), plain.data() + written, &finalWritten) != 1) {
    plain.clear();
    return false;
  }
  plain.resize(static_cast<size_t>(written + finalWritten));
  return true;
}

}  // namespace quillix::stream
