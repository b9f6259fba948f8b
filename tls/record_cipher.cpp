#include "tls/record_cipher.h"

#include <openssl/evp.h>

#include <array>

namespace quillix::tls {
namespace {

constexpr size_t TagLength = 16;
constexpr size_t ExplicitNonceLength = 8;

const EVP_CIPHER* cipherOf(Aead aead) {
  switch (aead) {
    case Aead::Aes128Gcm:
      return EVP_aes_128_gcm();
    case Aead::Aes256Gcm:
      return EVP_aes_256_gcm();
    case Aead::ChaCha20Poly1305:
      return EVP_chacha20_poly1305();
  }
  return nullptr;
}

void putBigEndian(uint64_t value, uint8_t* out, size_t width) {
  for (size_t i = 0; i < width; ++i) out[width - 1 - i] = static_cast<uint8_t>(value >> (8 * i));
}

}  // namespace

struct RecordCipher::Context {
  EVP_CIPHER_CTX* cipher = EVP_CIPHER_CTX_new();
  ~Context() { EVP_CIPHER_CTX_free(cipher); }
};

RecordCipher::RecordCipher(const CipherSuite& suite, TrafficKeys keys)
    : suite_(suite), keys_(std::move(keys)), context_(std::make_unique<Context>()) {}

RecordCipher::~RecordCipher() = default;

// TLS 1.2's GCM nonce is the fixed IV followed by the record's explicit part; every other nonce
// is the IV with the sequence number folded into its last eight bytes.
std::vector<uint8_t> RecordCipher::nonceFor(Bytes body) const {
  std::vector<uint8_t> nonce = keys_.iv;
  if (suite_.explicitNonce()) {
    nonce.insert(nonce.end(), body.begin(), body.begin() + ExplicitNonceLength);
    return nonce;
  }
  std::array<uint8_t, 8> sequence{};
  putBigEndian(sequence_, sequence.data(), sequence.size());
  for (size_t i = 0; i < sequence.size(); ++i) nonce[nonce.size() - sequence.size() + i] ^= sequence[i];
  return nonce;
}

bool RecordCipher::open(Bytes header, Bytes body, std::vector<uint8_t>& plaintext) {
  const size_t explicitLength = suite_.explicitNonce() ? ExplicitNonceLength : 0;
  if (header.size() != 5 || body.size() < explicitLength + TagLength || context_->cipher == nullptr) return false;
  const std::vector<uint8_t> nonce = nonceFor(body);
  const Bytes ciphertext = body.subspan(explicitLength, body.size() - explicitLength - TagLength);
  const Bytes tag = body.last(TagLength);
  // TLS 1.3 authenticates the record header itself; TLS 1.2 the sequence number, type, version
  // and plaintext length.
  std::vector<uint8_t> additional(header.begin(), header.end());
  if (!suite_.tls13) {
    additional.assign(13, 0);
    putBigEndian(sequence_, additional.data(), 8);
    std::copy(header.begin(), header.begin() + 3, additional.begin() + 8);
    putBigEndian(ciphertext.size(), additional.data() + 11, 2);
  }
  EVP_CIPHER_CTX* cipher = context_->cipher;
  plaintext.resize(ciphertext.size());
  int written = 0;
  int finalWritten = 0;
  const bool opened =
      EVP_DecryptInit_ex(cipher, cipherOf(suite_.aead), nullptr, keys_.key.data(), nonce.data()) == 1 &&
      EVP_DecryptUpdate(cipher, nullptr, &written, additional.data(), static_cast<int>(additional.size())) == 1 &&
      EVP_DecryptUpdate(cipher, plaintext.data(), &written, ciphertext.data(), static_cast<int>(ciphertext.size())) ==
          1 &&
      EVP_CIPHER_CTX_ctrl(cipher, EVP_CTRL_AEAD_SET_TAG, TagLength, const_cast<uint8_t*>(tag.data())) == 1 &&
      EVP_DecryptFinal_ex(cipher, plaintext.data() + written, &finalWritten) == 1;
  if (!opened) return false;
  ++sequence_;
  return true;
}

}  // namespace quillix::tls
