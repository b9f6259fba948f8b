#include "tls/key_schedule.h"

#include <openssl/core_names.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

#include <array>
#include <string>
#include <string_view>

namespace quillix::tls {
namespace {

constexpr std::string_view KeyExpansion = "key expansion";
constexpr std::string_view Tls13LabelPrefix = "tls13 ";

char* digestName(const CipherSuite& suite) {
  return const_cast<char*>(suite.hash == PrfHash::Sha384 ? "SHA384" : "SHA256");
}

void* mutableBytes(const void* bytes) { return const_cast<void*>(bytes); }

// Runs one of OpenSSL's KDFs by name with the given parameters into `length` bytes.
std::optional<std::vector<uint8_t>> deriveBytes(const char* kdfName, const OSSL_PARAM* params, size_t length) {
  EVP_KDF* kdf = EVP_KDF_fetch(nullptr, kdfName, nullptr);
  EVP_KDF_CTX* context = kdf == nullptr ? nullptr : EVP_KDF_CTX_new(kdf);
  std::vector<uint8_t> output(length);
  const bool derived = context != nullptr && EVP_KDF_derive(context, output.data(), output.size(), params) > 0;
  EVP_KDF_CTX_free(context);
  EVP_KDF_free(kdf);
  if (!derived) return std::nullopt;
  return output;
}

}  // namespace

std::optional<TrafficKeys> tls12ClientKeys(const CipherSuite& suite, const Secret& masterSecret,
                                           const ClientRandom& clientRandom, const ClientRandom& serverRandom) {
  std::vector<uint8_t> seed(KeyExpansion.begin(), KeyExpansion.end());
  seed.insert(seed.end(), serverRandom.begin(), serverRandom.end());
  seed.insert(seed.end(), clientRandom.begin(), clientRandom.end());
  const std::array<OSSL_PARAM, 4> params = {
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digestName(suite), 0),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SECRET, mutableBytes(masterSecret.data()), masterSecret.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SEED, seed.data(), seed.size()),
      OSSL_PARAM_construct_end(),
  };
  // AEAD suites have no MAC keys: the block is client key, server key, client IV, server IV.
  const std::optional<std::vector<uint8_t>> block =
      deriveBytes("TLS1-PRF", params.data(), 2 * (suite.keyLength + suite.ivLength()));
  if (!block || masterSecret.empty()) return std::nullopt;
  const auto keyEnd = block->begin() + static_cast<std::ptrdiff_t>(suite.keyLength);
  const auto ivBegin = block->begin() + static_cast<std::ptrdiff_t>(2 * suite.keyLength);
  return TrafficKeys{{block->begin(), keyEnd}, {ivBegin, ivBegin + static_cast<std::ptrdiff_t>(suite.ivLength())}};
}

std::optional<std::vector<uint8_t>> hkdfExpandLabel(const CipherSuite& suite, const Secret& secret,
                                                    std::string_view label, size_t length) {
  int mode = EVP_KDF_HKDF_MODE_EXPAND_ONLY;
  const std::array<OSSL_PARAM, 6> params = {
      OSSL_PARAM_construct_int(OSSL_KDF_PARAM_MODE, &mode),
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digestName(suite), 0),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, mutableBytes(secret.data()), secret.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_PREFIX, mutableBytes(Tls13LabelPrefix.data()),
                                        Tls13LabelPrefix.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_LABEL, mutableBytes(label.data()), label.size()),
      OSSL_PARAM_construct_end(),
  };
  return deriveBytes("TLS13-KDF", params.data(), length);
}

std::optional<Secret> hkdfExtract(const CipherSuite& suite, std::span<const uint8_t> salt,
                                  std::span<const uint8_t> key) {
  int mode = EVP_KDF_HKDF_MODE_EXTRACT_ONLY;
  const std::array<OSSL_PARAM, 5> params = {
      OSSL_PARAM_construct_int(OSSL_KDF_PARAM_MODE, &mode),
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digestName(suite), 0),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, mutableBytes(key.data()), key.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, mutableBytes(salt.data()), salt.size()),
      OSSL_PARAM_construct_end(),
  };
  return deriveBytes("HKDF", params.data(), suite.hashLength());
}

std::optional<TrafficKeys> tls13TrafficKeys(const CipherSuite& suite, const Secret& trafficSecret) {
  std::optional<std::vector<uint8_t>> key = hkdfExpandLabel(suite, trafficSecret, "key", suite.keyLength);
  std::optional<std::vector<uint8_t>> iv = hkdfExpandLabel(suite, trafficSecret, "iv", suite.ivLength());
  if (!key || !iv) return std::nullopt;
  return TrafficKeys{std::move(*key), std::move(*iv)};
}

std::optional<Secret> tls13NextTrafficSecret(const CipherSuite& suite, const Secret& trafficSecret) {
  return hkdfExpandLabel(suite, trafficSecret, "traffic upd", suite.hashLength());
}

}  // namespace quillix::tls
